/*
 * Turns a remote URL into host, owner and repository, names the provider of a host, lists the
 * hosts in gh's hosts.yml, and pushes a branch without forcing. remote_info reads the URL with
 * git, parses it and asks provider_of, which treats a host as GitHub only on an exact normalised
 * match. push_branch validates names, confirms the remote and branch exist, then compares the
 * local tip with the remote-tracking ref already on disk; no fetch runs, so the classification is
 * only as fresh as that ref.
 */
#include "git/remotes.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "git/git_names.hpp"

namespace pendra::git {
namespace {

// A path that is exactly .git becomes empty, which then has no slash and makes the caller give up.
void drop_dot_git(std::string &path) {
    if (path.size() >= 4 && path.ends_with(".git"))
        path.resize(path.size() - 4);
}

std::string bare_host_name(std::string host) {
    if (auto at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    // A bracketed IPv6 host keeps its brackets and loses only what follows the closing one, since
    // its colons belong to the address. Without a closing bracket it is left whole.
    if (host.starts_with('[')) { // [v6 address]:port
        if (auto close = host.find(']'); close != std::string::npos)
            host.resize(close + 1);
    } else if (auto colon = host.find(':'); colon != std::string::npos) {
        host.resize(colon);
    }
    for (char &c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

} // namespace

ParsedRemoteUrl parse_remote_url(const std::string &url) {
    ParsedRemoteUrl parsed;
    if (url.starts_with("git@")) {
        std::string rest = url.substr(4);
        auto colon = rest.find(':');
        if (colon == std::string::npos)
            return parsed;
        std::string path = rest.substr(colon + 1);
        drop_dot_git(path);
        auto slash = path.find('/');
        if (slash == std::string::npos)
            return parsed;
        return {rest.substr(0, colon), path.substr(0, slash), path.substr(slash + 1), true};
    }
    std::string rest = url;
    for (std::string_view scheme : {"ssh://", "https://", "http://"}) {
        if (rest.starts_with(scheme)) {
            rest.erase(0, scheme.size());
            break;
        }
    }
    while (rest.starts_with("git@"))
        rest.erase(0, 4);
    auto slash = rest.find('/');
    if (slash == std::string::npos)
        return parsed;
    std::string host = rest.substr(0, slash);
    std::string path = rest.substr(slash + 1);
    drop_dot_git(path);
    // Splitting at the last slash leaves every earlier segment in owner, so
    // gitlab.com/group/sub/proj gives owner group/sub. A one-segment path, such as bare in
    // ../bare, is unrecognised.
    auto last = path.rfind('/');
    if (last == std::string::npos)
        return parsed;
    std::string owner = path.substr(0, last);
    while (owner.starts_with('/'))
        owner.erase(0, 1);
    return {host, owner, path.substr(last + 1), true};
}

std::string provider_of(const std::string &host, const std::vector<std::string> &github_hosts) {
    std::string name = bare_host_name(host);
    if (name == "github.com")
        return "github";
    for (const auto &configured : github_hosts) {
        // Empty entries are skipped because an empty name would equal the empty host that a local
        // path such as /srv/git/repo.git parses to.
        if (!configured.empty() && name == bare_host_name(configured))
            return "github";
    }
    // GitLab and Bitbucket are found by a case-sensitive substring search on the host as given,
    // not on the normalised name.
    if (host.find("gitlab") != std::string::npos)
        return "gitlab";
    if (host.find("bitbucket") != std::string::npos)
        return "bitbucket";
    return "unknown";
}

std::vector<std::string> configured_github_hosts() {
    namespace fs = std::filesystem;
    fs::path dir;
    if (const char *gh = std::getenv("GH_CONFIG_DIR"); gh && *gh)
        dir = gh;
    else if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        dir = fs::path(xdg) / "gh";
    else if (const char *home = std::getenv("HOME"); home && *home)
        dir = fs::path(home) / ".config" / "gh";
    else
        return {};
    // A missing or unreadable file leaves the stream failed, so the loop below reads nothing and
    // the list comes back empty.
    std::ifstream in(dir / "hosts.yml");
    std::vector<std::string> hosts;
    std::string line;
    // Top-level keys of the YAML mapping: "host.name:" at the start of a line.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '#' || line[0] == '-')
            continue;
        auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        std::string key = line.substr(0, colon);
        // A key wrapped in matching single or double quotes loses them. Keys are kept in file
        // order, duplicates included.
        if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') &&
            key.back() == key.front()) {
            key = key.substr(1, key.size() - 2);
        }
        hosts.push_back(key);
    }
    return hosts;
}

Result<PushResult> push_branch(const Place &place, const std::string &repo_path,
                               const std::string &branch,
                               const std::optional<std::string> &remote_arg, bool set_upstream) {
    const std::string remote = remote_arg.value_or("origin");
    if (auto checked = check_remote_name(place, repo_path, remote); !checked)
        return std::move(checked).take_error();
    if (auto checked = check_branch_name(place, repo_path, branch); !checked)
        return std::move(checked).take_error();
    // Any failure of get-url, not only an unknown name, is reported as an unconfigured remote.
    if (!run_git(place, repo_path, {"remote", "get-url", "--end-of-options", remote})) {
        return make_error("Remote '" + remote + "' is not configured");
    }
    const std::string branch_ref = "refs/heads/" + branch;
    // The full refs/heads name and ^{commit} stop a tag or other ref with the same short name from
    // standing in for the branch.
    auto local = run_git(place, repo_path,
                         {"rev-parse", "--verify", "--end-of-options", branch_ref + "^{commit}"});
    if (!local)
        return make_error("Branch '" + branch + "' not found");
    std::string L = hosts::trim_white_space(*local);
    std::string kind = "new";
    auto tracking = run_git(
        place, repo_path,
        {"rev-parse", "--verify", "--end-of-options", "refs/remotes/" + remote + "/" + branch});
    if (tracking) {
        std::string R = hosts::trim_white_space(*tracking);
        if (R == L)
            return PushResult{"up-to-date", remote, branch};
        auto merge_base = run_git(place, repo_path, {"merge-base", "--end-of-options", R, L});
        // The merge base equals R only when R is an ancestor of L. A remote that holds commits L
        // lacks is reported as diverged, and nothing is pushed.
        if (!merge_base || hosts::trim_white_space(*merge_base) != R) {
            return make_error("'" + branch + "' has diverged from '" + remote + "/" + branch +
                              "'. Pull or rebase first.");
        }
        kind = "fast-forward";
    }
    std::vector<std::string> args{"push"};
    if (kind == "new" || set_upstream)
        args.push_back("--set-upstream");
    // The refspec names the local branch and the same name on the remote, never a pattern or a
    // forced update.
    args.insert(args.end(), {"--end-of-options", remote, branch_ref + ":" + branch_ref});
    if (auto pushed = run_git(place, repo_path, args); !pushed)
        return std::move(pushed).take_error();
    return PushResult{kind, remote, branch};
}

Result<std::optional<RemoteInfo>> remote_info(const Place &place, const std::string &repo_path,
                                              const std::optional<std::string> &remote_arg,
                                              const std::vector<std::string> &github_hosts) {
    const std::string remote = remote_arg.value_or("origin");
    auto url = run_git(place, repo_path, {"remote", "get-url", "--end-of-options", remote});
    // A remote whose URL cannot be read gives an empty optional rather than an error.
    if (!url)
        return std::optional<RemoteInfo>{};
    RemoteInfo info;
    info.name = remote;
    info.url = hosts::trim_white_space(*url);
    auto parsed = parse_remote_url(info.url);
    info.provider = "unknown";
    if (parsed.recognised) {
        info.host = parsed.host;
        info.owner = parsed.owner;
        info.repo = parsed.repo;
        info.provider = provider_of(parsed.host, github_hosts);
        if (info.provider != "unknown")
            info.web_url = "https://" + info.host + "/" + info.owner + "/" + info.repo;
    }
    return std::optional<RemoteInfo>(std::move(info));
}

} // namespace pendra::git
