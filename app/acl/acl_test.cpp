/*
 * Checks the ACL built from the stored capability and the stock tables: how many keys each
 * facility gets and which scope numbers they carry, which window labels are granted or refused,
 * the scope lists that check returns, deny entries taking precedence over allow entries,
 * identifiers that resolve must reject, and the glob rules. The expected counts and labels follow
 * the stored capability document and have to change along with it.
 */
#include "acl/acl.hpp"

#include <gtest/gtest.h>

#include <map>

namespace pendra::acl {
namespace {

// Uses the same label for the window and the webview and reports the page as local, so only the
// label and the key decide the result.
bool allowed(std::string_view key, std::string_view label) {
    return check(application_acl(), key, label, label, true).ok();
}

TEST(Acl, ResolvedTablesOfTheApplication) {
    const auto& acl = application_acl();
    // 102 is the sum of the per-facility counts below (7+4+5+5+22+8+1+3+11+5+31). The 6 scopes are
    // the keep-awake scope plus one for each of the five HTTP commands.
    EXPECT_EQ(acl.allowed.size(), 102u);
    EXPECT_TRUE(acl.denied.empty());
    ASSERT_EQ(acl.scopes.size(), 6u);
    std::map<std::string, int> per_facility;
    for (const auto& [key, entries] : acl.allowed) {
        SCOPED_TRACE(key);
        EXPECT_EQ(entries.size(), 1u);
        // Skips the seven characters of "plugin:" up to the '|': "plugin:http|fetch" is counted
        // under "http".
        per_facility[key.substr(7, key.find('|') - 7)]++;
    }
    EXPECT_EQ(per_facility, (std::map<std::string, int>{{"app", 7}, {"event", 4}, {"http", 5}, {"image", 5},
                                                         {"menu", 22}, {"path", 8}, {"resources", 1}, {"shell", 3},
                                                         {"tray", 11}, {"webview", 5}, {"window", 31}}));
    // The keep-awake scope comes first, then one scope per member of the HTTP default set.
    EXPECT_EQ(acl.allowed.at("plugin:shell|spawn")[0].scope, 1);
    // Numbers 2 to 6 follow the order of the HTTP default set's members, because add takes a new
    // number for each member it expands.
    const std::pair<const char*, int> http[] = {{"fetch", 2}, {"fetch_cancel", 3}, {"fetch_send", 4},
                                                {"fetch_read_body", 5}, {"fetch_cancel_body", 6}};
    for (auto [command, scope] : http) {
        EXPECT_EQ(acl.allowed.at(std::string("plugin:http|") + command)[0].scope, scope) << command;
        EXPECT_EQ(acl.scopes.at(scope).allow.size(), 2u);
    }
    // A command granted by a plain string identifier carries no scope.
    EXPECT_FALSE(acl.allowed.at("plugin:shell|kill")[0].scope);
}

TEST(Acl, WindowLabelsAndRefusals) {
    struct Case {
        const char* key;
        const char* label;
        bool allowed;
    };
    // Refused cases cover labels outside the granted patterns, commands the capability does not
    // grant, facilities with no table (updater, nothing), and a key without the "plugin:" prefix.
    const Case cases[] = {
        {"plugin:window|start_dragging", "main", true},
        {"plugin:window|start_dragging", "main-1-0", true},
        {"plugin:window|start_dragging", "main-1712345678901", true},
        {"plugin:webview|create_webview_window", "settings-window", true},
        {"plugin:event|listen", "mainframe", true}, // main* covers any label that begins "main"
        {"plugin:event|listen", "settings", false},
        {"plugin:event|listen", "automation-1", false},
        {"plugin:event|listen", "", false},
        {"plugin:window|toggle_maximize", "main", false},
        {"plugin:window|set_title", "main", false},
        {"plugin:shell|execute", "main", false},
        {"plugin:shell|stdin_write", "main", false},
        {"plugin:updater|check", "main", false},
        {"plugin:updater|download", "settings-window", false},
        {"plugin:updater|install", "main", false},
        {"plugin:updater|download_and_install", "main", false},
        {"plugin:nothing|listen", "main", false},
        {"create_pty", "main", false}, // application commands never come to this check
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from " + c.label);
        auto result = check(application_acl(), c.key, c.label, c.label, true);
        EXPECT_EQ(result.ok(), c.allowed);
        if (!c.allowed) {
            // Every refusal has the same text, whatever the cause.
            EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL");
        }
    }
    // The grant holds for the application's own pages only.
    EXPECT_FALSE(check(application_acl(), "plugin:event|listen", "main", "main", false));
    EXPECT_TRUE(allowed("plugin:app|version", "settings-window"));
}

TEST(Acl, ScopesReachTheFacility) {
    auto spawn = check(application_acl(), "plugin:shell|spawn", "main", "main", true);
    ASSERT_TRUE(spawn);
    ASSERT_EQ(spawn->allow.size(), 1u);
    EXPECT_EQ(spawn->allow[0]["name"], "caffeinate");
    EXPECT_EQ(spawn->allow[0]["args"], Json::array({"-dis"}));
    // "main-2" matches the main* pattern, and the two allowed URLs arrive in the order of the
    // capability's "allow" list.
    auto fetch = check(application_acl(), "plugin:http|fetch", "main-2", "main-2", true);
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->allow, (std::vector<Json>{{{"url", "http://localhost:11434/*"}},
                                               {{"url", "http://127.0.0.1:11434/*"}}}));
    EXPECT_TRUE(fetch->deny.empty());
}

TEST(Acl, DenyEntriesWinAndBadCapabilitiesAreRefused) {
    // The default set grants emit, and the deny entry for the same key wins because check reads
    // deny entries first; listen stays granted.
    Json capability = {{"windows", {"main"}},
                       {"permissions", {"core:event:default", "core:event:deny-emit"}}};
    auto acl = resolve(capability, stock_tables());
    ASSERT_TRUE(acl);
    EXPECT_TRUE(check(*acl, "plugin:event|listen", "main", "main", true));
    EXPECT_EQ(check(*acl, "plugin:event|emit", "main", "main", true).error(),
              "Command plugin:event|emit not allowed by ACL");

    // Each identifier has to fail resolution: an unknown command, an unknown table, and a
    // permission that starts with neither "allow-" nor "deny-".
    for (const char* bad : {"core:window:allow-fly", "core:nothing:default", "shell:grant-open"}) {
        SCOPED_TRACE(bad);
        auto refused = resolve({{"windows", {"main"}}, {"permissions", {bad}}}, stock_tables());
        EXPECT_FALSE(refused);
    }
}

TEST(Acl, GlobPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // "?" is an ordinary character and not a wildcard; "a*c" against "abcbc" needs the matcher to
    // back-track past the first 'c'.
    const Case cases[] = {
        {"main*", "main", true},         {"main*", "main-1-0", true},   {"main*", "xmain", false},
        {"settings-*", "settings-", true}, {"settings-*", "settings", false}, {"*", "", true},
        {"a*b*c", "aXbYc", true},        {"a*b*c", "aXbY", false},      {"a*c", "abcbc", true},
        {"exact", "exact", true},        {"exact", "exact ", false},    {"?", "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    }
}

} // namespace
} // namespace pendra::acl
