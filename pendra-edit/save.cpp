#include "save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "os_error.hpp"

namespace pendra::edit {

namespace {

// The text is written through a buffer of this size.
constexpr std::size_t kWriteBuffer = 8192;

// The file a save writes: the path itself, or for a symbolic link the file it points to, so
// the link stays a link. A dangling link resolves to where it points.
std::string save_target(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    // A dangling link: follow it one step by hand.
    char link[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 0)
        return path;
    std::string target(link, static_cast<std::size_t>(n));
    if (target.front() == '/')
        return target;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
}

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return "untitled";
    return name;
}

// The process's file-creation mask, read without changing it (other threads create files).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

struct Writer {
    int fd;
    std::string buffer;
    int error = 0;

    void flush() {
        std::size_t at = 0;
        while (error == 0 && at < buffer.size()) {
            const ssize_t n = ::write(fd, buffer.data() + at, buffer.size() - at);
            if (n < 0) {
                if (errno != EINTR)
                    error = errno;
                continue;
            }
            at += static_cast<std::size_t>(n);
        }
        buffer.clear();
    }
    void put(std::string_view bytes) {
        while (!bytes.empty() && error == 0) {
            const std::size_t room = kWriteBuffer - buffer.size();
            buffer.append(bytes.substr(0, room));
            bytes.remove_prefix(std::min(room, bytes.size()));
            if (buffer.size() == kWriteBuffer)
                flush();
        }
    }
};

} // namespace

Outcome<DocumentInfo> save_document(Document &doc, bool overwrite) {
    if (doc.read_only)
        return Failure{doc.path + " is read-only"};
    if (!overwrite) {
        const auto now = file_mtime_ms(doc.path);
        if (doc.disk_mtime_ms && now && *now > *doc.disk_mtime_ms) {
            return Failure{
                doc.path +
                " changed on disk since it was opened. Reopen it to see the new version."};
        }
    }

    const std::string target = save_target(doc.path);
    const std::string folder = folder_of(target);
    // mkstemp makes the file exclusively (never reusing or following an existing name) with
    // mode 0600, so nobody else can read the text before it gets the target's bits.
    std::string temp = folder + "/." + name_of(target) + ".pendra-save.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Failure{"Could not write: " + os_error_text(errno)};
    auto fail = [&](const std::string &message) {
        ::unlink(temp.c_str());
        return Failure{message};
    };

    Writer writer{fd, {}, 0};
    writer.buffer.reserve(kWriteBuffer);
    doc.text.for_each_piece(0, [&](std::string_view piece) {
        if (!doc.crlf) {
            writer.put(piece);
            return writer.error == 0;
        }
        std::size_t from = 0;
        for (std::size_t lf = piece.find('\n'); lf != std::string_view::npos;
             lf = piece.find('\n', from)) {
            writer.put(piece.substr(from, lf - from));
            writer.put("\r\n");
            from = lf + 1;
        }
        writer.put(piece.substr(from));
        return writer.error == 0;
    });
    writer.flush();
    int error = writer.error;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    struct stat st {};
    const bool target_exists = ::stat(target.c_str(), &st) == 0;
    const mode_t mode = target_exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
    // Carrying the bits over is best effort, as it would be for a newly created file.
    if (error == 0)
        (void)::fchmod(fd, mode);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return fail("Could not write: " + os_error_text(error));

    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail("Could not save " + doc.path + ": " + os_error_text(errno));
    }
    // Flush the folder so the new name is on the device, not only the new bytes.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }

    doc.disk_mtime_ms = file_mtime_ms(doc.path);
    doc.dirty = false;
    return document_info(doc);
}

} // namespace pendra::edit
