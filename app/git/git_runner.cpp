/*
 * Runs git as git -C <dir> <args> through the host process runner, on the local machine or over
 * ssh. run_git_raw is the shared path: it refuses a folder that is not absolute and applies the
 * time limit. run_git judges the exit status, and commit_with_message feeds the message on
 * standard input. commit_with_message starts each error it makes itself with a fixed prefix, and
 * is_git_failure uses these prefixes to tell them apart from git's own error text.
 */
#include "git/git_runner.hpp"

#include "core/excerpt.hpp"
#include "core/utf8.hpp"

namespace pendra::git {
namespace {

hosts::ProcessSpec git_spec(const Place &place, const std::string &dir,
                            const std::vector<std::string> &args) {
    // -C comes before the caller's arguments, so git acts on dir whatever the working folder of
    // the process or the ssh session.
    std::vector<std::string> words{"-C", dir};
    words.insert(words.end(), args.begin(), args.end());
    return hosts::command_on_host(place, "git", words);
}

// These must stay identical to the prefixes commit_with_message writes, or is_git_failure would
// take its own errors for git's.
constexpr std::string_view kCommitPrefixes[] = {"spawn git commit: ", "no stdin on git commit",
                                                "write commit message: ", "wait git commit: "};

} // namespace

Result<void> check_absolute_folder(const std::string &dir) {
    // A relative or empty folder would be taken from pendra's own working folder, and git (or
    // gh) would then act on whatever repository holds that folder.
    if (dir.empty() || dir.front() != '/')
        return make_error("the folder must be an absolute path, not '" + excerpt(dir) + "'");
    return ok();
}

std::string decode(std::string_view bytes) {
    return utf8::decode_lossy(bytes);
}

std::string decode_trimmed(std::string_view bytes) {
    return hosts::trim_white_space(decode(bytes));
}

// Worked examples: "a\r\nb\n" gives "a", "b"; "\n" gives one empty line; "a\n\nb" gives "a", "",
// "b".
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        // When the line is empty (end == start), the character before end belongs to the previous
        // line, so it is not examined.
        std::size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
        lines.emplace_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

Result<hosts::ProcessOutcome> run_git_raw(const Place &place, const std::string &dir,
                                          const std::vector<std::string> &args,
                                          std::size_t max_output_bytes) {
    // The folder is checked first, so a bad one is refused without starting git or ssh.
    if (auto checked = check_absolute_folder(dir); !checked)
        return make_error("Failed to run git: " + checked.error());
    auto outcome = hosts::run_process(
        git_spec(place, dir, args),
        hosts::RunOptions{.time_limit = kGitTimeLimit, .max_output_bytes = max_output_bytes});
    if (!outcome)
        return make_error("Failed to run git: " + outcome.error());
    return outcome;
}

Result<std::string> run_git(const Place &place, const std::string &dir,
                            const std::vector<std::string> &args) {
    auto outcome = run_git_raw(place, dir, args);
    if (!outcome)
        return std::move(outcome).take_error();
    // If git fails with empty standard error, the error text is empty, and callers such as the
    // name checks substitute their own sentence.
    if (!outcome->success())
        return make_error(decode_trimmed(outcome->err));
    // Standard output is decoded but not trimmed, so trailing line feeds reach the caller.
    return decode(outcome->out);
}

Result<void> commit_with_message(const Place &place, const std::string &dir,
                                 const std::string &message) {
    if (auto checked = check_absolute_folder(dir); !checked)
        return make_error("spawn git commit: " + checked.error());
    auto outcome =
        hosts::run_process(git_spec(place, dir, {"commit", "-F", "-"}),
                           hosts::RunOptions{.input = message, .time_limit = kGitTimeLimit});
    if (!outcome)
        return make_error("spawn git commit: " + outcome.error());
    // A git that stopped reading (a failing hook, a refused commit) is judged by its own exit and
    // error text, which say more than the broken pipe.
    if (!outcome->input_error.empty() && outcome->success()) {
        return make_error("write commit message: " + outcome->input_error);
    }
    if (!outcome->success())
        return make_error(decode_trimmed(outcome->err));
    return ok();
}

// An empty error text matches no prefix, so it counts as git's own failure.
bool is_git_failure(const std::string &error) {
    for (auto prefix : kCommitPrefixes) {
        if (error.starts_with(prefix))
            return false;
    }
    return true;
}

} // namespace pendra::git
