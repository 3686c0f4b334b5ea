// Pushing an agent branch after classifying it against its remote-tracking reference (never
// forcing), and reading a remote's URL into host, owner, repository and hosting provider.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git/git_runner.hpp"

namespace pendra::git {

struct PushResult {
    std::string kind; // "new", "up-to-date" or "fast-forward"
    std::string remote;
    std::string branch;
};

struct RemoteInfo {
    std::string name;
    std::string url;
    std::string host;
    std::string owner;
    std::string repo;
    std::optional<std::string> web_url;
    std::string provider; // "github", "gitlab", "bitbucket" or "unknown"
};

struct ParsedRemoteUrl {
    std::string host, owner, repo;
    bool recognised = false;
};

// Host, owner and repository of a remote URL (scp form git@host:owner/repo.git, or a URL).
ParsedRemoteUrl parse_remote_url(const std::string &url);

// The provider of a host. GitHub only for github.com or a host in github_hosts, compared as a
// whole host name (user and port removed, letter case ignored), so a look-alike such as
// github.com.example.net is never taken for GitHub.
std::string provider_of(const std::string &host, const std::vector<std::string> &github_hosts);

// The GitHub hosts the user signed in to with gh (the top-level keys of gh's hosts.yml).
std::vector<std::string> configured_github_hosts();

Result<PushResult> push_branch(const Place &place, const std::string &repo_path,
                               const std::string &branch, const std::optional<std::string> &remote,
                               bool set_upstream);
Result<std::optional<RemoteInfo>> remote_info(const Place &place, const std::string &repo_path,
                                              const std::optional<std::string> &remote,
                                              const std::vector<std::string> &github_hosts);

} // namespace pendra::git
