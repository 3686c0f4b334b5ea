/*
 * Removes the shell-integration folders in a base folder whose owning process is gone. A process
 * is identified by its pid plus the start time read from /proc/<pid>/stat.
 * owner_mark_of_this_process produces the text that owner_alive later checks, and
 * remove_stale_integration_folders reads each folder's mark and deletes the folder when that check
 * fails.
 */
#include "pty/integration_folders.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "pty/private_folder.hpp"

namespace pendra::pty {
namespace {

namespace fs = std::filesystem;

// Field 22 of /proc/<pid>/stat; empty when the process does not exist.
std::string start_time_of(long pid) {
    // Only the first line is read. A missing or unreadable stat file gives an empty string.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return {};
    // The command name (field 2) may hold blanks and parentheses: count from the last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Counting starts at 3 because the text after ')' begins with field 3. A line with fewer than
    // 22 fields yields an empty string.
    for (int index = 3; index <= 22 && (fields >> field); ++index) {
        if (index == 22)
            return field;
    }
    return {};
}

bool is_integration_folder_name(const std::string &name) {
    for (std::string_view shell : {"zsh", "bash", "fish"}) {
        std::string prefix = "pendra-" + std::string(shell) + "-";
        // The name must be the prefix plus exactly 36 characters. For example, "pendra-zsh-" has
        // 11, so the name needs 47; the 36 characters themselves are not checked.
        if (name.size() == prefix.size() + 36 && name.starts_with(prefix))
            return true;
    }
    return false;
}

} // namespace

std::string owner_mark_of_this_process() {
    long pid = static_cast<long>(::getpid());
    // If the stat file cannot be read, the mark is "<pid> \n". After trimming it has no blank, so
    // owner_alive never treats it as alive.
    return std::to_string(pid) + " " + start_time_of(pid) + "\n";
}

bool owner_alive(std::string_view mark) {
    // Trailing newlines and blanks are trimmed first, so "42 9876\n" compares "9876" with the
    // current start time.
    while (!mark.empty() && (mark.back() == '\n' || mark.back() == ' '))
        mark.remove_suffix(1);
    auto blank = mark.find(' ');
    if (blank == std::string_view::npos)
        return false;
    long pid = 0;
    auto [end, error] = std::from_chars(mark.data(), mark.data() + blank, pid);
    if (error != std::errc() || end != mark.data() + blank || pid <= 0)
        return false;
    // Only ESRCH rules the process out here. Any other failure, such as a permission error, still
    // goes on to the start-time comparison.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return false;
    std::string started = start_time_of(pid);
    return !started.empty() && started == mark.substr(blank + 1);
}

std::size_t remove_stale_integration_folders(const fs::path &base) {
    std::size_t removed = 0;
    std::error_code error;
    // An unreadable base, or an error partway through the scan, ends it with the count so far.
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const auto &entry = *it;
        std::error_code kind_error;
        // Symlinks are skipped even when they point to a directory, so a link is never taken for a
        // folder to remove.
        if (!entry.is_directory(kind_error) || entry.is_symlink(kind_error))
            continue;
        if (!is_integration_folder_name(entry.path().filename().string()))
            continue;
        // Read without following a link put in the mark's place.
        int fd = ::open((entry.path() / kOwnerMarkFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[64];
        // A single read of up to 64 bytes is made. An empty file is skipped, like a missing mark.
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (got <= 0)
            continue;
        if (owner_alive(std::string_view(buffer, static_cast<std::size_t>(got))))
            continue;
        remove_folder_tree(entry.path());
        ++removed;
    }
    return removed;
}

} // namespace pendra::pty
