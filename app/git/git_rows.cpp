/*
 * Builds the git and GitHub command rows. Each row pairs a command name and its answer type text
 * with a body and one payload reader per body parameter, and blocking_command assembles these into
 * a row. Each body resolves the optional host to a place through at, calls one git or gh function
 * at that place, and turns its Result into JSON with answer, answer_null or an inline converter.
 * An error from host resolution or from the call is handed on as the command's error text. git_row
 * rebuilds the whole list to pick out one row by name.
 */
#include "git/git_rows.hpp"

#include "git/github.hpp"
#include "git/remotes.hpp"
#include "git/shipping.hpp"
#include "git/status.hpp"
#include "git/worktrees.hpp"
#include "ipc/blocking_command.hpp"

#include <stdexcept>

namespace pendra::git {
namespace {

using ipc::Json;
using ipc::opt_text;
using ipc::text;
using Host = std::optional<std::string>;

// A detached worktree has no branch, and then the "branch" key is left out entirely rather than
// set to null; the rows test checks that the second entry lacks it.
Json to_json(const WorktreeEntry &e) {
    Json j{{"path", e.path}};
    if (e.branch)
        j["branch"] = *e.branch;
    j["head"] = e.head;
    return j;
}

// An absent value becomes JSON null, so the key is still written, unlike the worktree entry's
// branch.
Json optional_text(const std::optional<std::string> &value) {
    return value ? Json(*value) : Json(nullptr);
}

// The rows test compares dumped text, so the key order written here is part of what it checks.
Json to_json(const WorktreeStatus &s) {
    return {{"branch", optional_text(s.branch)}, {"staged", s.staged}, {"unstaged", s.unstaged},
            {"untracked", s.untracked},          {"ahead", s.ahead},   {"behind", s.behind}};
}

Json to_json(const MergeResult &m) {
    return {{"kind", m.kind}, {"sha", m.sha}, {"base", m.base}};
}

// web_url is the only field that may be absent, and it answers null when it is.
Json to_json(const RemoteInfo &r) {
    return {{"name", r.name},        {"url", r.url},   {"host", r.host},
            {"owner", r.owner},      {"repo", r.repo}, {"webUrl", optional_text(r.web_url)},
            {"provider", r.provider}};
}

// Runs body at the place the host names; a refused host answers its error.
template <typename Body> Result<Json> at(const Host &host, Body body) {
    // host_target refuses a host text that starts with "-" with "Invalid SSH host: ..." (the rows
    // test checks this). A host of only spaces is accepted, as the worktree list call in the test
    // shows.
    auto place = hosts::host_target(host);
    if (!place)
        return std::move(place).take_error();
    return body(*place);
}

// Both the error and the success pass straight through: the error is moved out of the Result, and
// convert receives the value by reference and returns the JSON answer.
template <typename T, typename Convert> Result<Json> answer(Result<T> result, Convert convert) {
    if (!result)
        return std::move(result).take_error();
    return convert(*result);
}

// Used for the commands whose type text is "null": their success carries nothing and answers JSON
// null.
Result<Json> answer_null(Result<void> result) {
    if (!result)
        return std::move(result).take_error();
    return Json(nullptr);
}

// The shared converter for every row whose success is a single text.
auto as_text = [](const std::string &s) { return Json(s); };

} // namespace

// Each blocking_command call takes its readers in the same order as the body's parameters. text
// fields are required, while opt_text fields may be missing or null (the status test sends "base":
// null) and arrive as nullopt. at calls each inner lambda before returning, so its by-reference
// capture of the body's parameters stays valid.
std::vector<ipc::CommandRow> git_rows() {
    using ipc::blocking_command;
    std::vector<ipc::CommandRow> rows;
    rows.push_back(blocking_command(
        "git_repo_root", "text",
        [](std::string path, Host host) {
            return at(host, [&](const Place &p) { return answer(repo_root(p, path), as_text); });
        },
        text("path"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_init_repo", "text",
        [](std::string path, Host host) {
            return at(host, [&](const Place &p) { return answer(init_repo(p, path), as_text); });
        },
        text("path"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_worktree_add", "null",
        [](std::string repo, std::string worktree, std::string branch, Host base, Host host) {
            // Besides the payload fields, worktree_add is also handed current_executable().
            return at(host, [&](const Place &p) {
                return answer_null(
                    worktree_add(p, repo, worktree, branch, base, current_executable()));
            });
        },
        text("repoPath"), text("worktreePath"), text("branch"), opt_text("base"),
        opt_text("host")));
    rows.push_back(blocking_command(
        "git_worktree_remove", "null",
        [](std::string repo, std::string worktree, bool force, Host host) {
            return at(host, [&](const Place &p) {
                return answer_null(worktree_remove(p, repo, worktree, force));
            });
        },
        text("repoPath"), text("worktreePath"), ipc::boolean("force"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_worktree_list", "list of record WorktreeEntry",
        [](std::string repo, Host host) {
            return at(host, [&](const Place &p) {
                return answer(worktree_list(p, repo),
                              [](const std::vector<WorktreeEntry> &entries) {
                                  // An empty list of worktrees answers [].
                                  Json list = Json::array();
                                  for (const auto &e : entries)
                                      list.push_back(to_json(e));
                                  return list;
                              });
            });
        },
        text("repoPath"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_worktree_diff", "text",
        [](std::string worktree, std::string base, Host host) {
            return at(host, [&](const Place &p) {
                return answer(worktree_diff(p, worktree, base), as_text);
            });
        },
        text("worktreePath"), text("base"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_worktree_status", "record WorktreeStatus",
        [](std::string worktree, Host base, Host host) {
            return at(host, [&](const Place &p) {
                return answer(worktree_status(p, worktree, base),
                              [](const WorktreeStatus &s) { return to_json(s); });
            });
        },
        text("worktreePath"), opt_text("base"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_default_base_branch", "text",
        [](std::string repo, Host host) {
            return at(host, [&](const Place &p) {
                return answer(default_base_branch(p, repo), as_text);
            });
        },
        text("repoPath"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_commit_all", "record CommitResult",
        [](std::string worktree, std::string message, Host host) {
            return at(host, [&](const Place &p) {
                // The rows test commits with the message "Add\n\nbody" and expects the subject
                // "Add".
                return answer(commit_all(p, worktree, message), [](const CommitResult &c) {
                    return Json{
                        {"sha", c.sha}, {"subject", c.subject}, {"filesChanged", c.files_changed}};
                });
            });
        },
        text("worktreePath"), text("message"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_merge_into_base", "record MergeResult",
        [](std::string repo, std::string branch, std::string base, Host host) {
            return at(host, [&](const Place &p) {
                return answer(merge_into_base(p, repo, branch, base),
                              [](const MergeResult &m) { return to_json(m); });
            });
        },
        text("repoPath"), text("branch"), text("base"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_squash_merge_into_base", "record MergeResult",
        [](std::string repo, std::string branch, std::string base, std::string message, Host host) {
            return at(host, [&](const Place &p) {
                return answer(squash_merge_into_base(p, repo, branch, base, message),
                              [](const MergeResult &m) { return to_json(m); });
            });
        },
        text("repoPath"), text("branch"), text("base"), text("message"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_rebase_onto_base", "text",
        [](std::string worktree, std::string base, Host host) {
            return at(host, [&](const Place &p) {
                return answer(rebase_onto_base(p, worktree, base), as_text);
            });
        },
        text("worktreePath"), text("base"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_worktree_operation", "record WorktreeOperation",
        [](std::string worktree, Host host) {
            return at(host, [&](const Place &p) {
                return answer(worktree_operation(p, worktree), [](const WorktreeOperation &o) {
                    return Json{{"kind", o.kind}, {"conflicts", o.conflicts}};
                });
            });
        },
        text("worktreePath"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_continue_operation", "null",
        [](std::string worktree, Host host) {
            return at(host,
                      [&](const Place &p) { return answer_null(continue_operation(p, worktree)); });
        },
        text("worktreePath"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_abort_operation", "null",
        [](std::string worktree, Host host) {
            return at(host,
                      [&](const Place &p) { return answer_null(abort_operation(p, worktree)); });
        },
        text("worktreePath"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_discard_changes", "null",
        [](std::string worktree, Host host) {
            return at(host,
                      [&](const Place &p) { return answer_null(discard_changes(p, worktree)); });
        },
        text("worktreePath"), opt_text("host")));
    rows.push_back(blocking_command(
        "git_push_branch", "record PushResult",
        [](std::string repo, std::string branch, Host remote, bool set_upstream, Host host) {
            // remote is optional, and setUpstream is read as a required flag.
            return at(host, [&](const Place &p) {
                return answer(
                    push_branch(p, repo, branch, remote, set_upstream), [](const PushResult &r) {
                        return Json{{"kind", r.kind}, {"remote", r.remote}, {"branch", r.branch}};
                    });
            });
        },
        text("repoPath"), text("branch"), opt_text("remote"), ipc::boolean("setUpstream"),
        opt_text("host")));
    rows.push_back(blocking_command(
        "git_remote_info", "record RemoteInfo | null",
        [](std::string repo, Host remote, Host host) {
            return at(host, [&](const Place &p) {
                // The configured GitHub hosts are read afresh on each call. A repository with no
                // remote answers null, as the rows test shows.
                return answer(remote_info(p, repo, remote, configured_github_hosts()),
                              [](const std::optional<RemoteInfo> &r) {
                                  // The optional record maps onto the "record RemoteInfo | null"
                                  // type: no record becomes JSON null.
                                  return r ? to_json(*r) : Json(nullptr);
                              });
            });
        },
        text("repoPath"), opt_text("remote"), opt_text("host")));
    rows.push_back(blocking_command(
        "gh_cli_available", "bool",
        [](Host host) {
            return at(host, [&](const Place &p) {
                return answer(gh_cli_available(p), [](bool b) { return Json(b); });
            });
        },
        opt_text("host")));
    rows.push_back(blocking_command(
        "gh_status", "record GhAuthStatus",
        [](Host host) {
            return at(host, [&](const Place &p) {
                // account, host and raw each answer null when gh_status left them empty.
                return answer(gh_status(p), [](const GhAuthStatus &s) {
                    return Json{{"installed", s.installed},
                                {"authed", s.authed},
                                {"account", optional_text(s.account)},
                                {"host", optional_text(s.host)},
                                {"raw", optional_text(s.raw)}};
                });
            });
        },
        opt_text("host")));
    rows.push_back(blocking_command(
        "gh_pr_view", "text | null",
        [](std::string repo, std::string branch, Host host) {
            return at(host, [&](const Place &p) {
                return answer(
                    gh_pr_view(p, repo, branch),
                    [](const std::optional<std::string> &url) { return optional_text(url); });
            });
        },
        text("repoPath"), text("branch"), opt_text("host")));
    rows.push_back(blocking_command(
        "gh_pr_create", "record PullRequestCreated",
        [](std::string repo, std::string branch, std::string base, std::string title,
           std::string body, bool draft, Host host) {
            return at(host, [&](const Place &p) {
                return answer(gh_pr_create(p, repo, branch, base, title, body, draft),
                              [](const std::string &url) {
                                  return Json{{"url", url}};
                              });
            });
        },
        text("repoPath"), text("branch"), text("base"), text("title"), text("body"),
        ipc::boolean("draft"), opt_text("host")));
    // Takes no payload fields and no host, so it always describes the machine running this code.
    // platform_info returns a plain record, so this body never answers an error.
    rows.push_back(blocking_command("platform_info", "record PlatformInfo", []() -> Result<Json> {
        PlatformInfo info = platform_info();
        return Json{{"os", info.os},
                    {"arch", info.arch},
                    {"hasBrew", info.has_brew},
                    {"hasApt", info.has_apt},
                    {"hasDnf", info.has_dnf},
                    {"hasPacman", info.has_pacman},
                    {"installHint", info.install_hint}};
    }));
    return rows;
}

// Each lookup builds every row afresh and moves out the first one whose name matches; the rest are
// discarded.
ipc::CommandRow git_row(std::string_view name) {
    for (auto &row : git_rows()) {
        if (row.name == name)
            return std::move(row);
    }
    throw std::logic_error("no git command named " + std::string(name));
}

} // namespace pendra::git
