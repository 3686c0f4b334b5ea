// Puts a new executable in place of the installed one. The release archive (a .tar.gz) is
// read entry by entry: an absolute path, a ".." step, a link or any entry that is neither a
// regular file nor a folder refuses the whole archive before anything is replaced. The
// executable is written into a private folder beside the target, flushed, and renamed over the
// target in one step, so the installed file is always either the old or the new one; a running
// program keeps running from the file it was started from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace pendra::updater {

inline constexpr std::string_view kExecutableName = "pendra";

Result<void> install_executable(std::span<const std::uint8_t> archive,
                                const std::filesystem::path &target,
                                std::string_view executable_name = kExecutableName);

} // namespace pendra::updater
