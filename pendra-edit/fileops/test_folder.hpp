// A temporary folder per test, removed afterwards, with small helpers to lay out files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pendra::edit::testing {

class TempFolder {
  public:
    // mkdtemp fills in the XXXXXX in place and creates a new folder with that unique name.
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pendra-fileops-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        // Owner permissions are restored first so that remove_all can enter folders a test made
        // unreadable. Errors go to an error_code, so the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path &path() const { return path_; }
    std::string operator/(const std::string &relative) const { return (path_ / relative).string(); }

    // Creates any missing parent folders; with the default text the file is left empty.
    void write(const std::string &relative, const std::string &text = "") const {
        auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    void folder(const std::string &relative) const {
        std::filesystem::create_directories(path_ / relative);
    }
    std::string read(const std::string &relative) const {
        std::ifstream in(path_ / relative);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

  private:
    std::filesystem::path path_;
};

} // namespace pendra::edit::testing
