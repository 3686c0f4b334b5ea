// The diff of an untracked file against nothing, written here rather than by one
// `git diff --no-index /dev/null <file>` per file, which made the diff of a worktree with many new
// files cost a process each. The text is byte for byte what that git command prints with its
// defaults (quoted names, 7-digit blob ids, binary files detected by a NUL in their first 8000
// bytes); a file's attributes (a `diff` or `binary` attribute) are not consulted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pendra::git {

// A path as git writes it in a diff header: prefix + path, wrapped in quotes with C escapes when
// it holds control characters, quotes, backslashes or bytes above 0x7e.
std::string quoted_diff_path(std::string_view prefix, std::string_view path);

// The new-file diff of `name` (relative to the folder) from its content and mode.
std::string new_file_diff_text(std::string_view name, std::string_view content, bool executable,
                               bool symlink);

// Reads the file `name` under `folder` (a symbolic link as its target text) and writes its
// new-file diff, unless the file is larger than `budget` bytes, in which case (or when it cannot
// be read) nothing is read and the answer is empty; the caller stops there.
std::optional<std::string> new_file_diff(const std::string &folder, const std::string &name,
                                         std::size_t budget);

} // namespace pendra::git
