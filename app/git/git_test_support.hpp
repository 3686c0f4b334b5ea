// Temporary folders and scripted repositories for the git tests, which run real git.
#pragma once

#include <filesystem>
#include <string>

namespace pendra::git::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string str() const { return path.string(); }
};

// Runs script with /bin/sh in dir; a failing script fails the test. Returns standard output.
std::string sh(const fs::path &dir, const std::string &script);
// Same, returning the exit status instead of insisting on success.
int sh_status(const fs::path &dir, const std::string &script);
std::string read_file(const fs::path &file);
void write_file(const fs::path &file, const std::string &text);

// A repository on branch main with one commit holding file.txt "base\n".
void make_repo(const fs::path &dir);
// The full id of a revision, trimmed.
std::string rev(const fs::path &dir, const std::string &revision);

} // namespace pendra::git::testing
