/*
 * Carries out the file tree's create, rename, duplicate and delete commands directly with POSIX
 * calls. Each command first validates the name and checks what exists, then makes its change with
 * a call that fails if something already occupies the target (O_EXCL, mkdir, renameat2 with
 * RENAME_NOREPLACE), so a checked-but-later-filled target is never replaced. Duplicate finds the
 * first copy name nothing occupies, then picks copy_link, copy_tree or copy_file from lstat, with
 * copy_tree recursing through the same three. Delete refuses any path that resolves to "/", then
 * removes folders through open descriptors with remove_tree_at. Error messages pass paths through
 * shown so they are valid UTF-8, and successful commands return the new path through path_to_text.
 */
#include "fileops/file_operations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "fileops/file_listing.hpp"
#include "os_error.hpp"

namespace pendra::edit {
namespace {

// Length of a Unicode white-space character at the start of text, 0 when none.
std::size_t space_at_start(std::string_view text) {
    // Multi-byte white-space sequences, compared as prefixes of the text.
    static constexpr std::string_view kWide[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    if (text.empty())
        return 0;
    char c = text.front();
    // The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage
    // return.
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    for (auto wide : kWide)
        if (text.substr(0, wide.size()) == wide)
            return wide.size();
    return 0;
}

// The end is trimmed by trying suffixes of 1 to 3 bytes and keeping the longest one that is a
// whole space character. For "ab \t", only the 1-byte suffix matches, so '\t' goes first and then
// ' ', leaving "ab".
std::string_view trim_spaces(std::string_view text) {
    while (auto n = space_at_start(text))
        text.remove_prefix(n);
    while (!text.empty()) {
        std::size_t n = 0;
        for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length)
            if (space_at_start(text.substr(text.size() - length)) == length)
                n = length;
        if (n == 0)
            break;
        text.remove_suffix(n);
    }
    return text;
}

// Follows links, so a dangling link does not count as existing here, while taken does count it.
bool exists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Whether anything, a dangling link included, has this name.
bool taken(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Keeps a lone "/", so that split_path can recognise the root.
std::string trimmed_of_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

// Parent and last component; nothing for the root or an empty path.
struct Split {
    std::string parent; // "" for a relative one-component path
    std::string name;
};
// For example, "/a/b/" gives parent "/a" and name "b", "/a" gives parent "/" and name "a", and "a"
// gives an empty parent.
std::optional<Split> split_path(std::string_view path) {
    std::string clean = trimmed_of_slashes(path);
    if (clean.empty() || clean == "/")
        return std::nullopt;
    auto slash = clean.rfind('/');
    if (slash == std::string::npos)
        return Split{"", clean};
    return Split{slash == 0 ? "/" : clean.substr(0, slash), clean.substr(slash + 1)};
}

// An empty folder gives the bare name, and a folder already ending in "/" (such as "/") does not
// get a second slash.
std::string join(const std::string &folder, std::string_view name) {
    if (folder.empty())
        return std::string(name);
    return folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

// Components without empty and "." steps, for comparing two spellings of one path.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    // A leading "/" is kept as its own part, so "/a" and "a" compare as different. ".." steps are
    // kept, so "a/../b" is not treated as equal to "b".
    if (!path.empty() && path.front() == '/')
        parts.push_back("/");
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Used only in messages: paths whose bytes are not valid UTF-8 are shown with replacements there.
std::string shown(std::string_view path) {
    return lossy_utf8(path);
}

// Copies one regular file's bytes and permission bits to a target that must not exist yet.
int copy_file(const std::string &from, const std::string &to) {
    // Not blocking: a named pipe put in the file's place must not hold the worker until
    // someone writes to it. The type is checked on what was opened.
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NOFOLLOW makes this open fail if the source name is now a link.
    if (in < 0)
        return errno;
    struct stat info {};
    if (::fstat(in, &info) != 0) {
        int error = errno;
        ::close(in);
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(in);
        return EINVAL;
    }
    // The new file starts out private and only gets the source's bits from fchmod once its content
    // is written. fchmod is not reduced by the umask, so the copy gets exactly the source's bits.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    char buffer[1 << 16];
    while (true) {
        // Reads 64 KiB at a time. A read interrupted by a signal is retried, and a read of 0 ends
        // the copy.
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        // write may take only part of the buffer, so this loop continues from where the last write
        // stopped until all bytes read are written.
        for (ssize_t done = 0; done < got;) {
            ssize_t wrote = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0) {
                error = errno;
                break;
            }
            done += wrote;
        }
        if (error != 0)
            break;
    }
    if (error == 0 && ::fchmod(out, info.st_mode & 07777) != 0)
        error = errno;
    ::close(in);
    // An error from close is reported only when no earlier error happened, so the first failure is
    // the one returned.
    if (::close(out) != 0 && error == 0)
        error = errno;
    return error;
}

int copy_link(const std::string &from, const std::string &to) {
    std::vector<char> target(PATH_MAX + 1);
    // One byte is kept free because readlink does not add the terminating NUL, which is added on
    // the next line.
    ssize_t length = ::readlink(from.c_str(), target.data(), target.size() - 1);
    if (length < 0)
        return errno;
    target[static_cast<std::size_t>(length)] = '\0';
    return ::symlink(target.data(), to.c_str()) == 0 ? 0 : errno;
}

// Copies a folder tree. Links are copied as links and never followed, so a link back to an
// ancestor cannot make the copy descend forever; sockets, pipes and devices are not copied.
std::optional<std::string> copy_tree(const std::string &from, const std::string &to) {
    // mkdir fails if anything, even a dangling link, already has the target name, so an existing
    // folder is never merged into.
    if (::mkdir(to.c_str(), 0777) != 0)
        return "Could not create folder: " + os_error_text(errno);
    DIR *listing = ::opendir(from.c_str());
    if (listing == nullptr)
        return "Could not read folder: " + os_error_text(errno);
    std::optional<std::string> failure;
    // The first failure stops the walk. Whatever was already copied stays in place, and the
    // failure's message is returned.
    while (!failure) {
        errno = 0;
        dirent *entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0)
                failure = "Could not read entry: " + os_error_text(errno);
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string source = join(from, name);
        std::string target = join(to, name);
        struct stat info {};
        if (::lstat(source.c_str(), &info) != 0) {
            failure = "Could not read entry: " + os_error_text(errno);
        } else if (S_ISDIR(info.st_mode)) {
            failure = copy_tree(source, target);
        } else if (S_ISLNK(info.st_mode)) {
            if (int error = copy_link(source, target))
                failure = "Could not copy: " + os_error_text(error);
        } else if (S_ISREG(info.st_mode)) {
            if (int error = copy_file(source, target))
                failure = "Could not copy: " + os_error_text(error);
        }
    }
    ::closedir(listing);
    return failure;
}

// Removes the folder name inside the open folder parent, never following a link: links are
// removed as links.
int remove_tree_at(int parent, const char *name) {
    // O_NOFOLLOW makes the open fail if the name is a link, so only a real folder is entered. The
    // removal then works relative to this descriptor rather than by path.
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR *listing = ::fdopendir(fd);
    if (listing == nullptr) {
        int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    while (error == 0) {
        errno = 0;
        dirent *entry = ::readdir(listing);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        std::string_view child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        // Filesystems that report DT_UNKNOWN are asked with fstatat without following links, so a
        // link inside the tree is unlinked and never recursed into.
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            is_dir = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(info.st_mode);
        }
        if (is_dir)
            error = remove_tree_at(fd, entry->d_name);
        else if (::unlinkat(fd, entry->d_name, 0) != 0)
            error = errno;
    }
    ::closedir(listing);
    // The folder itself is removed only after all of its entries are gone. The first error stops
    // the walk and is returned as it is.
    if (error != 0)
        return error;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

} // namespace

// Trimming happens before the checks, so " .. " is reserved and "  notes.txt " becomes
// "notes.txt". Separators are checked before NUL bytes, so a name holding both reports the
// separator.
Outcome<std::string> validate_entry_name(std::string_view name) {
    std::string_view trimmed = trim_spaces(name);
    if (trimmed.empty())
        return Failure{"A name is required."};
    if (trimmed == "." || trimmed == "..")
        return Failure{"That name is reserved."};
    if (trimmed.find_first_of("/\\") != std::string_view::npos)
        return Failure{"A name cannot contain a path separator."};
    if (trimmed.find('\0') != std::string_view::npos)
        return Failure{"That name is not valid."};
    return std::string(trimmed);
}

// Only the last dot splits the name, and a dot at position 0 is not an extension. "archive.tar.gz"
// gives "archive.tar copy.gz", and ".env" gives ".env copy". A number of 1 or less gives no
// number.
std::string copy_name(std::string_view name, int number) {
    auto dot = name.rfind('.');
    std::string_view stem = name, extension;
    if (dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::string out(stem);
    out += number <= 1 ? " copy" : " copy " + std::to_string(number);
    out += extension;
    return out;
}

Outcome<std::string> create_entry(std::string_view parent, std::string_view name, bool is_dir) {
    auto valid = validate_entry_name(name);
    if (!valid)
        return Failure{valid.error()};
    const std::string &clean = *valid;
    std::string folder(parent);
    struct stat info {};
    // stat follows links, so a link to a folder is accepted as the parent.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Failure{shown(parent) + " is not a directory."};
    std::string target = join(folder, clean);
    // This early check gives a readable message. The exclusive creation below catches a name this
    // check misses, such as a dangling link, and fails with "File exists".
    if (exists(target))
        return Failure{shown(clean) + " already exists."};
    if (is_dir) {
        if (::mkdir(target.c_str(), 0777) != 0)
            return Failure{"Could not create folder: " + os_error_text(errno)};
    } else {
        // Created only where nothing is, so a file that appeared a moment ago is never replaced.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return Failure{"Could not create file: " + os_error_text(errno)};
        ::close(fd);
    }
    return path_to_text(target);
}

Outcome<std::string> rename_path(std::string_view path, std::string_view name) {
    auto valid = validate_entry_name(name);
    if (!valid)
        return Failure{valid.error()};
    std::string source(path);
    if (!exists(source))
        return Failure{shown(path) + " no longer exists."};
    auto split = split_path(path);
    if (!split)
        return Failure{"That item has no parent directory."};
    // Renames stay within the same parent, with the validated name in place of the last component.
    std::string target = join(split->parent, *valid);
    // Two spellings of the same path count as no change. For example, "dir//notes.txt" renamed to
    // "notes.txt" joins to "dir/notes.txt", which has the same components, so the original path is
    // returned and nothing is touched.
    if (components(target) == components(source))
        return path_to_text(path);
    if (exists(target))
        return Failure{shown(*valid) + " already exists."};
    // RENAME_NOREPLACE: an entry that appeared since the check is never overwritten.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        return Failure{"Could not rename: " + os_error_text(errno)};
    return path_to_text(target);
}

Outcome<std::string> duplicate_path(std::string_view path) {
    std::string source(path);
    if (!exists(source))
        return Failure{shown(path) + " no longer exists."};
    auto split = split_path(path);
    if (!split)
        return Failure{"That item has no parent directory."};
    // A name whose bytes lossy_utf8 would change is refused, as are the names "." and "..".
    if (split->name == "." || split->name == ".." || lossy_utf8(split->name) != split->name)
        return Failure{"That item has no name."};
    std::string candidate;
    // taken uses lstat, so a dangling link also occupies a slot. If names 1 through 999 are all
    // occupied, candidate stays empty.
    for (int number = 1; number <= 999; ++number) {
        std::string next = join(split->parent, copy_name(split->name, number));
        if (!taken(next)) {
            candidate = std::move(next);
            break;
        }
    }
    if (candidate.empty())
        return Failure{"Too many copies already exist."};
    struct stat info {};
    // The type comes from lstat, so a link, even one to a folder, is copied as a link.
    if (::lstat(source.c_str(), &info) != 0)
        return Failure{shown(path) + " no longer exists."};
    if (S_ISLNK(info.st_mode)) {
        if (int error = copy_link(source, candidate))
            return Failure{"Could not duplicate: " + os_error_text(error)};
    } else if (S_ISDIR(info.st_mode)) {
        if (auto failure = copy_tree(source, candidate))
            return Failure{*failure};
    } else if (!S_ISREG(info.st_mode)) {
        // Pipes, sockets and devices have no content to copy.
        return Failure{"Could not duplicate: " + shown(path) + " is not a regular file"};
    } else if (int error = copy_file(source, candidate)) {
        return Failure{"Could not duplicate: " + os_error_text(error)};
    }
    return path_to_text(candidate);
}

Outcome<std::nullptr_t> delete_path(std::string_view path) {
    std::string target(path);
    if (!exists(target))
        return Failure{shown(path) + " no longer exists."};
    auto split = split_path(path);
    // realpath resolves the path, so any spelling of the root is caught. "/." passes split_path
    // with the name "." but resolves to "/". "//" is already refused by split_path.
    char *real = ::realpath(target.c_str(), nullptr);
    bool is_root = real != nullptr && std::string_view(real) == "/";
    std::free(real);
    // "/", and spellings of it such as "/." or "//", are never removed.
    if (!split || is_root)
        return Failure{"Refusing to delete the filesystem root."};
    // Refuses a last component of "." or "..", which would name the parent folder or the folder
    // itself.
    if (split->name == "." || split->name == "..")
        return Failure{"That item has no name."};
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0)
        return Failure{shown(path) + " no longer exists."};
    // lstat, so only a real folder is removed as a tree. Everything else, including links to
    // folders, is unlinked on its own.
    if (S_ISDIR(info.st_mode)) {
        // A relative single-component path has an empty parent, so the current folder is opened
        // instead.
        std::string parent = split->parent.empty() ? "." : split->parent;
        int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent_fd < 0)
            return Failure{"Could not delete folder: " + os_error_text(errno)};
        int error = remove_tree_at(parent_fd, split->name.c_str());
        ::close(parent_fd);
        if (error != 0)
            return Failure{"Could not delete folder: " + os_error_text(error)};
    } else if (::unlink(target.c_str()) != 0) {
        // A link, also one to a folder, goes as a link.
        return Failure{"Could not delete file: " + os_error_text(errno)};
    }
    return nullptr;
}

} // namespace pendra::edit
