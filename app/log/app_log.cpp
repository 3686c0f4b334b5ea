#include "log/app_log.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/fatal.hpp"
#include "core/os_error.hpp"
#include "core/paths.hpp"
#include "core/private_folders.hpp"
#include "core/utf8.hpp"

namespace pendra::app_log {
namespace fs = std::filesystem;
namespace {

constexpr int kStderr = 2;

bool source_byte(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

Error system_error(int error_number) { return make_error(os_error_text(error_number)); }

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(-1); }

    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the outcome.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 || errno == EINTR; // after EINTR the descriptor is gone too
    }

  private:
    int fd_;
};

int open_for_append(const fs::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The rotated generation: the same folder, the file's name with ".1" appended. The name is
// kept as the bytes it is, so the rotated file sits beside the log whatever its encoding.
fs::path rotated_path(const fs::path& path) {
    fs::path name = path.filename();
    if (name.empty()) name = std::string(paths::kLogFileName);
    return path.parent_path() / (name.native() + ".1");
}

} // namespace

bool valid_level(std::string_view level) noexcept {
    for (auto known : kLevels) {
        if (level == known) return true;
    }
    return false;
}

bool valid_source(std::string_view source) noexcept {
    if (source.empty() || source.size() > kMaxSourceBytes) return false;
    for (char c : source) {
        if (!source_byte(c)) return false;
    }
    return true;
}

std::size_t clean_message(std::string_view message, char* out) noexcept {
    std::size_t size = 0;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < message.size() && characters < kMaxMessageChars; ++characters) {
        utf8::Step step = utf8::decode(message, at);
        if (!step.valid) {
            std::memcpy(out + size, utf8::kReplacementBytes.data(), utf8::kReplacementBytes.size());
            size += utf8::kReplacementBytes.size();
        } else if (is_control(step.code_point)) {
            out[size++] = ' ';
        } else {
            std::memcpy(out + size, message.data() + at, step.length);
            size += step.length;
        }
        at += step.length;
    }
    return size;
}

std::string clean_message(std::string_view message) {
    std::string cleaned(std::min(kMaxCleanedBytes, message.size() * 3), '\0');
    cleaned.resize(clean_message(message, cleaned.data()));
    return cleaned;
}

std::uint64_t now_millis() noexcept {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

Result<std::string> format_line(std::string_view level, std::string_view source,
                                std::string_view message, std::uint64_t millis) {
    if (!valid_level(level)) return make_error(std::string(kInvalidLevel));
    if (!valid_source(source)) return make_error(std::string(kInvalidSource));
    std::string line = std::to_string(millis);
    line.reserve(line.size() + level.size() + source.size() + message.size() + 4);
    line.append(" ").append(level).append(" ").append(source).append(" ");
    line.append(clean_message(message));
    line.push_back('\n');
    return line;
}

std::mutex& lock_of(const state::AppLog& log) noexcept {
    static std::mutex fallback;
    return log.lock ? *log.lock : fallback;
}

Result<void> write_log_line(const state::AppLog& log, std::string_view level,
                            std::string_view source, std::string_view message) {
    auto line = format_line(level, source, message, now_millis());
    if (!line) return std::move(line).take_error();
    // A failed mirror changes nothing for the file: standard error may be closed.
    if (level != "info") fatal::write_all(kStderr, *line);
    if (!log.path) return make_error(std::string(kNoLogPath));
    std::lock_guard guard(lock_of(log));
    return append_line(*log.path, *line);
}

Result<void> append_line(const fs::path& path, std::string_view line) {
    // The folder is made only when the open finds it missing: most writes find it in place.
    int fd = open_for_append(path);
    if (fd < 0 && errno == ENOENT && !path.parent_path().empty()) {
        if (int error = make_private_folders(path.parent_path()))
            return make_error(os_error_text(error));
        fd = open_for_append(path);
    }
    if (fd < 0) return system_error(errno);
    FileDescriptor file(fd);

    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return system_error(errno);
    if (static_cast<std::uint64_t>(info.st_size) >= kRotateBytes) {
        // Nothing has been written yet, so a failed move leaves both files as they were.
        file.reset(-1);
        fs::path rotated = rotated_path(path);
        if (::unlink(rotated.c_str()) != 0 && errno != ENOENT) return system_error(errno);
        if (::rename(path.c_str(), rotated.c_str()) != 0) return system_error(errno);
        file.reset(open_for_append(path));
        if (file.get() < 0) return system_error(errno);
        if (::fstat(file.get(), &info) != 0) return system_error(errno);
    }
    if ((info.st_mode & 07777) != kFileMode && ::fchmod(file.get(), kFileMode) != 0) {
        return system_error(errno);
    }
    // One write for the line and its line feed: with O_APPEND the kernel places it whole at
    // the end, so lines of writers in other processes never interleave.
    if (!fatal::write_all(file.get(), line)) return system_error(errno);
    while (::fsync(file.get()) != 0) {
        if (errno != EINTR) return system_error(errno);
    }
    if (!file.close()) return system_error(errno);
    return ok();
}

std::optional<std::string> log_path_text(const state::AppLog& log) {
    if (!log.path) return std::nullopt;
    return utf8::decode_lossy(log.path->native());
}

Result<std::string> read_log_tail(const state::AppLog& log) {
    if (!log.path) return std::string();
    int fd;
    do {
        fd = ::open(log.path->c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return system_error(errno);
    }
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return system_error(errno);
    // Only the end is read; the file may grow meanwhile, so read on to its end and keep the
    // last kTailBytes of what arrived.
    auto size = static_cast<std::uint64_t>(info.st_size);
    off_t start = size > kTailBytes ? static_cast<off_t>(size - kTailBytes) : 0;
    if (::lseek(fd, start, SEEK_SET) < 0) return system_error(errno);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > kTailBytes) bytes.erase(0, bytes.size() - kTailBytes);
    return utf8::decode_lossy(bytes);
}

} // namespace pendra::app_log
