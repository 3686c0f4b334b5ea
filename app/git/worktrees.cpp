/*
 * Finds and creates repositories and manages worktrees by running git, either locally or on
 * another host named by Place. init_repo makes the folder, returns the existing root when git
 * already finds one, and otherwise runs git init with an empty first commit under a fixed
 * identity. worktree_add checks the branch name and creates the worktree. Only for a local place
 * with a known executable does it then write a .mcp.json, unless something already exists at that
 * path, and add the name to the repository's info/exclude. Listing parses NUL-separated porcelain
 * output, which worktree_of_branch scans by full reference.
 */
#include "git/worktrees.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/os_error.hpp"
#include "git/git_names.hpp"

namespace pendra::git {
namespace fs = std::filesystem;

namespace {

// git may print the common dir relative to the folder it ran in, e.g. ".git", which becomes
// "<repo_path>/.git".
std::string join_if_relative(const std::string &base, const std::string &path) {
    if (path.starts_with("/"))
        return path;
    return (fs::path(base) / path).string();
}

// Adds ".mcp.json" to the repository's info/exclude unless a line already names it. Failures
// are ignored: the worktree exists either way.
void exclude_mcp_file(const Place &place, const std::string &repo_path) {
    // info/exclude lives in the common git dir, which all worktrees of the repository share.
    auto common = run_git(place, repo_path, {"rev-parse", "--git-common-dir"});
    if (!common)
        return;
    std::string dir = hosts::trim_white_space(*common);
    if (dir.empty())
        return;
    fs::path info = fs::path(join_if_relative(repo_path, dir)) / "info";
    fs::path exclude = info / "exclude";
    std::string old_text;
    {
        // A missing or unreadable file leaves old_text empty, so the file is then created with the
        // one entry.
        std::ifstream in(exclude, std::ios::binary);
        if (in) {
            std::ostringstream buffer;
            buffer << in.rdbuf();
            old_text = buffer.str();
        }
    }
    // Lines are compared trimmed, so adding more worktrees does not append the entry again.
    for (const auto &line : split_lines(old_text)) {
        if (hosts::trim_white_space(line) == ".mcp.json")
            return;
    }
    std::error_code ignored;
    fs::create_directories(info, ignored);
    // The whole file is written again: old text, a newline if it lacked one, then the entry, e.g.
    // "a" becomes "a\n.mcp.json\n".
    std::ofstream out(exclude, std::ios::binary | std::ios::trunc);
    if (!out)
        return;
    out << old_text;
    if (!old_text.empty() && old_text.back() != '\n')
        out << '\n';
    out << ".mcp.json\n";
}

} // namespace

Result<std::string> repo_root(const Place &place, const std::string &path) {
    auto top = run_git(place, path, {"rev-parse", "--show-toplevel"});
    if (!top)
        return std::move(top).take_error();
    // Trimmed to drop the newline that ends git's output.
    return hosts::trim_white_space(*top);
}

Result<std::string> init_repo(const Place &place, const std::string &path) {
    if (place.local()) {
        std::error_code error;
        struct stat info {};
        // lstat fails only when nothing is at the path, so an existing symlink is left alone;
        // is_directory then follows it, so a link to a folder is accepted.
        if (::lstat(path.c_str(), &info) != 0) {
            fs::create_directories(path, error);
            if (error)
                return make_error("Failed to create directory: " + error.message());
        }
        if (!fs::is_directory(path, error))
            return make_error(path + " is not a directory");
    } else {
        // The exit status is not looked at: a failed creation shows in the next git step.
        auto made = hosts::run_process(hosts::command_on_host(place, "mkdir", {"-p", "--", path}),
                                       hosts::RunOptions{.time_limit = std::chrono::minutes(1)});
        if (!made)
            return make_error("Failed to create remote directory: " + made.error());
    }
    // A path inside an existing repository returns that repository's top-level folder and runs no
    // init.
    if (auto top = repo_root(place, path))
        return top;
    if (auto made = run_git(place, path, {"init"}); !made)
        return std::move(made).take_error();
    // The identity is passed with -c so the commit does not depend on the user's git
    // configuration; --allow-empty because the new repository has no files.
    auto first = run_git(place, path,
                         {"-c", "user.email=" + std::string(kInitialCommitEmail), "-c",
                          "user.name=pendra", "commit", "--allow-empty", "-m", "Initial commit"});
    if (!first)
        return std::move(first).take_error();
    return repo_root(place, path);
}

std::string mcp_file_text(const std::string &executable) {
    nlohmann::json doc = {
        {"mcpServers", {{"pendra", {{"args", {"mcp"}}, {"command", executable}}}}}};
    // Indent of 2 spaces and no ASCII escaping; with the replace handler, invalid UTF-8 in the
    // path is replaced in the output instead of making dump throw.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string current_executable() {
    std::error_code error;
    // Any error gives an empty string, which worktree_add treats as "write no .mcp.json".
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

Result<void> worktree_add(const Place &place, const std::string &repo_path,
                          const std::string &worktree_path, const std::string &branch,
                          const std::optional<std::string> &base, const std::string &executable) {
    if (auto checked = check_branch_name(place, repo_path, branch); !checked)
        return checked;
    // --end-of-options keeps a worktree path or base beginning with "-" from being read as an
    // option.
    std::vector<std::string> args{"worktree",         "add",        "-b", branch,
                                  "--end-of-options", worktree_path};
    if (base)
        args.push_back(*base);
    if (auto added = run_git(place, repo_path, args); !added)
        return std::move(added).take_error();
    // The file is only written on the local filesystem, so a remote place stops here with success.
    if (!place.local() || executable.empty())
        return ok();

    fs::path mcp_file = fs::path(worktree_path) / ".mcp.json";
    struct stat info {};
    // lstat counts even a dangling symlink as existing, so nothing at the path is overwritten.
    if (::lstat(mcp_file.c_str(), &info) == 0)
        return ok(); // never replace a file
    {
        std::ofstream out(mcp_file, std::ios::binary | std::ios::trunc);
        // A failed write still returns success, since the worktree already exists; the exclude
        // entry is added only after a successful write.
        if (!out)
            return ok();
        out << mcp_file_text(executable);
        if (!out)
            return ok();
    }
    exclude_mcp_file(place, repo_path);
    return ok();
}

Result<void> worktree_remove(const Place &place, const std::string &repo_path,
                             const std::string &worktree_path, bool force) {
    std::vector<std::string> args{"worktree", "remove"};
    if (force)
        args.push_back("--force");
    // Same option guard as in worktree_add, for a path beginning with "-".
    args.push_back("--end-of-options");
    args.push_back(worktree_path);
    auto removed = run_git(place, repo_path, args);
    if (!removed)
        return std::move(removed).take_error();
    return ok();
}

std::vector<WorktreeEntry> parse_worktree_list(std::string_view output) {
    std::vector<WorktreeEntry> entries;
    std::optional<std::string> path, head, branch;
    // A record is kept only when it has both a path and a HEAD; the branch stays optional for a
    // detached worktree, and every field is reset for the next record.
    auto flush = [&] {
        if (path && head)
            entries.push_back({*path, branch, *head});
        path.reset();
        head.reset();
        branch.reset();
    };
    // -z: each field ends with a NUL and each record with an empty field, so a path holding a
    // newline stays one path.
    std::string_view rest = output;
    while (!rest.empty()) {
        auto end = rest.find('\0');
        if (end == std::string_view::npos)
            end = rest.size();
        std::string line(rest.substr(0, end));
        // min keeps the last field, which may lack its NUL, from pushing past the end.
        rest.remove_prefix(std::min(rest.size(), end + 1));
        // Lines with any other prefix are skipped; the length checks match the prefix lengths.
        if (line.size() >= 9 && line.starts_with("worktree "))
            path = line.substr(9);
        else if (line.size() >= 5 && line.starts_with("HEAD "))
            head = line.substr(5);
        else if (line.size() >= 7 && line.starts_with("branch "))
            branch = line.substr(7);
        else if (line.empty())
            flush();
    }
    // Records a final entry when the output does not end with an empty field.
    flush();
    return entries;
}

Result<std::vector<WorktreeEntry>> worktree_list(const Place &place, const std::string &repo_path) {
    auto listed = run_git(place, repo_path, {"worktree", "list", "--porcelain", "-z"});
    if (!listed)
        return std::move(listed).take_error();
    return parse_worktree_list(*listed);
}

std::optional<std::string> worktree_of_branch(const Place &place, const std::string &repo_path,
                                              const std::string &branch) {
    // A failed git run gives nothing, the same as "no worktree has the branch".
    auto listed = run_git(place, repo_path, {"worktree", "list", "--porcelain", "-z"});
    if (!listed)
        return std::nullopt;
    for (const auto &entry : parse_worktree_list(*listed))
        if (entry.branch == "refs/heads/" + branch)
            return entry.path;
    return std::nullopt;
}

} // namespace pendra::git
