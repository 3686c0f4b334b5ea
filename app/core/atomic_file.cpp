#include "core/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.hpp"

namespace pendra {

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

int open_exclusive(const std::filesystem::path& file) {
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

} // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    // Exclusive creation: the file is new and ours, never a link planted to redirect the key.
    int fd = open_exclusive(temporary);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by a write that was cut off; its bytes are of no use.
        ::unlink(temporary.c_str());
        fd = open_exclusive(temporary);
    }
    if (fd < 0) return make_error(os_error_text(errno));

    auto fail = [&](int error_number) -> Result<void> {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return make_error(os_error_text(error_number));
    };
    // The umask may only take bits away; owner read and write are what the file needs.
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    if (!write_all(fd, bytes)) return fail(errno);
    int flushed;
    do {
        flushed = ::fsync(fd);
    } while (flushed != 0 && errno == EINTR);
    if (flushed != 0) return fail(errno);
    int closing = ::close(fd);
    fd = -1;
    if (closing != 0) return fail(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);

    // Make the rename itself durable; the new bytes are in place either way.
    int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return ok();
}

} // namespace pendra
