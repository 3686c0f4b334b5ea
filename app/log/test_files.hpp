// Small file helpers shared by the log tests: a temporary folder removed afterwards, and whole
// files read and written as bytes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace pendra::app_log::testing {

namespace fs = std::filesystem;

// mkdtemp replaces the six X characters in place and creates the folder. That is why it is handed
// the string's writable buffer.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pendra-log-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    // Removal errors are ignored, so a destructor never throws.
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Copying is forbidden: two copies would both remove the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// A file that cannot be opened reads as an empty string, because the stream yields no characters.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Creates any missing parent folders first, so tests can write into nested log paths.
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    // getline drops each '\n'. A final line without a newline is still kept, and an empty or
    // missing file gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Keeps the permission bits along with the setuid, setgid and sticky bits. If stat fails, the
// zeroed struct gives 0.
inline unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A line without its time: "<level> <source> <message>".
inline std::string without_time(const std::string& line) {
    // The time stamp is everything before the first blank. A line without a blank comes back
    // unchanged.
    auto blank = line.find(' ');
    return blank == std::string::npos ? line : line.substr(blank + 1);
}

} // namespace pendra::app_log::testing
