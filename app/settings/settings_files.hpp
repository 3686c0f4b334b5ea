// The files behind the settings: `settings.json` in the app data folder, which the interface
// owns and this side stores as opaque text, and the user's configuration file, which is only
// read. Paths come from the environment handed in, so tests run in temporary folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/paths.hpp"
#include "core/result.hpp"

namespace pendra::settings {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kConfigFileName = "config";
inline constexpr std::string_view kSettingsChangedEvent = "pendra://settings-changed";
// A stored document the interface cannot read is renamed to settings.json<suffix><time> before
// anything is written over it.
inline constexpr std::string_view kDamagedSuffix = ".damaged-";
// How many damaged copies are kept; the oldest beyond that are removed.
inline constexpr std::size_t kDamagedCopiesKept = 5;
// settings.json is readable by its owner only: it can hold the AI key.
inline constexpr unsigned kSettingsMode = 0600;

// Once per folder: removes the temporary files of saves that never finished and sets an
// existing settings.json to kSettingsMode. settings_file() runs it on its first call for a folder.
void tidy_settings_folder(const std::filesystem::path &folder);

// settings.json in the app data folder, the folder created with its parents first.
// "Config dir error: {}" without a home folder, "Create dir error: {}" when the folder cannot
// be made.
Result<std::filesystem::path> settings_file(const paths::Environment &env);

// The whole file as UTF-8 text; "Read error: {}" for every failure, a missing file included.
Result<std::string> read_settings(const std::filesystem::path &file);

// Replaces the file with `text` through a temporary sibling (mode kSettingsMode) that is flushed
// to disk and renamed over it, so a crash leaves either the old or the new document, never a
// mix. A file already there that is not a JSON object (what the interface would drop in favour
// of defaults) is first renamed aside with kDamagedSuffix, so the user can still recover it;
// the newest kDamagedCopiesKept such copies are kept.
// "Write error: {}" on failure, with the previous file untouched.
Result<void> write_settings(const std::filesystem::path &file, std::string_view text);

// Whether settings.json text is what the interface can load: a JSON object.
bool is_loadable_document(std::string_view text);

// The configuration file `config` in the configuration folder: its text, or nothing when it
// does not exist. "Home dir error: {}" when no configuration folder can be found, "Read error: {}"
// when the file exists but cannot be read as UTF-8 text.
Result<std::optional<std::string>> read_config_file(const paths::Environment &env);

} // namespace pendra::settings
