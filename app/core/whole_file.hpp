// Reading a whole file with the operating system's error kept as a number, so callers can tell
// "not there" (ENOENT) from every other failure.
#pragma once

#include <filesystem>
#include <string>

namespace pendra {

struct FileRead {
    std::string bytes; // empty when reading failed
    int error = 0;     // the errno of the failing call, 0 on success
};

FileRead read_whole_file(const std::filesystem::path &file);

} // namespace pendra
