/*
 * Validates caller-supplied branch and remote names. Cheap local checks run first, then git itself
 * is asked through check-ref-format at the given place. Both functions answer errors of the form
 * "Invalid ... name '<name>': <cause>".
 */
#include "git/git_names.hpp"

namespace pendra::git {

Result<void> check_branch_name(const Place &place, const std::string &dir,
                               const std::string &name) {
    // A refusal from git with empty standard error reaches here as an empty cause and is replaced
    // by a generic sentence.
    auto refuse = [&](const std::string &cause) {
        return make_error("Invalid branch name '" + name +
                          "': " + (cause.empty() ? "git does not accept it" : cause));
    };
    if (name.empty())
        return refuse("it is empty");
    // Refused before git runs, because check-ref-format would otherwise receive the name as an
    // option.
    if (name.front() == '-')
        return refuse("it may not start with \"-\"");
    auto checked = run_git(place, dir, {"check-ref-format", "--branch", name});
    if (!checked)
        return refuse(checked.error());
    // --branch expands @{-N} to the branch it names; only a name that stays itself is a name.
    if (hosts::trim_white_space(*checked) != name)
        return refuse("it names another branch");
    return ok();
}

Result<void> check_remote_name(const Place &place, const std::string &dir,
                               const std::string &name) {
    auto refuse = [&](const std::string &cause) {
        return make_error("Invalid remote name '" + name +
                          "': " + (cause.empty() ? "git does not accept it" : cause));
    };
    if (name.empty())
        return refuse("it is empty");
    if (name.front() == '-')
        return refuse("it may not start with \"-\"");
    // A name such as "a/b" would pass the next check as refs/remotes/a/b/HEAD, so the slash is
    // refused here.
    if (name.find('/') != std::string::npos)
        return refuse("it may not hold \"/\"");
    auto checked = run_git(place, dir, {"check-ref-format", "refs/remotes/" + name + "/HEAD"});
    if (!checked)
        return refuse(checked.error());
    return ok();
}

} // namespace pendra::git
