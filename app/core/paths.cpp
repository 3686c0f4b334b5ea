/*
 * Works out each of pendra's folders from an Environment whose two functions supply variables and
 * the password-database home, so the process and the tests share one set of rules. An XDG variable
 * counts only when it holds an absolute path, else a fallback under a home is used. The log and
 * MCP folders take that home from HOME alone, while app data, config and cache also accept the
 * password database.
 */
#include "core/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace pendra::paths {
namespace fs = std::filesystem;

Environment Environment::process() {
    return Environment{
        [](std::string_view name) -> std::optional<std::string> {
            const char* value = std::getenv(std::string(name).c_str());
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        },
        []() -> std::optional<std::string> {
            // sysconf gives -1 when there is no fixed limit, and 16384 bytes is then used for the
            // entry's strings.
            long size = sysconf(_SC_GETPW_R_SIZE_MAX);
            std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
            passwd entry{};
            passwd* found = nullptr;
            // A lookup error, no entry for this user, or an entry without a home folder all give
            // nothing.
            if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
                found == nullptr || found->pw_dir == nullptr) {
                return std::nullopt;
            }
            return std::string(found->pw_dir);
        },
    };
}

namespace {

// An XDG base folder: the variable when it holds an absolute path (relative values are
// invalid and ignored), else the fallback under the given home.
std::optional<fs::path> xdg_base(const Environment& env, std::string_view variable,
                                 const std::optional<fs::path>& home, std::string_view fallback) {
    if (auto value = env.get(variable); value && !value->empty() && (*value)[0] == '/') {
        return fs::path(*value);
    }
    if (!home) return std::nullopt;
    return *home / fallback;
}

std::optional<fs::path> home_variable(const Environment& env) {
    auto home = env.get("HOME");
    // An empty HOME is kept here, unlike in home_folder, which is how an empty HOME yields a
    // relative log path.
    if (!home) return std::nullopt;
    return fs::path(*home);
}

} // namespace

std::optional<fs::path> log_file(const Environment& env) {
    auto home = home_variable(env);
    if (!home) return std::nullopt;
    // base is always set here, because a home is passed.
    auto base = xdg_base(env, "XDG_STATE_HOME", home, ".local/state");
    return *base / kLogFolderName / kLogFileName;
}

std::optional<fs::path> crash_file(const Environment& env) {
    auto log = log_file(env);
    if (!log) return std::nullopt;
    // The crash log sits beside the log: /h/.local/state/pendra/crash.log for HOME=/h.
    return log->parent_path() / kCrashFileName;
}

std::optional<fs::path> home_folder(const Environment& env) {
    if (auto home = env.get("HOME"); home && !home->empty()) return fs::path(*home);
    // password_home may be an empty function, so it is tested before it is called.
    if (env.password_home) {
        if (auto home = env.password_home(); home && !home->empty()) return fs::path(*home);
    }
    return std::nullopt;
}

std::optional<fs::path> app_data_dir(const Environment& env) {
    auto base = xdg_base(env, "XDG_DATA_HOME", home_folder(env), ".local/share");
    if (!base) return std::nullopt;
    return *base / kIdentifier;
}

std::optional<fs::path> mcp_data_dir(const Environment& env) {
    if (auto dir = env.get("PENDRA_DATA_DIR"); dir && !dir->empty()) return fs::path(*dir);
    auto home = home_variable(env);
    if (!home) return std::nullopt;
    // The dereference holds because home is set; PENDRA_DATA_DIR above is taken even when
    // relative.
    return *xdg_base(env, "XDG_DATA_HOME", home, ".local/share") / kIdentifier;
}

std::optional<fs::path> config_dir(const Environment& env) {
    auto base = xdg_base(env, "XDG_CONFIG_HOME", home_folder(env), ".config");
    if (!base) return std::nullopt;
    // The config folder uses the short name pendra, not kIdentifier.
    return *base / "pendra";
}

std::optional<fs::path> cache_dir(const Environment& env) {
    auto base = xdg_base(env, "XDG_CACHE_HOME", home_folder(env), ".cache");
    if (!base) return std::nullopt;
    return *base / kIdentifier;
}

} // namespace pendra::paths
