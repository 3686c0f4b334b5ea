// How a new terminal's program is chosen and started: the user's own shell as a login shell,
// the terminal environment, and for zsh, bash and fish the per-session integration folder
// with the scripts of integration_scripts.hpp.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "pty/pseudo_terminal.hpp"

namespace pendra::pty {

// The current user's entry in the password database (by real user id).
struct LoginUser {
    std::string name;
    std::string shell;
    std::string home;
};

// What the launch reads of the application's surroundings; tests make their own.
struct HostEnvironment {
    std::map<std::string, std::string> variables; // the application's whole environment
    std::optional<LoginUser> login_user;
    std::function<bool(const std::string &)> is_executable; // an executable regular file
    std::function<bool(const std::string &)> has_locale;    // the locale can be loaded

    std::optional<std::string> variable(std::string_view name) const;
    static HostEnvironment current();
};

struct LaunchRequest {
    std::string session_id;
    std::optional<std::string> cwd;
    std::optional<double> duration_threshold; // seconds
};

struct ShellLaunch {
    std::string shell_path;
    ShellCommand command;
    std::optional<std::filesystem::path> integration_dir;
};

// The value of TERM_PROGRAM_VERSION.
std::string_view terminal_program_version();

// The shell: SHELL when it names an executable by an absolute path, else the login shell of
// the password database under the same condition, else /bin/bash, else /bin/sh.
std::string choose_shell(const HostEnvironment &host);
// The last component of a path when it is a plain name, else "".
std::string shell_name(std::string_view shell_path);
// PENDRA_DURATION_THRESHOLD: 2 without a value; otherwise the value, at least 0 (NaN counts
// as 0), as the shortest plain decimal that reads back as the same number.
std::string duration_threshold_text(std::optional<double> threshold);
// The arguments after the shell path for a shell name, given the integration folder.
std::vector<std::string> shell_arguments(std::string_view name,
                                         const std::optional<std::filesystem::path> &dir);
// The environment of the terminal: the application's, with the terminal's variables set.
std::map<std::string, std::string> terminal_environment(const HostEnvironment &host,
                                                        const std::string &shell_path,
                                                        std::optional<double> threshold);
// The user's own zsh folder: ZDOTDIR, else HOME, else "~".
std::string user_zdotdir(const HostEnvironment &host);

// Builds the command and, for zsh, bash and fish, writes the integration folder. Its errors
// are the texts "Failed to create zsh integration dir: ...", "Failed to write zshrc: ...".
Result<ShellLaunch> build_shell_launch(const HostEnvironment &host, const LaunchRequest &request);

} // namespace pendra::pty
