// Pull requests through the GitHub command-line program gh, run by a login shell on the local
// machine or the ssh host so the user's own PATH and gh sign-in apply, and the platform probe
// that suggests how to install gh.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git/git_runner.hpp"

namespace pendra::git {

struct GhAuthStatus {
    bool installed = false;
    bool authed = false;
    std::optional<std::string> account;
    std::optional<std::string> host;
    std::optional<std::string> raw;
};

struct PlatformInfo {
    std::string os;
    std::string arch;
    bool has_brew = false, has_apt = false, has_dnf = false, has_pacman = false;
    std::string install_hint;
};

// gh can wait on the network; it still ends.
inline constexpr std::chrono::minutes kGhTimeLimit{2};

// The line "cd <folder> && gh <words>", every word quoted.
std::string gh_line(const std::string &folder, const std::vector<std::string> &words);
Result<std::string> run_gh(const Place &place, const std::string &folder,
                           const std::vector<std::string> &words);

// Host and account from the output of "gh auth status".
void read_auth_line(const std::string &raw, GhAuthStatus &status);
// The URL from the output of "gh pr create": its last non-empty line.
Result<std::string> created_pr_url(const std::string &output);
std::string install_hint(const PlatformInfo &info);

Result<bool> gh_cli_available(const Place &place);
Result<GhAuthStatus> gh_status(const Place &place);
Result<std::optional<std::string>> gh_pr_view(const Place &place, const std::string &repo_path,
                                              const std::string &branch);
Result<std::string> gh_pr_create(const Place &place, const std::string &repo_path,
                                 const std::string &branch, const std::string &base,
                                 const std::string &title, const std::string &body, bool draft);
bool command_exists_local(const std::string &program);
PlatformInfo platform_info();

} // namespace pendra::git
