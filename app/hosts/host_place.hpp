// Where a git or gh command runs: the local machine or one ssh destination, and the builders of
// the process descriptions that run a program or a shell line there. The builders only
// describe a process; callers run it with run_process and word their own failures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pendra::hosts {

// The local machine when ssh_host is empty, otherwise that ssh destination.
struct Place {
    std::optional<std::string> ssh_host;
    bool local() const { return !ssh_host.has_value(); }
};

// A program with its arguments; no folder, no environment change, no redirection.
struct ProcessSpec {
    std::string program;
    std::vector<std::string> args;
};

// ssh never asks a question (no password or host-key prompt can hang a command) and gives up
// on a host that does not answer.
inline constexpr int kSshConnectTimeoutSeconds = 10;

// The text without Unicode white space (ASCII blanks and controls \t..\r, NEL, NBSP and the
// other Unicode spaces) at either end; nothing inside is touched.
std::string trim_white_space(std::string_view text);

// Trims white space at both ends; absent, empty or blank means the local machine.
std::optional<std::string> normalize_host(const std::optional<std::string> &host);

// The place a command's optional host names. A destination that ssh could read as an option
// (leading "-") or that holds blanks or control characters is refused, so a host value can
// only ever name a host.
Result<Place> host_target(const std::optional<std::string> &host);

// The host check of the interactive agent launch: "Invalid SSH host" for an empty or
// over-long host, "SSH host contains invalid characters" for blanks and shell characters.
Result<void> validate_ssh_host(const std::string &host);

// The word in single quotes, each single quote inside written as '\''.
std::string shell_quote(const std::string &word);

// The remote line that runs program with args on an ssh host. Every word travels base64
// encoded and is decoded by a fixed POSIX sh script, so the line holds only characters that
// sh, bash, zsh and fish all read the same way, whatever the words contain.
std::string remote_command_line(const std::string &program, const std::vector<std::string> &args);

// Locally the program itself (no shell); on ssh `ssh <options> -- <host> <remote line>`.
ProcessSpec command_on_host(const Place &place, const std::string &program,
                            const std::vector<std::string> &args);

// A shell line the caller quoted itself, run by a login sh (so the user's profile sets PATH):
// locally /bin/sh -lc line, on ssh the same sh -lc started through remote_command_line.
ProcessSpec shell_command_on_host(const Place &place, const std::string &line);

// Whether path passes the test flag ("-f" regular file, "-d" folder, anything else: exists),
// following symbolic links. Never fails: anything that prevents the test answers false.
bool test_path_on_host(const Place &place, const std::string &path, const std::string &flag);

} // namespace pendra::hosts
