/*
 * Replaces the installed executable with the entry named executable_name from a gzip-compressed
 * tar held in memory. Each entry header passes the path check in safe_entry_path and the type
 * rules before it is skipped or used. Only the matching regular file is unpacked, into a mkdtemp
 * folder beside the target. FolderRemover and FdCloser release that folder and the output
 * descriptor on every early return. The staged file then gets the target's permissions, is flushed
 * and is renamed over the target, and the folder is flushed so the rename itself is recorded.
 */
#include "updater/archive_install.hpp"

#include "core/os_error.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace pendra::updater {
namespace {

namespace fs = std::filesystem;

// The largest executable an archive may unpack to; more is a broken or hostile archive.
constexpr std::int64_t kMaxExecutableBytes = 1LL << 30;

// Gives the text for an errno value, used in the error messages below.
std::string os_error(int error) { return os_error_text(error); }

// Closes the descriptor when the scope ends unless it is -1. install_executable sets fd back to -1
// after closing it itself, so the close is not repeated.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Removes the private folder and whatever is left in it.
struct FolderRemover {
    fs::path folder;
    // Errors are ignored, so cleaning up can never turn an install's result into a failure.
    ~FolderRemover() {
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
};

// The entry's path with leading "./" steps removed, or nothing when it may not be unpacked.
std::optional<std::string> safe_entry_path(std::string_view path) {
    // An empty path and an absolute path are both refused outright.
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    std::string out;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view step = path.substr(0, slash);
        // The path is split at each '/', so "./bin//pendra" is read as ".", "bin", "" and "pendra"
        // and becomes "bin/pendra".
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        // A ".." anywhere refuses the whole path, even one such as "a/../b" that would end inside
        // the folder.
        if (step == "..")
            return std::nullopt;
        // Empty and "." steps add nothing, so "./" yields an empty string (a value, not nothing)
        // and a folder entry for the archive root passes.
        if (step.empty() || step == ".")
            continue;
        if (!out.empty())
            out.push_back('/');
        out.append(step);
    }
    return out;
}

Result<void> write_all(int fd, const void *data, std::size_t size) {
    const char *at = static_cast<const char *>(data);
    // write may store fewer bytes than asked, so the loop continues from where it stopped; an
    // interrupted call is retried; a size of 0 returns at once.
    while (size > 0) {
        ssize_t written = ::write(fd, at, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return make_error("write: " + os_error(errno));
        }
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return ok();
}

} // namespace

Result<void> install_executable(std::span<const std::uint8_t> archive, const fs::path &target,
                                std::string_view executable_name) {
    // A bare file name has no parent, so the current folder is used. Staging beside the target
    // keeps the final rename on one filesystem, since rename across filesystems fails.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string scratch_template = (folder / ".pendra-update-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder accessible
    // only to its owner.
    if (::mkdtemp(scratch_template.data()) == nullptr)
        return make_error("cannot write to " + folder.string() + ": " + os_error(errno));
    // Declared before out, so the output descriptor is closed before the folder is removed.
    FolderRemover remover{scratch_template};
    const fs::path staged = fs::path(scratch_template) / std::string(executable_name);

    std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                         archive_read_free);
    if (!reader)
        return make_error("archive: out of memory");
    // Only the gzip filter and the tar format are enabled; other archive kinds fail at open or at
    // the first header.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK)
        return make_error(std::string("archive: ") + archive_error_string(reader.get()));

    bool found = false;
    FdCloser out;
    struct archive_entry *entry = nullptr;
    while (true) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A warning still yields a usable header; any other status ends the install.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return make_error(std::string("archive: ") + archive_error_string(reader.get()));
        const char *raw_path = archive_entry_pathname(entry);
        std::string shown = raw_path ? raw_path : "";
        auto path = safe_entry_path(shown);
        if (!path)
            return make_error("archive: refused entry '" + shown + "': it leaves the folder");
        auto type = archive_entry_filetype(entry);
        // Every entry, skipped ones included, must be a plain file or folder with no hard-link
        // target, so one link anywhere refuses the release before the target is touched.
        if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR))
            return make_error("archive: refused entry '" + shown +
                              "': only files and folders are allowed");
        // Folders and other files are never created on disk; only the executable's data is read.
        if (type != AE_IFREG || *path != executable_name)
            continue;
        // A second entry with the same path is refused instead of overwriting the first.
        if (found)
            return make_error("archive: '" + std::string(executable_name) + "' is there twice");
        // The header's size is checked first; the running total below checks what is actually
        // read, in case the header understates it.
        if (archive_entry_size(entry) > kMaxExecutableBytes)
            return make_error("archive: '" + std::string(executable_name) + "' is too large");
        found = true;
        // O_EXCL and O_NOFOLLOW make open fail if anything, a link included, already sits at the
        // staged path. Mode 0700 holds until fchmod sets the final mode.
        out.fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (out.fd < 0)
            return make_error("cannot write to " + folder.string() + ": " + os_error(errno));
        const void *block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        std::int64_t total = 0;
        while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
               ARCHIVE_OK) {
            total += static_cast<std::int64_t>(size);
            if (total > kMaxExecutableBytes)
                return make_error("archive: '" + std::string(executable_name) + "' is too large");
            // Each block carries its own offset, so seeking before writing places every block
            // correctly even when the data has gaps.
            if (::lseek(out.fd, offset, SEEK_SET) < 0)
                return make_error("seek: " + os_error(errno));
            if (auto written = write_all(out.fd, block, size); !written)
                return written;
        }
        // The data loop ends with ARCHIVE_EOF at the end of this entry; any other status is a read
        // error.
        if (status != ARCHIVE_EOF)
            return make_error(std::string("archive: ") + archive_error_string(reader.get()));
    }
    if (!found)
        return make_error("archive: no '" + std::string(executable_name) + "' in the release");

    struct stat staged_info {};
    // found guarantees out.fd is open here; a size of 0 means the entry carried no data.
    if (::fstat(out.fd, &staged_info) != 0 || staged_info.st_size == 0)
        return make_error("archive: '" + std::string(executable_name) + "' is empty");
    // The new file keeps the installed file's permissions (at least executable by its owner).
    struct stat target_info {};
    // Example: an installed 0750 stays 0750, and an installed 0644 becomes 0744 once S_IXUSR is
    // added; with no installed file the new one gets 0755.
    mode_t mode = ::stat(target.c_str(), &target_info) == 0 ? (target_info.st_mode & 07777) : 0755;
    if (::fchmod(out.fd, mode | S_IXUSR) != 0)
        return make_error("chmod: " + os_error(errno));
    // Flushing before the rename means that after a crash the target name holds either the old
    // file or the complete new one.
    if (::fsync(out.fd) != 0)
        return make_error("flush: " + os_error(errno));
    ::close(std::exchange(out.fd, -1));
    // This moves the staged file out of the scratch folder, so FolderRemover is left to remove an
    // empty folder.
    if (::rename(staged.c_str(), target.c_str()) != 0)
        return make_error("cannot replace " + target.string() + ": " + os_error(errno));
    // Flushing the folder records the rename itself. A failure to open or flush it is not
    // reported, because the new file is already in place.
    FdCloser directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd >= 0)
        ::fsync(directory.fd);
    return ok();
}

} // namespace pendra::updater
