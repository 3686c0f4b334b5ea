/*
 * Reads a file into one string in 16 KiB chunks until read returns 0, keeping the errno of the
 * failing open or read.
 */
#include "core/whole_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pendra {

FileRead read_whole_file(const std::filesystem::path &file) {
    FileRead outcome;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        outcome.error = errno;
        return outcome;
    }
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            outcome.error = errno;
            // A read error drops what was read so far, so bytes are either the whole file or
            // empty.
            outcome.bytes.clear();
            break;
        }
        if (got == 0)
            break;
        outcome.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return outcome;
}

} // namespace pendra
