#include "settings/settings_files.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <set>
#include <vector>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/os_error.hpp"
#include "core/private_folders.hpp"
#include "core/whole_file.hpp"
#include "core/utf8.hpp"

namespace pendra::settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoHome =
    "no home folder (HOME is unset and the user database has none)";

Result<std::string> read_text(const fs::path &file) {
    auto outcome = read_whole_file(file);
    if (outcome.error != 0) return make_error("Read error: " + os_error_text(outcome.error));
    if (!utf8::is_valid(outcome.bytes))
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

// The damaged copies beside a settings file, oldest first: by the time stamp in the name,
// then by the number a second copy within the same second gets.
std::vector<fs::path> damaged_copies(const fs::path &file) {
    const std::string prefix = file.filename().string() + std::string(kDamagedSuffix);
    struct Copy {
        std::string stamp;
        unsigned long number = 0;
        fs::path path;
    };
    std::vector<Copy> copies;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(file.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        std::string rest = name.substr(prefix.size());
        // "<yyyymmdd>-<hhmmss>" and, for a second copy in the same second, "-<n>".
        Copy copy{rest.substr(0, 15), 0, entry.path()};
        if (rest.size() > 16 && rest[15] == '-') copy.number = std::strtoul(rest.c_str() + 16, nullptr, 10);
        copies.push_back(std::move(copy));
    }
    std::sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
    });
    std::vector<fs::path> paths;
    for (auto &copy : copies) paths.push_back(std::move(copy.path));
    return paths;
}

// Keeps the newest kDamagedCopiesKept copies: every unparsable save used to add one more.
void prune_damaged_copies(const fs::path &file) {
    auto copies = damaged_copies(file);
    if (copies.size() <= kDamagedCopiesKept) return;
    for (std::size_t i = 0; i + kDamagedCopiesKept < copies.size(); ++i) {
        std::error_code ignored;
        fs::remove(copies[i], ignored);
    }
}

// A temporary sibling ".settings.json.<pid>.tmp" left by a save that never finished (the
// process was killed between the write and the rename) holds nothing anyone will read.
// One whose process still runs belongs to a save in progress and is left alone.
void remove_stale_save_files(const fs::path &folder) {
    const std::string prefix = "." + std::string(kSettingsFileName) + ".";
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        pid_t pid = static_cast<pid_t>(std::stol(digits));
        bool ours_or_gone = pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
        if (!ours_or_gone) continue;
        std::error_code ignored;
        fs::remove(entry.path(), ignored);
    }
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
    prune_damaged_copies(file);
    return ok();
}

// Saves of several windows run on different workers; one at a time keeps the check for a
// damaged file and the rename that follows it together.
std::mutex &save_lock() {
    static std::mutex lock;
    return lock;
}

} // namespace

void tidy_settings_folder(const fs::path &folder) {
    std::lock_guard guard(save_lock());
    remove_stale_save_files(folder);
    // The document can hold the AI key (when sealed storage is off): only its owner reads it,
    // also when it was made before saves set the mode.
    fs::path file = folder / kSettingsFileName;
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && (existing.st_mode & 07777) != kSettingsMode) {
        ::chmod(file.c_str(), kSettingsMode);
    }
}

Result<fs::path> settings_file(const paths::Environment &env) {
    auto folder = paths::app_data_dir(env);
    if (!folder) return make_error("Config dir error: " + std::string(kNoHome));
    if (int error = make_private_folders(*folder)) return make_error("Create dir error: " + std::generic_category().message(error));
    // Once per folder and process: the first command that reads or writes the settings
    // comes at start, when the interface loads them.
    static std::mutex tidied_lock;
    static std::set<fs::path> tidied;
    bool first = false;
    {
        std::lock_guard guard(tidied_lock);
        first = tidied.insert(*folder).second;
    }
    if (first) tidy_settings_folder(*folder);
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
    if (::lstat(file.c_str(), &existing) == 0) {
        auto current = read_whole_file(file);
        // An empty file holds nothing worth keeping.
        bool damaged = current.error != 0 ||
                       (!current.bytes.empty() &&
                        (!utf8::is_valid(current.bytes) || !is_loadable_document(current.bytes)));
        if (damaged) {
            if (auto kept = keep_aside(file); !kept) return kept;
        }
    }

    fs::path temporary = file;
    temporary.replace_filename("." + file.filename().string() + "." + std::to_string(::getpid()) +
                               ".tmp");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kSettingsMode);
    if (fd < 0) return make_error("Write error: " + os_error_text(errno));

    auto fail = [&](int error_number) -> Result<void> {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return make_error("Write error: " + os_error_text(error_number));
    };
    // Owner only, whatever the umask or the mode of the file replaced: the document can hold
    // the AI key.
    if (::fchmod(fd, kSettingsMode) != 0) return fail(errno);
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
    auto outcome = read_whole_file(file);
    if (outcome.error == ENOENT) return std::optional<std::string>{};
    if (outcome.error != 0) return make_error("Read error: " + os_error_text(outcome.error));
    if (!utf8::is_valid(outcome.bytes))
        return make_error("Read error: stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(outcome.bytes));
}

} // namespace pendra::settings
