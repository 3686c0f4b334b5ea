#include "settings/settings_files.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pendra::settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoHome =
    "no home folder (HOME is unset and the user database has none)";

std::string os_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " +
           std::to_string(error_number) + ")";
}

// The whole file as bytes, or the errno of the failing call.
struct ReadOutcome {
    std::string bytes;
    int error = 0;
};

ReadOutcome read_bytes(const fs::path &file) {
    ReadOutcome outcome;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        outcome.error = errno;
        return outcome;
    }
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            outcome.error = errno;
            break;
        }
        if (got == 0) break;
        outcome.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return outcome;
}

Result<std::string> read_text(const fs::path &file) {
    auto outcome = read_bytes(file);
    if (outcome.error != 0) return make_error("Read error: " + os_error_text(outcome.error));
    if (!is_valid_utf8(outcome.bytes))
        return make_error("Read error: stream did not contain valid UTF-8");
    return std::move(outcome.bytes);
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

std::string local_timestamp() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return std::string(text, length);
}

// Renames a file the interface cannot load to a free name beside it.
Result<void> keep_aside(const fs::path &file) {
    std::string base = file.string() + std::string(kDamagedSuffix) + local_timestamp();
    fs::path aside = base;
    // Two damaged files within one second get numbered names rather than replacing each other.
    for (int n = 1; fs::exists(aside) || fs::is_symlink(aside); ++n)
        aside = base + "-" + std::to_string(n);
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        if (errno == ENOENT) return ok(); // gone meanwhile: nothing left to keep
        return make_error("Write error: could not keep the unreadable " + file.filename().string() +
                          " aside: " + os_error_text(errno));
    }
    return ok();
}

// Saves of several windows run on different workers; one at a time keeps the check for a
// damaged file and the rename that follows it together.
std::mutex &save_lock() {
    static std::mutex lock;
    return lock;
}

} // namespace

Result<fs::path> settings_file(const paths::Environment &env) {
    auto folder = paths::app_data_dir(env);
    if (!folder) return make_error("Config dir error: " + std::string(kNoHome));
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) return make_error("Create dir error: " + error.message());
    return *folder / kSettingsFileName;
}

Result<std::string> read_settings(const fs::path &file) { return read_text(file); }

bool is_loadable_document(std::string_view text) {
    // The interface reads the text with JSON.parse, which refuses a byte order mark; the
    // interface strips one first, so both sides agree that such a file is readable.
    auto document = nlohmann::ordered_json::parse(text, nullptr, false);
    return !document.is_discarded() && document.is_object();
}

Result<void> write_settings(const fs::path &link_or_file, std::string_view text) {
    std::lock_guard guard(save_lock());

    // A settings file that is a link (kept with the user's other dotfiles, say) stays a link:
    // the file it points to is the one replaced.
    fs::path file = link_or_file;
    std::error_code resolve_error;
    if (fs::is_symlink(link_or_file, resolve_error)) {
        auto target = fs::canonical(link_or_file, resolve_error);
        if (!resolve_error) file = target;
    }

    struct stat existing {};
    bool exists = ::lstat(file.c_str(), &existing) == 0;
    if (exists) {
        auto current = read_bytes(file);
        // An empty file holds nothing worth keeping.
        bool damaged = current.error != 0 ||
                       (!current.bytes.empty() &&
                        (!is_valid_utf8(current.bytes) || !is_loadable_document(current.bytes)));
        if (damaged) {
            if (auto kept = keep_aside(file); !kept) return kept;
            exists = false;
        }
    }

    fs::path temporary = file;
    temporary.replace_filename("." + file.filename().string() + "." + std::to_string(::getpid()) +
                               ".tmp");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return make_error("Write error: " + os_error_text(errno));

    auto fail = [&](int error_number) -> Result<void> {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return make_error("Write error: " + os_error_text(error_number));
    };
    // A replaced file keeps the permissions the user gave it, as an in-place write would.
    if (exists && S_ISREG(existing.st_mode) && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        return fail(errno);
    }
    if (!write_all(fd, text) || ::fsync(fd) != 0) return fail(errno);
    int closing = ::close(fd);
    fd = -1;
    if (closing != 0) return fail(errno);
    if (::rename(temporary.c_str(), file.c_str()) != 0) return fail(errno);

    // Make the rename itself durable. The new text is in place either way, so a failure here
    // is not reported as a failed save.
    int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return ok();
}

Result<std::optional<std::string>> read_config_file(const paths::Environment &env) {
    auto folder = paths::config_dir(env);
    if (!folder) return make_error("Home dir error: " + std::string(kNoHome));
    fs::path file = *folder / kConfigFileName;
    auto outcome = read_bytes(file);
    if (outcome.error == ENOENT) return std::optional<std::string>{};
    if (outcome.error != 0) return make_error("Read error: " + os_error_text(outcome.error));
    if (!is_valid_utf8(outcome.bytes))
        return make_error("Read error: stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(outcome.bytes));
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    // Well-formed sequences after the Unicode Standard, table 3-7: no overlong forms, no
    // surrogates, nothing above U+10FFFF.
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    auto continuation = [&](std::size_t at, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return at < n && byte(at) >= low && byte(at) <= high;
    };
    while (i < n) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            if (!continuation(i + 1)) return false;
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
            unsigned char high = lead == 0xED ? 0x9F : 0xBF;
            if (!continuation(i + 1, low, high) || !continuation(i + 2)) return false;
            i += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
            unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
            if (!continuation(i + 1, low, high) || !continuation(i + 2) || !continuation(i + 3))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace pendra::settings
