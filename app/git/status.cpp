#include "git/status.hpp"

#include <sys/stat.h>

#include <charconv>

#include "git/new_file_diff.hpp"

namespace pendra::git {
namespace {

// What pendra reads must not depend on the user's settings for how git writes it (colours,
// path prefixes, an external diff program, text conversions, submodule logs), and reading must
// run no program that the repository's configuration names (a file-system monitor hook).
const std::vector<std::string> kPinnedDiffForm = {"--no-color",      "--no-ext-diff",
                                                  "--no-textconv",   "--src-prefix=a/",
                                                  "--dst-prefix=b/", "--submodule=short"};

// An untracked file larger than this is not read for the diff: the cap would cut it anyway, and
// reading it whole (its header needs every line) would cost time and memory out of all
// proportion to the 256 KiB shown.
constexpr std::size_t kWholeReadLimit = 4u << 20;

std::vector<std::string> reading(std::vector<std::string> command,
                                 const std::vector<std::string> &pinned,
                                 const std::vector<std::string> &rest) {
    std::vector<std::string> args{"-c", "core.fsmonitor=false"};
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), pinned.begin(), pinned.end());
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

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
    // Untracked files and renames are counted as git counts them by default, whatever
    // status.showUntrackedFiles and status.renames say.
    auto output = run_git(
        place, worktree,
        reading({"status", "--porcelain=v2", "--branch", "--untracked-files=normal", "--renames"},
                {}, {}));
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
    // git stops once the answer's cap is passed, so a huge tracked change costs no more than the
    // cap in memory.
    auto diff = run_git_raw(place, worktree,
                            reading({"diff", "--no-relative", "--find-renames"}, kPinnedDiffForm,
                                    {"--end-of-options", base, "--"}),
                            kDiffLimit + 1);
    if (!diff)
        return std::move(diff).take_error();
    if (!diff->success() && !diff->output_capped)
        return make_error(decode_trimmed(diff->err));
    std::string text = decode(diff->out);
    if (diff->output_capped || text.size() >= kDiffLimit)
        return cap_diff(std::move(text));
    // -z: names come exactly as they are (blanks at either end, tabs, non-ASCII, newlines).
    auto untracked = run_git_raw(
        place, worktree, reading({"ls-files", "--others", "--exclude-standard", "-z"}, {}, {}));
    if (!untracked || !untracked->success())
        return text;
    std::string_view names = untracked->out;
    bool cut = false;
    for (std::size_t start = 0; start < names.size() && !cut;) {
        std::size_t end = names.find('\0', start);
        if (end == std::string_view::npos)
            end = names.size();
        std::string name(names.substr(start, end - start));
        start = end + 1;
        if (name.empty())
            break;
        if (text.size() >= kDiffLimit) {
            cut = true;
            break;
        }
        std::size_t budget = kDiffLimit - text.size();
        if (place.local()) {
            // Written here from the file itself: no process per file. A file the cap cuts is
            // still read whole for its header (line count, blob id) when it is of a modest
            // size; a larger one is never read, and the diff stops before it.
            if (auto piece = new_file_diff(worktree, name, kWholeReadLimit))
                text += *piece;
            else if (struct stat info{}; ::lstat((worktree + "/" + name).c_str(), &info) == 0 &&
                                         S_ISREG(info.st_mode) &&
                                         static_cast<std::size_t>(info.st_size) > kWholeReadLimit)
                cut = true;
            continue;
        }
        // On another computer the files cannot be read from here: git writes each one, and
        // is stopped once it has written more than the cap can still take.
        auto file =
            run_git_raw(place, worktree,
                        reading({"diff"}, kPinnedDiffForm, {"--no-index", "--", "/dev/null", name}),
                        budget + 1);
        if (file)
            text += decode(file->out);
    }
    if (cut && text.size() <= kDiffLimit)
        return text + std::string(kDiffTruncated);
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
    // -z: names unquoted whatever core.quotePath says; relative to the top folder.
    if (auto names =
            run_git(place, worktree,
                    reading({"diff", "--name-only", "--diff-filter=U", "-z", "--no-relative"},
                            kPinnedDiffForm, {}))) {
        std::string_view rest = *names;
        while (!rest.empty()) {
            auto end = rest.find('\0');
            if (end == std::string_view::npos)
                end = rest.size();
            if (end > 0)
                operation.conflicts.emplace_back(rest.substr(0, end));
            rest.remove_prefix(std::min(rest.size(), end + 1));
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
