// Reading folders for the file tree and go-to-file: "~" expansion, the folder a path stands for,
// the project root above it, one folder's entries, and every file under a root that ignore
// files do not exclude.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.hpp"
#include "path_text.hpp"

namespace pendra::edit {

// Reads an environment variable; nothing when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvironmentLookup process_environment();

// "~" and "~/rest" with HOME (else USERPROFILE); anything else unchanged.
std::string expand_tilde(std::string_view text, const EnvironmentLookup &env);

// The folder itself, else its parent (unchecked), else the path.
std::string resolve_dir(std::string_view path, const EnvironmentLookup &env);

// The nearest folder at or above the path holding a project marker; else the start folder.
std::string workspace_root(std::string_view path, const EnvironmentLookup &env);

struct DirEntry {
    std::string name; // as text for the page (path_to_text)
    bool is_dir = false;
};
struct DirListing {
    std::string dir;
    std::vector<DirEntry> entries;
};

inline constexpr std::size_t kMaxDirEntries = 5000;
inline constexpr std::size_t kMaxListedFiles = 20000;

// "{} is not a directory", "Could not read {}: {}".
Outcome<DirListing> list_dir(std::string_view path, const EnvironmentLookup &env);

// Where git keeps the user's global excludes (core.excludesFile, else its default place).
using ExcludesFileLookup = std::function<std::optional<std::string>()>;
ExcludesFileLookup git_global_excludes(EnvironmentLookup env);

// Relative paths of the files under root, at most limit (raised to 1, cut to 20,000), sorted
// by bytes. "{} is not a directory" with root as sent. With a query, only the files whose
// lower-cased path (as text) contains the lower-cased, trimmed query are collected, so a search
// reaches files beyond the first 20,000 of a large tree.
Outcome<std::vector<std::string>> list_files(std::string_view root, std::size_t limit,
                                             const EnvironmentLookup &env,
                                             const ExcludesFileLookup &global_excludes,
                                             std::string_view query = {});

// The walk itself without the command's cap: relative paths of at most limit files, sorted.
Outcome<std::vector<std::string>> walk_files(std::string_view root, std::size_t limit,
                                             const EnvironmentLookup &env,
                                             const ExcludesFileLookup &global_excludes,
                                             std::string_view query = {});

} // namespace pendra::edit
