// A temporary folder for a test, removed with everything in it at the end.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace pendra::edit::testing {

struct TestFolder {
    std::filesystem::path path;
    TestFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pendra-edit-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX inside the buffer itself and creates the folder
        // with mode 0700, so the string's own writable data is passed in.
        path = ::mkdtemp(pattern.data());
    }
    ~TestFolder() {
        std::error_code ignored;
        // The owner gets full access back first, so a test that took read, write or search rights
        // off the folder cannot stop remove_all from emptying it. Errors go into `ignored` instead
        // of being thrown from the destructor.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string &name, const std::string &bytes) const {
        const auto p = path / name;
        // An output stream opened this way truncates, so a file written twice holds only the last
        // bytes.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    static void write(const std::string &path, const std::string &bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string at(const std::string &name) const { return (path / name).string(); }
};

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline unsigned mode_of(const std::string &path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask keeps the permission and setuid, setgid and sticky bits and drops the file type, so
    // a regular file with mode 0100644 gives 0644.
    return st.st_mode & 07777;
}

} // namespace pendra::edit::testing
