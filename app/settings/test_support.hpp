// Helpers of the settings tests: a temporary folder removed afterwards, whole files as bytes,
// an environment whose variables are given, and the names in a folder.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/paths.hpp"

namespace pendra::settings::testing {

namespace fs = std::filesystem;

// Owns a fresh folder under the system temp folder: mkdtemp fills in the XXXXXX in place and
// creates the folder with owner-only access. The destructor removes the whole tree and ignores
// errors. Copying is deleted so only one object ever removes the folder.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pendra-settings-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
};

// Reads the whole file in binary mode, so line endings arrive untranslated. A missing or
// unreadable file yields an empty string.
inline std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Masks with 07777 to keep the permission, setuid, setgid and sticky bits and drop the file-type
// bits; a folder made 0700 gives 0700. If stat fails, info stays zeroed and the result is 0.
inline unsigned mode_of(const fs::path &path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Sorts the names because directory_iterator yields them in no fixed order, so a test can compare
// against a literal list.
inline std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Both lambdas capture copies, so the environment outlives the caller's map. Names absent from
// vars read as nullopt, and the password-database home is returned as given, absent by default.
inline paths::Environment environment(std::map<std::string, std::string> vars,
                                      std::optional<std::string> password_home = {}) {
    return paths::Environment{
        [vars](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string(name));
            if (it == vars.end()) return std::nullopt;
            return it->second;
        },
        [password_home] { return password_home; },
    };
}

} // namespace pendra::settings::testing
