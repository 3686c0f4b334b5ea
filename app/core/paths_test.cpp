/*
 * Runs a table of environments through the five location functions, each case named after the rule
 * it shows, using a fake Environment built from a variable map and a fixed password-database home.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>
#include <map>

namespace pendra::paths {
namespace {

// The map and password home are captured by value, so the returned functions stay valid after the
// arguments are gone.
Environment fake(std::map<std::string, std::string> vars, std::optional<std::string> pw = {}) {
    return Environment{
        [vars](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string(name));
            if (it == vars.end()) return std::nullopt;
            return it->second;
        },
        [pw] { return pw; },
    };
}

std::string show(const std::optional<std::filesystem::path>& path) {
    return path ? path->string() : "<none>";
}

TEST(Paths, Locations) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> vars;
        std::optional<std::string> password_home;
        std::string log, app_data, mcp, config, cache;
    };
    // Each row gives a name, the variables and the password home, then the expected log, app data,
    // MCP, config and cache paths.
    const Case cases[] = {
        {"home only", {{"HOME", "/h"}}, {},
         "/h/.local/state/pendra/pendra.log", "/h/.local/share/com.pendra.app",
         "/h/.local/share/com.pendra.app", "/h/.config/pendra", "/h/.cache/com.pendra.app"},
        {"xdg folders",
         {{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}, {"XDG_DATA_HOME", "/d"},
          {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}},
         {}, "/s/pendra/pendra.log", "/d/com.pendra.app", "/d/com.pendra.app", "/c/pendra",
         "/k/com.pendra.app"},
        {"relative xdg values are ignored", {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}}, {},
         "/h/.local/state/pendra/pendra.log", "/h/.local/share/com.pendra.app",
         "/h/.local/share/com.pendra.app", "/h/.config/pendra", "/h/.cache/com.pendra.app"},
        {"no HOME: no log, no MCP folder, app data from the password database", {}, "/pw",
         "<none>", "/pw/.local/share/com.pendra.app", "<none>", "/pw/.config/pendra",
         "/pw/.cache/com.pendra.app"},
        {"PENDRA_DATA_DIR moves only the MCP folder", {{"HOME", "/h"}, {"PENDRA_DATA_DIR", "rel/x"}},
         {}, "/h/.local/state/pendra/pendra.log", "/h/.local/share/com.pendra.app", "rel/x",
         "/h/.config/pendra", "/h/.cache/com.pendra.app"},
        {"empty PENDRA_DATA_DIR counts as unset", {{"HOME", "/h"}, {"PENDRA_DATA_DIR", ""}}, {},
         "/h/.local/state/pendra/pendra.log", "/h/.local/share/com.pendra.app",
         "/h/.local/share/com.pendra.app", "/h/.config/pendra", "/h/.cache/com.pendra.app"},
        {"empty HOME gives a relative log path", {{"HOME", ""}}, "/pw",
         ".local/state/pendra/pendra.log", "/pw/.local/share/com.pendra.app",
         ".local/share/com.pendra.app", "/pw/.config/pendra", "/pw/.cache/com.pendra.app"},
    };
    for (const auto& c : cases) {
        // Labels any failed expectation in this iteration with the case name.
        SCOPED_TRACE(c.name);
        auto env = fake(c.vars, c.password_home);
        EXPECT_EQ(show(log_file(env)), c.log);
        EXPECT_EQ(show(app_data_dir(env)), c.app_data);
        // MCP differs from app data only when PENDRA_DATA_DIR is set or HOME is missing or empty,
        // since it ignores the password database: an empty HOME gives
        // ".local/share/com.pendra.app" here but "/pw/.local/share/com.pendra.app" for app data.
        EXPECT_EQ(show(mcp_data_dir(env)), c.mcp);
        EXPECT_EQ(show(config_dir(env)), c.config);
        EXPECT_EQ(show(cache_dir(env)), c.cache);
    }
}

} // namespace
} // namespace pendra::paths
