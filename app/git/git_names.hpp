// Checks that keep a caller's value from changing what git does: a branch or remote name is a
// name, never an option or a revision expression. Revisions go after --end-of-options and
// paths after --, at each call.
#pragma once

#include <string>

#include "git/git_runner.hpp"

namespace pendra::git {

// A branch name git accepts (`git check-ref-format --branch`), not starting with "-" and not a
// shorthand like @{-1} that git would expand to another branch.
// "Invalid branch name '<name>': <cause>".
Result<void> check_branch_name(const Place &place, const std::string &dir, const std::string &name);

// A remote name: not empty, not starting with "-", and valid inside refs/remotes/<name>/.
// "Invalid remote name '<name>': <cause>".
Result<void> check_remote_name(const Place &place, const std::string &dir, const std::string &name);

} // namespace pendra::git
