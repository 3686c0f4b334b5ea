#include "git/status.hpp"

#include <charconv>

namespace pendra::git {
namespace {

std::uint32_t read_u32(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        std::size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        if (at > start)
            words.push_back(text.substr(start, at - start));
    }
    return words;
}

// The kind of operation in progress, from the marker files of the worktree's git folder.
Result<std::string> operation_kind(const Place &place, const std::string &worktree) {
    auto dir = git_dir(place, worktree);
    if (!dir)
        return std::move(dir).take_error();
    auto exists = [&](const char *name) {
        return hosts::test_path_on_host(place, *dir + "/" + name, "-e");
    };
    if (exists("rebase-merge") || exists("rebase-apply"))
        return std::string("rebasing");
    if (exists("MERGE_HEAD"))
        return std::string("merging");
    if (exists("CHERRY_PICK_HEAD"))
        return std::string("cherry-picking");
    return std::string("clean");
}

} // namespace

WorktreeStatus parse_status(std::string_view output) {
    WorktreeStatus status;
    for (const auto &line : split_lines(output)) {
        if (line.size() >= 14 && line.starts_with("# branch.head ")) {
            std::string rest = line.substr(14);
            if (rest != "(detached)")
                status.branch = rest;
        } else if (line.size() >= 12 && line.starts_with("# branch.ab ")) {
            for (auto word : words_of(std::string_view(line).substr(12))) {
                if (word.starts_with('+'))
                    status.ahead = read_u32(word.substr(1));
                else if (word.starts_with('-'))
                    status.behind = read_u32(word.substr(1));
            }
        } else if (line.size() >= 2 && line.starts_with("? ")) {
            ++status.untracked;
        } else if (line.size() >= 4 && (line.starts_with("1 ") || line.starts_with("2 "))) {
            if (line[2] != '.')
                ++status.staged;
            else if (line[3] != '.')
                ++status.unstaged;
        }
    }
    return status;
}

std::string cap_diff(std::string text) {
    if (text.size() <= kDiffLimit)
        return text;
    std::size_t cut = kDiffLimit;
    // Back up over continuation bytes to the start of the character that crosses the limit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    text += kDiffTruncated;
    return text;
}

Result<WorktreeStatus> worktree_status(const Place &place, const std::string &worktree,
                                       const std::optional<std::string> &base) {
    auto output = run_git(place, worktree, {"status", "--porcelain=v2", "--branch"});
    if (!output)
        return std::move(output).take_error();
    WorktreeStatus status = parse_status(*output);
    if (base && !base->empty()) {
        auto counts = run_git(
            place, worktree,
            {"rev-list", "--left-right", "--count", "--end-of-options", *base + "...HEAD", "--"});
        if (counts) {
            auto words = words_of(*counts);
            if (words.size() == 2) {
                status.behind = read_u32(words[0]);
                status.ahead = read_u32(words[1]);
            }
        }
    }
    return status;
}

Result<std::string> worktree_diff(const Place &place, const std::string &worktree,
                                  const std::string &base) {
    auto diff = run_git(place, worktree, {"diff", "--end-of-options", base, "--"});
    if (!diff)
        return std::move(diff).take_error();
    std::string text = std::move(diff).value();
    // -z: names come exactly as they are (blanks at either end, tabs, non-ASCII, newlines).
    auto untracked =
        run_git_raw(place, worktree, {"ls-files", "--others", "--exclude-standard", "-z"});
    if (untracked && untracked->success()) {
        std::string_view names = untracked->out;
        std::size_t start = 0;
        while (start < names.size() && text.size() < kDiffLimit) {
            std::size_t end = names.find('\0', start);
            if (end == std::string_view::npos)
                end = names.size();
            std::string name(names.substr(start, end - start));
            start = end + 1;
            if (name.empty())
                break;
            auto file =
                run_git_raw(place, worktree, {"diff", "--no-index", "--", "/dev/null", name});
            if (file)
                text += decode(file->out);
        }
    }
    return cap_diff(std::move(text));
}

Result<std::string> default_base_branch(const Place &place, const std::string &repo_path) {
    if (auto head =
            run_git(place, repo_path, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"})) {
        std::string trimmed = hosts::trim_white_space(*head);
        if (trimmed.starts_with("origin/"))
            return trimmed.substr(7);
    }
    for (const char *name : {"main", "master"}) {
        if (run_git(place, repo_path, {"rev-parse", "--verify", "--end-of-options", name}))
            return std::string(name);
    }
    return make_error(
        "Could not determine default base branch (no origin/HEAD, no main, no master)");
}

Result<std::string> git_dir(const Place &place, const std::string &worktree) {
    auto dir = run_git(place, worktree, {"rev-parse", "--git-dir"});
    if (!dir)
        return std::move(dir).take_error();
    std::string trimmed = hosts::trim_white_space(*dir);
    if (trimmed.starts_with("/"))
        return trimmed;
    return worktree + "/" + trimmed;
}

Result<WorktreeOperation> worktree_operation(const Place &place, const std::string &worktree) {
    auto kind = operation_kind(place, worktree);
    if (!kind)
        return std::move(kind).take_error();
    WorktreeOperation operation{*kind, {}};
    if (operation.kind == "clean")
        return operation;
    if (auto names = run_git(place, worktree, {"diff", "--name-only", "--diff-filter=U"})) {
        for (auto &line : split_lines(*names)) {
            if (!line.empty())
                operation.conflicts.push_back(std::move(line));
        }
    }
    return operation;
}

namespace {

Result<void> finish_operation(const Place &place, const std::string &worktree, bool go_on) {
    auto kind = operation_kind(place, worktree);
    if (!kind)
        return std::move(kind).take_error();
    // No editor can be answered here: a continue takes the prepared message as it stands.
    std::vector<std::string> args{"-c", "core.editor=true"};
    if (*kind == "rebasing")
        args.insert(args.end(), {"rebase", go_on ? "--continue" : "--abort"});
    else if (*kind == "merging")
        args.insert(args.end(), {go_on ? "commit" : "merge", go_on ? "--no-edit" : "--abort"});
    else if (*kind == "cherry-picking")
        args.insert(args.end(), {"cherry-pick", go_on ? "--continue" : "--abort"});
    else
        return make_error("No operation in progress");
    auto ran = run_git(place, worktree, args);
    if (!ran)
        return std::move(ran).take_error();
    return ok();
}

} // namespace

Result<void> continue_operation(const Place &place, const std::string &worktree) {
    return finish_operation(place, worktree, true);
}

Result<void> abort_operation(const Place &place, const std::string &worktree) {
    return finish_operation(place, worktree, false);
}

Result<void> discard_changes(const Place &place, const std::string &worktree) {
    if (auto reset = run_git(place, worktree, {"reset", "--hard", "HEAD"}); !reset)
        return std::move(reset).take_error();
    if (auto clean = run_git(place, worktree, {"clean", "-fd"}); !clean)
        return std::move(clean).take_error();
    return ok();
}

} // namespace pendra::git
