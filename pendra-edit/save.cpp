#include "save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "os_error.hpp"

namespace pendra::edit {

namespace {

// The text is written through a buffer of this size.
constexpr std::size_t kWriteBuffer = 8192;
// The longest file name the file systems in use take (NAME_MAX).
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kTempPrefix = ".";
constexpr std::string_view kTempSuffix = ".pendra-save.XXXXXX";

// Two documents of one file saved at the same moment must not both pass the change check and
// then both rename: the check and the rename run under one lock per target file.
class TargetLocks {
  public:
    std::shared_ptr<std::mutex> for_target(const std::string &target) {
        std::lock_guard guard(lock_);
        // Entries whose saves are over are dropped as new ones come.
        for (auto it = locks_.begin(); it != locks_.end();)
            it = it->second.expired() ? locks_.erase(it) : std::next(it);
        auto &slot = locks_[target];
        auto held = slot.lock();
        if (!held) {
            held = std::make_shared<std::mutex>();
            slot = held;
        }
        return held;
    }

  private:
    std::mutex lock_;
    std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

TargetLocks &target_locks() {
    static TargetLocks locks;
    return locks;
}

// One spelling per file: the folder resolved, so "./a" and "/abs/a" share a lock.
std::string lock_key(const std::string &folder, const std::string &name) {
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) != nullptr)
        return std::string(resolved) + "/" + name;
    return folder + "/" + name;
}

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

// The temporary sibling's name: the file's name shortened as needed so that the whole name
// still fits a folder entry, however long the file's own name is.
std::string temp_name(const std::string &name) {
    const std::size_t room = kMaxNameBytes - kTempPrefix.size() - kTempSuffix.size();
    return std::string(kTempPrefix) + name.substr(0, room) + std::string(kTempSuffix);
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

    const std::string target = save_target(doc.path);
    const std::string folder = folder_of(target);
    const auto target_lock = target_locks().for_target(lock_key(folder, name_of(target)));
    std::lock_guard saving(*target_lock);
    if (!overwrite && changed_on_disk(doc)) {
        return Failure{doc.path +
                       " changed on disk since it was opened. Reopen it to see the new version."};
    }

    // mkstemp makes the file exclusively (never reusing or following an existing name) with
    // mode 0600, so nobody else can read the text before it gets the target's bits.
    std::string temp = folder + "/" + temp_name(name_of(target));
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
    doc.disk_identity = file_identity(doc.path);
    doc.dirty = false;
    return document_info(doc);
}

} // namespace pendra::edit
