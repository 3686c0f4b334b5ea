// The one runner every git command goes through: git -C <dir> <args> on the local machine or
// an ssh host, standard input closed (or carrying a commit message), both streams collected,
// a time limit, and git's own texts handed back.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "hosts/host_place.hpp"
#include "hosts/process_run.hpp"

namespace pendra::git {

using hosts::Place;

// Long enough for a rebase or merge with hooks in a big repository; a git that hangs (a
// credential prompt that cannot be answered, a dead network share) still ends.
inline constexpr std::chrono::minutes kGitTimeLimit{10};

// Bytes as UTF-8 text, every ill-formed subpart replaced by U+FFFD.
std::string decode(std::string_view bytes);
// decode, then Unicode white space trimmed at both ends.
std::string decode_trimmed(std::string_view bytes);
// Lines split at line feeds, a carriage return before the feed dropped, no empty piece after a
// final line feed.
std::vector<std::string> split_lines(std::string_view text);

// Success: git's standard output, untrimmed. Failure: git's standard error, trimmed (possibly
// empty), or "Failed to run git: <cause>" when git (or ssh) cannot be started.
// Commands name their repository by an absolute folder; anything else is refused.
Result<void> check_absolute_folder(const std::string &dir);

Result<std::string> run_git(const Place &place, const std::string &dir,
                            const std::vector<std::string> &args);

// The same command, returning the outcome unjudged (a start failure is still an error). With
// max_output_bytes, git is stopped once its output passes that many bytes (the outcome then
// says output_capped) so a caller that keeps only the start holds no more than that.
Result<hosts::ProcessOutcome> run_git_raw(const Place &place, const std::string &dir,
                                          const std::vector<std::string> &args,
                                          std::size_t max_output_bytes = 0);

// git -C <dir> commit -F - with the message on standard input, byte for byte.
Result<void> commit_with_message(const Place &place, const std::string &dir,
                                 const std::string &message);

// Failure of commit_with_message that came from git itself (so a caller may reset), rather than
// from starting, feeding or waiting for it.
bool is_git_failure(const std::string &error);

} // namespace pendra::git
