// Session files (shell-integration scripts, pasted images) live in a folder only this user can
// enter: the system's temporary folder is shared by every user, and a folder or file that
// another user made or linked there first must never be used.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pendra::pty {

// The per-user base folder: "pendra" in $XDG_RUNTIME_DIR when that is an absolute path to a
// private folder of this user, else "pendra-<uid>" in $TMPDIR (when absolute) or /tmp. It is
// created with mode 0700; an existing one is used only when it is a real folder (not a
// symbolic link) owned by this user that no one else may enter.
Result<std::filesystem::path> private_base_folder(const std::optional<std::string> &runtime_dir,
                                                  const std::optional<std::string> &temp_dir);

// Creates the folder `name` inside `parent` with mode 0700, or accepts an existing one under
// the same conditions as the base folder.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path &parent,
                                                  std::string_view name);

// Writes a file of mode 0600 inside a private folder. The file is created exclusively and
// never through a symbolic link; whatever is found under the name (a file, a link) is removed
// first, without following it.
Result<void> write_private_file(const std::filesystem::path &folder, std::string_view name,
                                std::string_view content);

// Removes a folder and everything in it, ignoring errors; symbolic links inside it, or in its
// place, are removed as links and never followed.
void remove_folder_tree(const std::filesystem::path &folder);

} // namespace pendra::pty
