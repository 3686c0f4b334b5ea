// The project memory file, ~/.config/pendra/projects.json: the page's document of the
// repositories the user worked in and what the MCP servers said about them, sealed by the page
// when the data key is available. The native side only stores the text it is given (bounded)
// and hands it back; the page owns the content.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/paths.hpp"
#include "core/result.hpp"
#include "ipc/command_table.hpp"

namespace pendra::project_cache {

// Far above 40 projects of 10 lookups of 400 tokens each, sealed and base64-encoded; small
// enough that a page cannot fill the disk through this command.
inline constexpr std::size_t kMaxContentsBytes = 4 * 1024 * 1024;

// HOME/.config/pendra/projects.json, else USERPROFILE/...; "Could not resolve the home
// directory".
Result<std::filesystem::path> project_cache_path(const paths::Environment &env);

// The file's text; none when there is no file.
Result<std::optional<std::string>> read_project_cache(const paths::Environment &env);
// Replaces the file (0600) through a temporary sibling and a rename, so a failed write leaves
// the old file whole.
Result<void> write_project_cache(const paths::Environment &env, const std::string &contents);
// Removes the file; a missing file is no failure.
Result<void> clear_project_cache(const paths::Environment &env);

ipc::CommandRow project_cache_read_row();
ipc::CommandRow project_cache_write_row();
ipc::CommandRow project_cache_clear_row();

} // namespace pendra::project_cache
