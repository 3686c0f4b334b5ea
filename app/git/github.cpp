/*
 * Runs gh and program probes as shell lines through hosts::shell_command_on_host, on either the
 * local machine or a host, each limited by kGhTimeLimit. run_gh refuses non-absolute folders,
 * builds "cd -- <folder> && gh <quoted words>" and turns a nonzero exit into an error carrying
 * gh's trimmed standard error. gh_status checks "command -v gh" first and only then runs "gh auth
 * status", reading host and account from its text, while gh_pr_view maps gh's "no pull request"
 * answers to an empty result. platform_info probes the local package managers and then derives the
 * install hint from them.
 */
#include "git/github.hpp"

#include <algorithm>

namespace pendra::git {
namespace {

// Every command goes through this one path. It yields an error only when the process cannot be
// run; a nonzero exit still comes back as an outcome.
Result<hosts::ProcessOutcome> run_line(const Place &place, const std::string &line) {
    return hosts::run_process(hosts::shell_command_on_host(place, line),
                              hosts::RunOptions{.time_limit = kGhTimeLimit});
}

// gh counts as present only when "command -v" exits zero and prints something; a launch failure is
// an error, while a missing gh is just false.
Result<bool> probe_gh(const Place &place) {
    auto outcome = run_line(place, "command -v gh");
    if (!outcome)
        return make_error("Failed to probe gh: " + outcome.error());
    return outcome->success() && !outcome->out.empty();
}

// Splits on any run of white space, so "  a  b " gives {"a", "b"} with no empty words.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        std::size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        if (at > start)
            words.emplace_back(text.substr(start, at - start));
    }
    return words;
}

// Each byte is cast to unsigned char before tolower, because passing a negative char is undefined
// behaviour.
std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::string gh_line(const std::string &folder, const std::vector<std::string> &words) {
    std::string line = "cd " + hosts::shell_quote(folder) + " && gh";
    for (const auto &word : words)
        line += " " + hosts::shell_quote(word);
    return line;
}

Result<std::string> run_gh(const Place &place, const std::string &folder,
                           const std::vector<std::string> &words) {
    // An empty or relative folder is refused before any child starts.
    if (auto checked = check_absolute_folder(folder); !checked)
        return make_error("Failed to run gh: " + checked.error());
    // "cd --" so a folder named like an option is still a folder.
    std::string line = gh_line(folder, words);
    // Index 3 falls just after "cd ", so "cd '/w t' && gh" becomes "cd -- '/w t' && gh".
    line.insert(3, "-- ");
    auto outcome = run_line(place, line);
    if (!outcome)
        return make_error("Failed to run gh: " + outcome.error());
    // On failure the error is gh's trimmed standard error; gh_pr_view matches on that text.
    if (!outcome->success())
        return make_error(decode_trimmed(outcome->err));
    // Standard output is returned untrimmed, so callers trim it themselves.
    return decode(outcome->out);
}

// Only the first trimmed line that starts with the prefix is used. Its first word becomes the
// host, and the word after the first "as" or "account" becomes the account, so "github.com account
// octo (keyring)" gives github.com and octo. When nothing follows, only the host is set.
void read_auth_line(const std::string &raw, GhAuthStatus &status) {
    static constexpr std::string_view kLoggedIn = "\xE2\x9C\x93 Logged in to ";
    for (const auto &piece : split_lines(raw)) {
        std::string line = hosts::trim_white_space(piece);
        if (line.size() <= 16 || !line.starts_with(kLoggedIn))
            continue;
        auto words = words_of(std::string_view(line).substr(kLoggedIn.size()));
        if (!words.empty())
            status.host = words[0];
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] == "as" || words[i] == "account") {
                if (i + 1 < words.size())
                    status.account = words[i + 1];
                break;
            }
        }
        return;
    }
}

Result<std::string> created_pr_url(const std::string &output) {
    auto lines = split_lines(output);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string trimmed = hosts::trim_white_space(*it);
        if (!trimmed.empty())
            return trimmed;
    }
    return make_error("gh pr create did not return a URL");
}

Result<bool> gh_cli_available(const Place &place) {
    return probe_gh(place);
}

// A missing gh is not an error: the status stays not installed and not authed, with no raw text.
Result<GhAuthStatus> gh_status(const Place &place) {
    auto present = probe_gh(place);
    if (!present)
        return std::move(present).take_error();
    GhAuthStatus status;
    if (!*present)
        return status;
    // Standard error is merged into standard output, so the report is captured whichever stream gh
    // writes it to.
    auto outcome = run_line(place, "gh auth status 2>&1");
    if (!outcome)
        return make_error("Failed to run gh auth status: " + outcome.error());
    status.installed = true;
    status.raw = decode(outcome->out);
    // Signed-in depends on the exit status alone; the parsed text only fills in host and account.
    status.authed = outcome->success();
    read_auth_line(*status.raw, status);
    return status;
}

Result<std::optional<std::string>> gh_pr_view(const Place &place, const std::string &repo_path,
                                              const std::string &branch) {
    // Flags in --name=value form and the branch after "--": no value can become an option.
    auto viewed = run_gh(place, repo_path, {"pr", "view", "--json=url", "--jq=.url", "--", branch});
    // The comparison is case-insensitive. Besides gh's own wording, "not found" also matches a
    // shell's "gh: not found", so a missing gh reads as no pull request; any other error passes
    // through unchanged.
    if (!viewed) {
        std::string text = lower(viewed.error());
        if (text.find("no pull requests") != std::string::npos ||
            text.find("no open pull requests") != std::string::npos ||
            text.find("not found") != std::string::npos) {
            return std::optional<std::string>{};
        }
        return std::move(viewed).take_error();
    }
    std::string url = hosts::trim_white_space(*viewed);
    // Empty output after trimming also means there is no pull request.
    if (url.empty())
        return std::optional<std::string>{};
    return std::optional<std::string>(url);
}

Result<std::string> gh_pr_create(const Place &place, const std::string &repo_path,
                                 const std::string &branch, const std::string &base,
                                 const std::string &title, const std::string &body, bool draft) {
    // Every value is fused to its flag, so a title such as "-t" arrives as "--title=-t"; an empty
    // body is still sent as "--body=".
    std::vector<std::string> words{
        "pr", "create", "--head=" + branch, "--base=" + base, "--title=" + title, "--body=" + body};
    if (draft)
        words.push_back("--draft");
    auto created = run_gh(place, repo_path, words);
    if (!created)
        return std::move(created).take_error();
    // The URL is the last non-empty output line, and output with no such line is an error.
    return created_pr_url(*created);
}

bool command_exists_local(const std::string &program) {
    // Place{} runs on the local machine; a launch failure and a missing program both give false.
    auto outcome = run_line(Place{}, "command -v " + hosts::shell_quote(program));
    return outcome && outcome->success() && !outcome->out.empty();
}

// Order matters: the macOS checks come first, so a Mac that also has apt still gets brew. After
// that the order is apt, then dnf, then pacman, then the web page.
std::string install_hint(const PlatformInfo &info) {
    if (info.os == "macos" && info.has_brew)
        return "brew install gh";
    if (info.os == "macos")
        return "Install Homebrew (see its web site), then run `brew install gh`.";
    if (info.has_apt)
        return "sudo apt install gh";
    if (info.has_dnf)
        return "sudo dnf install gh";
    if (info.has_pacman)
        return "sudo pacman -S github-cli";
    return "See https://cli.github.com/manual/installation";
}

// The os is fixed at compile time, so any non-Apple build reports "linux"; arch works the same
// way, with "unknown" as the fallback.
PlatformInfo platform_info() {
    PlatformInfo info;
#if defined(__APPLE__)
    info.os = "macos";
#else
    info.os = "linux";
#endif
#if defined(__x86_64__)
    info.arch = "x86_64";
#elif defined(__aarch64__)
    info.arch = "aarch64";
#else
    info.arch = "unknown";
#endif
    info.has_brew = command_exists_local("brew");
    info.has_apt = command_exists_local("apt-get");
    info.has_dnf = command_exists_local("dnf");
    info.has_pacman = command_exists_local("pacman");
    // The hint is computed last because it reads the probe flags set just above.
    info.install_hint = install_hint(info);
    return info;
}

} // namespace pendra::git
