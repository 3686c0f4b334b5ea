// Ownership of the shell-integration folders ("pendra-<shell>-<session id>" in the private
// base folder). close_pty and the exit remove a session's folder; a crash or a kill -9 cannot,
// so each folder carries a mark naming the application process that made it, and start-up
// removes the folders whose owner is gone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pendra::pty {

// The file in each integration folder that names its owner.
inline constexpr std::string_view kOwnerMarkFile = ".pendra-owner";

// "<pid> <start time>": the start time (in clock ticks since boot, from /proc) tells a process
// apart from a later one that got the same id.
std::string owner_mark_of_this_process();

// Whether the process a mark names is still running (the same process, not a reuse of its id).
// A mark that does not parse names no living process.
bool owner_alive(std::string_view mark);

// Removes every integration folder in `base` whose owner mark names a process that is gone.
// Folders without a mark (made by an older version, or being written right now) are left
// alone. Returns how many were removed.
std::size_t remove_stale_integration_folders(const std::filesystem::path &base);

} // namespace pendra::pty
