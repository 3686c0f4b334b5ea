#include "fileops/file_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "fileops/ignore_rules.hpp"
#include "os_error.hpp"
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

std::string lower_case(std::string_view name) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

// Ignore rules in effect while walking: the files of each kind from the top folder down, so the
// nearest folder's file is last.
struct IgnoreStack {
    std::vector<IgnoreFile> dot_ignore;
    std::vector<IgnoreFile> git_ignore;
    std::vector<IgnoreFile> excludes;
    std::optional<IgnoreFile> global;

    // Reads the folder's ignore files; returns how many of each kind were pushed.
    std::array<bool, 3> enter(const std::string &folder) {
        std::array<bool, 3> pushed{};
        auto push = [&](std::vector<IgnoreFile> &list, const std::string &base,
                        const std::string &file, bool &flag) {
            if (auto text = read_small_file(file)) {
                IgnoreFile rules(base, *text);
                if (!rules.empty()) {
                    list.push_back(std::move(rules));
                    flag = true;
                }
            }
        };
        push(dot_ignore, folder, join(folder, ".ignore"), pushed[0]);
        push(git_ignore, folder, join(folder, ".gitignore"), pushed[1]);
        std::string git = join(folder, ".git");
        if (is_folder(git))
            push(excludes, folder, join(git, "info/exclude"), pushed[2]);
        return pushed;
    }
    void leave(const std::array<bool, 3> &pushed) {
        if (pushed[0])
            dot_ignore.pop_back();
        if (pushed[1])
            git_ignore.pop_back();
        if (pushed[2])
            excludes.pop_back();
    }

    // The nearest decision of the strongest kind.
    bool ignored(std::string_view path, bool is_dir) const {
        for (const auto *list : {&dot_ignore, &git_ignore, &excludes}) {
            for (auto it = list->rbegin(); it != list->rend(); ++it) {
                Verdict verdict = it->check(path, is_dir);
                if (verdict != Verdict::none)
                    return verdict == Verdict::ignored;
            }
        }
        return global && global->check(path, is_dir) == Verdict::ignored;
    }
};

struct Walk {
    std::string root; // absolute, no trailing "/"
    std::size_t limit = 0;
    IgnoreStack rules;
    std::vector<std::string> files;

    bool full() const { return files.size() >= limit; }

    void folder(const std::string &path) {
        DIR *listing = ::opendir(path.c_str());
        if (listing == nullptr)
            return;
        auto pushed = rules.enter(path);
        while (!full()) {
            errno = 0;
            dirent *entry = ::readdir(listing);
            if (entry == nullptr)
                break;
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (std::find(kNeverEntered.begin(), kNeverEntered.end(), name) != kNeverEntered.end())
                continue;
            unsigned char type = entry->d_type;
            std::string child = join(path, name);
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::lstat(child.c_str(), &info) != 0)
                    continue;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                if (!rules.ignored(child, true))
                    folder(child);
            } else if (type == DT_REG) {
                if (!rules.ignored(child, false))
                    files.push_back(child.substr(root.size() + 1));
            }
        }
        rules.leave(pushed);
        ::closedir(listing);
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

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    auto continuation = [&](std::size_t at, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return at < bytes.size() && byte(at) >= low && byte(at) <= high;
    };
    while (i < bytes.size()) {
        unsigned char lead = byte(i);
        std::size_t length = 0;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1))
            length = 2;
        else if (lead == 0xE0 && continuation(i + 1, 0xA0) && continuation(i + 2))
            length = 3;
        else if (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) &&
                 continuation(i + 1) && continuation(i + 2))
            length = 3;
        else if (lead == 0xED && continuation(i + 1, 0x80, 0x9F) && continuation(i + 2))
            length = 3;
        else if (lead == 0xF0 && continuation(i + 1, 0x90) && continuation(i + 2) &&
                 continuation(i + 3))
            length = 4;
        else if (lead >= 0xF1 && lead <= 0xF3 && continuation(i + 1) && continuation(i + 2) &&
                 continuation(i + 3))
            length = 4;
        else if (lead == 0xF4 && continuation(i + 1, 0x80, 0x8F) && continuation(i + 2) &&
                 continuation(i + 3))
            length = 4;
        if (length == 0) {
            // One replacement for the longest start of a sequence that could still have been
            // valid (the "maximal subpart"), as the Unicode Standard recommends.
            std::size_t bad = 1;
            if (lead >= 0xC2 && lead <= 0xF4) {
                std::size_t needed = lead < 0xE0 ? 1 : (lead < 0xF0 ? 2 : 3);
                unsigned char low = lead == 0xE0 ? 0xA0 : (lead == 0xF0 ? 0x90 : 0x80);
                unsigned char high = lead == 0xED ? 0x9F : (lead == 0xF4 ? 0x8F : 0xBF);
                for (std::size_t k = 1;
                     k <= needed && continuation(i + k, k == 1 ? low : 0x80, k == 1 ? high : 0xBF);
                     ++k)
                    ++bad;
            }
            out.append("\xEF\xBF\xBD");
            i += bad;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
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
    result.dir = lossy_utf8(folder);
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
        std::string shown = lossy_utf8(name);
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
                                             const ExcludesFileLookup &global_excludes) {
    return walk_files(root, std::clamp<std::size_t>(limit, 1, kMaxListedFiles), env,
                      global_excludes);
}

Outcome<std::vector<std::string>> walk_files(std::string_view root, std::size_t limit,
                                             const EnvironmentLookup &env,
                                             const ExcludesFileLookup &global_excludes) {
    std::string expanded = expand_tilde(root, env);
    if (!is_folder(expanded))
        return Failure{lossy_utf8(root) + " is not a directory"};
    Walk walk;
    walk.root = without_trailing_slashes(absolute_of(expanded));
    walk.limit = std::max<std::size_t>(limit, 1);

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
    for (auto it = above.rbegin(); it != above.rend(); ++it)
        walk.rules.enter(*it);
    if (global_excludes)
        if (auto file = global_excludes())
            if (auto text = read_small_file(*file))
                walk.rules.global =
                    IgnoreFile(repository_top.empty() ? walk.root : repository_top, *text);

    walk.folder(walk.root);
    std::vector<std::string> files;
    files.reserve(walk.files.size());
    // On this system "/" is the only separator; a backslash is part of a name and stays.
    for (auto &file : walk.files)
        files.push_back(lossy_utf8(file));
    std::stable_sort(files.begin(), files.end());
    return files;
}

} // namespace pendra::edit
