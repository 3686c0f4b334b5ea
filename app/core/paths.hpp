// Where pendra keeps its files on Linux. Every location comes from here, worked out from the
// environment handed in, so the rules are tested without touching the real home folder.
//
//   app data   $XDG_DATA_HOME/com.pendra.app     (default ~/.local/share/com.pendra.app)
//   log        $XDG_STATE_HOME/pendra/pendra.log (default ~/.local/state/pendra/pendra.log)
//   cache      $XDG_CACHE_HOME/com.pendra.app    (default ~/.cache/com.pendra.app)
//   config     $XDG_CONFIG_HOME/pendra           (default ~/.config/pendra)
//   MCP data   $PENDRA_DATA_DIR, else the app data folder found through HOME
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pendra::paths {

inline constexpr std::string_view kIdentifier = "com.pendra.app";
inline constexpr std::string_view kLogFolderName = "pendra";
inline constexpr std::string_view kLogFileName = "pendra.log";
inline constexpr std::string_view kCrashFileName = "crash.log";

struct Environment {
    // The value of a variable, or nothing when it is unset.
    std::function<std::optional<std::string>(std::string_view)> get;
    // The current user's home folder from the password database, or nothing.
    std::function<std::optional<std::string>()> password_home;

    static Environment process();
};

// The application log file. Only HOME counts (with XDG_STATE_HOME when it is an absolute
// path): without HOME there is no log location, and nothing else is consulted. An empty HOME
// gives a path relative to the working folder.
std::optional<std::filesystem::path> log_file(const Environment& env);
std::optional<std::filesystem::path> crash_file(const Environment& env);

// The home folder for the app data folder: HOME when set and not empty, else the password
// database.
std::optional<std::filesystem::path> home_folder(const Environment& env);

std::optional<std::filesystem::path> app_data_dir(const Environment& env);
// The MCP endpoint folder: PENDRA_DATA_DIR when set and not empty (taken unchanged), else the
// app data folder found through HOME alone; nothing without either.
std::optional<std::filesystem::path> mcp_data_dir(const Environment& env);
std::optional<std::filesystem::path> config_dir(const Environment& env);
std::optional<std::filesystem::path> cache_dir(const Environment& env);

} // namespace pendra::paths
