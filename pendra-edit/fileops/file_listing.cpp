#include "fileops/file_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "fileops/ignore_rules.hpp"
#include "os_error.hpp"
#include "path_text.hpp"
#include "pendra-os/process_run.hpp"

namespace pendra::edit {
namespace {

constexpr std::array<std::string_view, 14> kProjectMarkers = {
    ".git",           ".hg",     ".svn",         "package.json", "Cargo.toml",    "go.mod",
    "pyproject.toml", "pom.xml", "build.gradle", "Gemfile",      "composer.json", "deno.json",
    "mix.exs",        ".pendra"};

// Version-control folders and dependency or build trees, never entered whatever the ignore
// files say.
constexpr std::array<std::string_view, 5> kNeverEntered = {".git", ".hg", ".svn", "DerivedData",
                                                           "node_modules"};

// git config answers from local files at once; the limit only guards against a git that hangs
// (a wrapper script waiting on something), after which git's default place is used.
constexpr std::chrono::seconds kGitConfigTimeLimit{10};

bool is_folder(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The parent as text ("a/b" -> "a", "/a" -> "/", "a" -> ""), nothing for "/" and "".
std::optional<std::string> parent_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path.empty() || path == "/")
        return std::nullopt;
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string();
    if (slash == 0)
        return std::string("/");
    return std::string(path.substr(0, slash));
}

std::string join(std::string_view folder, std::string_view name) {
    if (folder.empty())
        return std::string(name);
    std::string out(folder);
    if (out.back() != '/')
        out.push_back('/');
    out.append(name);
    return out;
}

std::optional<std::string> read_small_file(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > (4u << 20))
            break; // an ignore file is never this large
    }
    ::close(fd);
    return text;
}

std::string trimmed_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The git folder whose info/exclude holds the folder's repository-wide excludes: ".git" itself,
// or, when ".git" is a file (a linked worktree or a submodule), the folder it names, and for a
// linked worktree the main repository's folder that its "commondir" file points to, which is
// where git reads the exclude file from.
std::optional<std::string> common_git_dir(const std::string &folder) {
    std::string git = join(folder, ".git");
    struct stat info {};
    if (::stat(git.c_str(), &info) != 0)
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return git;
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    auto pointer = read_small_file(git);
    constexpr std::string_view kPrefix = "gitdir: ";
    if (!pointer || !pointer->starts_with(kPrefix))
        return std::nullopt;
    std::string dir = trimmed_line(pointer->substr(kPrefix.size()));
    if (dir.empty())
        return std::nullopt;
    if (dir.front() != '/')
        dir = join(folder, dir);
    if (auto common = read_small_file(join(dir, "commondir"))) {
        std::string relative = trimmed_line(*common);
        if (!relative.empty())
            return relative.front() == '/' ? relative : join(dir, relative);
    }
    return dir;
}

std::string lower_case(std::string_view name) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

// The ignore files of one kind in effect in a folder, nearest first: a chain shared by every
// folder below, so a folder's rules cost one link and a walk on several threads shares them.
struct RuleChain {
    std::shared_ptr<const RuleChain> up;
    IgnoreFile file;
};
using Rules = std::shared_ptr<const RuleChain>;

// What a folder knows of itself from its own listing, so that ignore files that are not there
// are not looked for.
struct FolderMarks {
    bool dot_ignore = false;
    bool git_ignore = false;
    bool git = false;
};

struct IgnoreStack {
    std::array<Rules, 3> kinds; // ".ignore", ".gitignore", the repository's exclude file
    std::shared_ptr<const IgnoreFile> global;

    // The rules in effect inside the folder.
    IgnoreStack entered(const std::string &folder, const FolderMarks &marks) const {
        IgnoreStack next = *this;
        auto push = [&](std::size_t kind, const std::string &file) {
            if (auto text = read_small_file(file)) {
                IgnoreFile rules(folder, *text);
                if (!rules.empty())
                    next.kinds[kind] =
                        std::make_shared<const RuleChain>(RuleChain{next.kinds[kind], rules});
            }
        };
        if (marks.dot_ignore)
            push(0, join(folder, ".ignore"));
        if (marks.git_ignore)
            push(1, join(folder, ".gitignore"));
        if (marks.git)
            if (auto git_dir = common_git_dir(folder))
                push(2, join(*git_dir, "info/exclude"));
        return next;
    }
    IgnoreStack entered(const std::string &folder) const {
        return entered(folder, FolderMarks{true, true, true});
    }

    // The nearest decision of the strongest kind.
    bool ignored(std::string_view path, bool is_dir) const {
        for (const auto &chain : kinds) {
            for (const RuleChain *at = chain.get(); at != nullptr; at = at->up.get()) {
                Verdict verdict = at->file.check(path, is_dir);
                if (verdict != Verdict::none)
                    return verdict == Verdict::ignored;
            }
        }
        return global && global->check(path, is_dir) == Verdict::ignored;
    }
};

// Lower case as the page lowers its query: ASCII directly, anything else through ICU.
std::string lower_case_text(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text)
        ascii = ascii && c < 0x80;
    if (!ascii)
        return lower_case(text);
    std::string out(text);
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The walk runs on several threads, one folder at a time each, from a shared stack of folders
// still to list: listing folders is waiting on the file system, which overlaps well. The files
// met first are kept when the limit is reached, so which ones depends on timing as well as on
// the order the system lists them in.
class Walk {
  public:
    std::string root; // absolute, no trailing "/"
    std::size_t limit = 0;
    std::string needle; // lower-cased; empty: every file

    std::vector<std::string> run(IgnoreStack rules) {
        pending_.push_back({root, std::move(rules)});
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < threads; ++i)
            helpers.emplace_back([this] { work(); });
        work();
        for (auto &helper : helpers)
            helper.join();
        if (files_.size() > limit)
            files_.resize(limit);
        return std::move(files_);
    }

  private:
    struct Job {
        std::string path;
        IgnoreStack rules;
    };
    struct Entry {
        std::string name;
        unsigned char type;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Job> pending_;
    std::size_t busy_ = 0;
    std::atomic<std::size_t> found_{0};
    std::vector<std::string> files_;

    bool full() const { return found_.load(std::memory_order_relaxed) >= limit; }

    bool matches(std::string_view relative) const {
        return needle.empty() ||
               lower_case_text(path_to_text(relative)).find(needle) != std::string::npos;
    }

    void work() {
        std::vector<Job> found_folders;
        std::vector<std::string> found_files;
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return !pending_.empty() || busy_ == 0; });
            if (pending_.empty() || full()) {
                pending_.clear();
                wake_.notify_all();
                if (busy_ == 0)
                    return;
                continue;
            }
            Job job = std::move(pending_.back());
            pending_.pop_back();
            ++busy_;
            lock.unlock();
            folder(job, found_folders, found_files);
            lock.lock();
            --busy_;
            // Pushed in reverse, so the first sub-folder listed is taken first: depth first.
            for (auto it = found_folders.rbegin(); it != found_folders.rend(); ++it)
                pending_.push_back(std::move(*it));
            for (auto &file : found_files)
                files_.push_back(std::move(file));
            found_folders.clear();
            found_files.clear();
            wake_.notify_all();
        }
    }

    void folder(const Job &job, std::vector<Job> &folders, std::vector<std::string> &files) {
        if (full())
            return;
        DIR *listing = ::opendir(job.path.c_str());
        if (listing == nullptr)
            return;
        std::vector<Entry> entries;
        FolderMarks marks;
        while (dirent *entry = ::readdir(listing)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            marks.dot_ignore = marks.dot_ignore || name == ".ignore";
            marks.git_ignore = marks.git_ignore || name == ".gitignore";
            marks.git = marks.git || name == ".git";
            if (std::find(kNeverEntered.begin(), kNeverEntered.end(), name) != kNeverEntered.end())
                continue;
            entries.push_back({std::string(name), entry->d_type});
        }
        ::closedir(listing);
        const IgnoreStack rules = job.rules.entered(job.path, marks);
        std::string child = job.path;
        child.push_back('/');
        const std::size_t base = child.size();
        for (const auto &entry : entries) {
            child.resize(base);
            child.append(entry.name);
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::lstat(child.c_str(), &info) != 0)
                    continue;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                if (!rules.ignored(child, true))
                    folders.push_back({child, rules});
            } else if (type == DT_REG) {
                std::string_view relative = std::string_view(child).substr(root.size() + 1);
                if (!rules.ignored(child, false) && matches(relative)) {
                    files.emplace_back(relative);
                    if (found_.fetch_add(1, std::memory_order_relaxed) + 1 >= limit)
                        return;
                }
            }
        }
    }
};

std::string absolute_of(const std::string &path) {
    if (!path.empty() && path.front() == '/')
        return path;
    char *here = ::getcwd(nullptr, 0);
    std::string out = here ? here : "/";
    std::free(here);
    return path.empty() || path == "." ? out : join(out, path);
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

EnvironmentLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char *value = std::getenv(std::string(name).c_str());
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    };
}

std::string expand_tilde(std::string_view text, const EnvironmentLookup &env) {
    std::optional<std::string> home;
    for (auto name : {"HOME", "USERPROFILE"}) {
        auto value = env(name);
        if (value && lossy_utf8(*value) == *value) {
            home = value;
            break;
        }
    }
    if (!home)
        return std::string(text);
    if (text == "~")
        return *home;
    if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\'))
        return join(*home, text.substr(2));
    return std::string(text);
}

std::string resolve_dir(std::string_view path, const EnvironmentLookup &env) {
    std::string expanded = expand_tilde(path, env);
    if (is_folder(expanded))
        return expanded;
    if (auto parent = parent_of(expanded))
        return *parent;
    return expanded;
}

std::string workspace_root(std::string_view path, const EnvironmentLookup &env) {
    std::string expanded = expand_tilde(path, env);
    std::string start = expanded;
    if (!is_folder(expanded))
        if (auto parent = parent_of(expanded))
            start = *parent;
    std::string dir = start;
    while (true) {
        for (auto marker : kProjectMarkers)
            if (exists(join(dir.empty() ? "." : dir, marker)))
                return dir;
        auto parent = parent_of(dir);
        if (!parent || *parent == dir)
            return start;
        dir = *parent;
    }
}

Outcome<DirListing> list_dir(std::string_view path, const EnvironmentLookup &env) {
    std::string folder = expand_tilde(path.empty() ? "." : path, env);
    if (!is_folder(folder))
        return Failure{lossy_utf8(folder) + " is not a directory"};
    DIR *listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return Failure{"Could not read " + lossy_utf8(folder) + ": " + os_error_text(errno)};
    DirListing result;
    result.dir = path_to_text(folder);
    std::vector<std::pair<std::string, DirEntry>> keyed;
    while (keyed.size() < kMaxDirEntries) {
        dirent *entry = ::readdir(listing);
        if (entry == nullptr)
            break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            is_dir = ::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(info.st_mode);
        }
        std::string shown = path_to_text(name);
        keyed.push_back({lower_case(shown), DirEntry{shown, is_dir}});
    }
    ::closedir(listing);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        if (a.second.is_dir != b.second.is_dir)
            return a.second.is_dir;
        return a.first < b.first;
    });
    for (auto &[key, entry] : keyed)
        result.entries.push_back(std::move(entry));
    return result;
}

ExcludesFileLookup git_global_excludes(EnvironmentLookup env) {
    return [env = std::move(env)]() -> std::optional<std::string> {
        // git's own answer, "~" expanded; the program is fixed and takes no input from a caller.
        pendra::ProcessRun run =
            pendra::run_to_end({"git", "config", "--global", "--path", "--get", "core.excludesFile"},
                               {.time_limit = kGitConfigTimeLimit});
        std::string text = std::move(run.outcome.out);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (run.started() && run.outcome.success() && !text.empty())
            return text;
        auto config_home = env("XDG_CONFIG_HOME");
        if (config_home && !config_home->empty())
            return join(*config_home, "git/ignore");
        auto home = env("HOME");
        if (home && !home->empty())
            return join(*home, ".config/git/ignore");
        return std::nullopt;
    };
}

Outcome<std::vector<std::string>> list_files(std::string_view root, std::size_t limit,
                                             const EnvironmentLookup &env,
                                             const ExcludesFileLookup &global_excludes,
                                             std::string_view query) {
    return walk_files(root, std::clamp<std::size_t>(limit, 1, kMaxListedFiles), env,
                      global_excludes, query);
}

Outcome<std::vector<std::string>> walk_files(std::string_view root, std::size_t limit,
                                             const EnvironmentLookup &env,
                                             const ExcludesFileLookup &global_excludes,
                                             std::string_view query) {
    std::string expanded = expand_tilde(root, env);
    if (!is_folder(expanded))
        return Failure{lossy_utf8(root) + " is not a directory"};
    Walk walk;
    IgnoreStack rules;
    walk.root = without_trailing_slashes(absolute_of(expanded));
    walk.limit = std::max<std::size_t>(limit, 1);
    while (!query.empty() && (query.front() == ' ' || query.front() == '\t'))
        query.remove_prefix(1);
    while (!query.empty() && (query.back() == ' ' || query.back() == '\t'))
        query.remove_suffix(1);
    walk.needle = lower_case_text(query);

    // Ignore files above the root count too, from the top folder down.
    std::vector<std::string> above;
    for (auto parent = parent_of(walk.root); parent; parent = parent_of(*parent))
        above.push_back(*parent);
    std::string repository_top;
    for (const auto &folder : above)
        if (repository_top.empty() && exists(join(folder, ".git")))
            repository_top = folder;
    if (exists(join(walk.root, ".git")))
        repository_top = walk.root;
    // git reads no ignore file above a repository's top folder, so inside a repository the
    // folders above it count only from that top folder down; outside any repository, all the
    // way up.
    if (repository_top == walk.root)
        above.clear();
    else if (!repository_top.empty())
        above.resize(static_cast<std::size_t>(
            std::find(above.begin(), above.end(), repository_top) - above.begin() + 1));
    for (auto it = above.rbegin(); it != above.rend(); ++it)
        rules = rules.entered(*it);
    if (global_excludes)
        if (auto file = global_excludes())
            if (auto text = read_small_file(*file))
                rules.global = std::make_shared<const IgnoreFile>(
                    repository_top.empty() ? walk.root : repository_top, *text);

    std::vector<std::string> files = walk.run(std::move(rules));
    // On this system "/" is the only separator; a backslash is part of a name and stays.
    for (auto &file : files)
        file = path_to_text(file);
    std::stable_sort(files.begin(), files.end());
    return files;
}

} // namespace pendra::edit
