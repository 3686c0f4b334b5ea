/*
 * Makes each missing component of the path with mode 0700, then opens the last folder and narrows
 * it to 0700 when this user owns it and any group or other bit is set.
 */
#include "core/private_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pendra {

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

} // namespace

int make_private_folders(const std::filesystem::path &folder) {
    if (folder.empty())
        return ENOENT;
    // Each missing folder on the way down is made private as it is made.
    std::filesystem::path at;
    for (const auto &part : folder) {
        at /= part;
        // EEXIST is accepted even for a file; the next component below it then fails with ENOTDIR.
        if (::mkdir(at.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
            return errno;
    }
    // O_DIRECTORY turns a file at the end into ENOTDIR.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 &&
               ::fchmod(fd, kPrivateFolderMode) != 0) {
        error = errno;
    }
    ::close(fd);
    return error;
}

} // namespace pendra
