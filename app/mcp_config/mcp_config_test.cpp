/*
 * Tests path resolution, parsing of accepted and refused texts, loading through a temporary home
 * folder, and reference expansion. Each test builds its environment from a fixed map, so no result
 * depends on the test process's own variables.
 */
#include "mcp_config/mcp_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace pendra::mcp_config {
namespace {

namespace fs = std::filesystem;

// The map is copied into the getter; any name not in it reads as unset.
paths::Environment environment(std::map<std::string, std::string> variables) {
    return paths::Environment{
        [variables](std::string_view name) -> std::optional<std::string> {
            auto it = variables.find(std::string(name));
            if (it == variables.end()) return std::nullopt;
            return it->second;
        },
        {}};
}

// Gives each test a fresh home folder with the config folder made but no mcp.json, so the first
// load sees a missing file. env() sets only HOME, pointing at it.
class TempHome : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mcp_config_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        fs::create_directories(home_ / ".config" / "pendra");
    }
    void TearDown() override { fs::remove_all(home_); }
    fs::path file() const { return home_ / ".config" / "pendra" / "mcp.json"; }
    void write(std::string_view bytes) const {
        // Opening for output truncates, so a shorter write leaves no tail of the earlier file.
        std::ofstream out(file(), std::ios::binary);
        out << bytes;
    }
    paths::Environment env() const { return environment({{"HOME", home_.string()}}); }
    fs::path home_;
};

// USERPROFILE is used only when HOME is unset or not UTF-8; with neither, the path fails.
TEST(McpConfigPath, HomeThenUserProfileThenNothing) {
    EXPECT_EQ(*mcp_config_file_path(environment({{"HOME", "/h"}, {"USERPROFILE", "/u"}})),
              fs::path("/h/.config/pendra/mcp.json"));
    EXPECT_EQ(*mcp_config_file_path(environment({{"USERPROFILE", "/u"}})),
              fs::path("/u/.config/pendra/mcp.json"));
    // A HOME that is not UTF-8 does not qualify.
    EXPECT_EQ(*mcp_config_file_path(environment({{"HOME", "/\xff"}, {"USERPROFILE", "/u"}})),
              fs::path("/u/.config/pendra/mcp.json"));
    auto none = mcp_config_file_path(environment({}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Could not resolve the home directory");
}

TEST(McpConfigParse, AcceptedFilesAndDefaults) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> names;
    };
    // names lists the expected servers in map order, which is byte order, so uppercase B sorts
    // before lowercase a. Repeats pass when the key is unknown, or when a server-like object sits
    // under a key other than mcpServers, because the watch counts only format keys in those two
    // places.
    const std::vector<Case> cases = {
        {"empty object", "{}", {}},
        {"empty servers", R"({"mcpServers": {}})", {}},
        {"ordered by bytes", R"({"mcpServers": {"b": {"command": "x"}, "B": {"command": "x"},
            "a": {"command": "x"}}})",
         {"B", "a", "b"}},
        {"unknown keys ignored",
         R"({"other": 1, "mcpServers": {"s": {"command": "x", "type": "stdio", "url": 3}}})",
         {"s"}},
        {"unknown keys may repeat",
         R"({"x": 1, "x": 2, "mcpServers": {"s": {"command": "x", "url": 1, "url": 2}}})",
         {"s"}},
        {"format keys elsewhere may repeat",
         R"({"other": {"s": {"command": "a", "command": "b"}}})", {}},
        {"trailing white space", "{}\n\n  ", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto config = parse_mcp_config(c.text);
        ASSERT_TRUE(config) << config.error();
        std::vector<std::string> names;
        for (const auto &[name, server] : config->servers) names.push_back(name);
        EXPECT_EQ(names, c.names);
    }

    // A null cwd is accepted and left unset, and every other field keeps its default when absent.
    auto config = parse_mcp_config(R"({"mcpServers": {"a": {"command": "x", "cwd": null}}})");
    ASSERT_TRUE(config) << config.error();
    const McpServerConfig &a = config->servers.at("a");
    EXPECT_EQ(a.command, "x");
    EXPECT_TRUE(a.args.empty());
    EXPECT_TRUE(a.env.empty());
    EXPECT_FALSE(a.cwd.has_value());
    EXPECT_TRUE(a.enabled);
    EXPECT_TRUE(a.auto_tools.empty());
}

TEST(McpConfigParse, EveryKeyRead) {
    // There are two servers named s. The name sits at depth 2, where no key is watched, so the
    // text is accepted and the first entry's args, env and cwd are lost.
    auto config = parse_mcp_config(R"({"mcpServers": {
        "s": {"command": "npx", "args": ["-y", "pkg"], "env": {"B": "2", "A": "1", "A": "3"},
              "cwd": "/tmp", "enabled": false, "autoTools": ["read"]},
        "s": {"command": "second", "enabled": false}}})");
    ASSERT_TRUE(config) << config.error();
    // Of two entries with one name the later counts.
    EXPECT_EQ(config->servers.at("s").command, "second");
    EXPECT_FALSE(config->servers.at("s").enabled);

    // The same entry appears alone here. The repeated A sits inside env at depth 4, outside the
    // watch, so it is accepted.
    config = parse_mcp_config(R"({"mcpServers": {
        "s": {"command": "npx", "args": ["-y", "pkg"], "env": {"B": "2", "A": "1", "A": "3"},
              "cwd": "/tmp", "enabled": false, "autoTools": ["read"]}}})");
    ASSERT_TRUE(config) << config.error();
    const McpServerConfig &s = config->servers.at("s");
    EXPECT_EQ(s.args, (std::vector<std::string>{"-y", "pkg"}));
    // A variable repeated within env keeps its last value.
    EXPECT_EQ(s.env, (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}}));
    EXPECT_EQ(s.cwd, "/tmp");
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.auto_tools, std::vector<std::string>{"read"});
}

TEST(McpConfigParse, RefusedFiles) {
    struct Case {
        std::string name;
        std::string text;
        std::string cause; // a part of the error
    };
    // Each cause is matched as a substring of the error. A repeated command or mcpServers is
    // refused, a trailing comma or a comment fails strict JSON, and the byte-order mark is caught
    // before nlohmann sees the text.
    const std::vector<Case> cases = {
        {"missing command", R"({"mcpServers": {"a": {"args": []}}})",
         "mcpServers.a: missing field `command`"},
        {"one bad entry spoils all",
         R"({"mcpServers": {"good": {"command": "x"}, "bad": {"command": 5}}})",
         "mcpServers.bad: command: invalid type: integer `5`, expected a string"},
        {"null command", R"({"mcpServers": {"a": {"command": null}}})", "command: invalid type"},
        {"enabled null", R"({"mcpServers": {"a": {"command": "x", "enabled": null}}})",
         "enabled: invalid type: null, expected a boolean"},
        {"enabled string", R"({"mcpServers": {"a": {"command": "x", "enabled": "no"}}})",
         "enabled: invalid type"},
        {"args null", R"({"mcpServers": {"a": {"command": "x", "args": null}}})", "args:"},
        {"args number", R"({"mcpServers": {"a": {"command": "x", "args": [1]}}})", "args:"},
        {"env value number", R"({"mcpServers": {"a": {"command": "x", "env": {"A": 1}}}})",
         "env:"},
        {"autoTools null", R"({"mcpServers": {"a": {"command": "x", "autoTools": null}}})",
         "autoTools:"},
        {"cwd number", R"({"mcpServers": {"a": {"command": "x", "cwd": 1}}})", "cwd:"},
        {"servers not a map", R"({"mcpServers": []})", "mcpServers: invalid type: sequence"},
        {"server not a map", R"({"mcpServers": {"a": "x"}})", "mcpServers.a: invalid type"},
        {"top level not a map", "[]", "invalid type: sequence, expected a map"},
        {"repeated command",
         R"({"mcpServers": {"a": {"command": "x", "command": "y"}}})",
         "duplicate field `command` in mcpServers.a"},
        {"repeated mcpServers", R"({"mcpServers": {}, "mcpServers": {}})",
         "duplicate field `mcpServers`"},
        {"trailing comma", R"({"mcpServers": {},})", "line 1"},
        {"comment", "// servers\n{}", "line 1"},
        {"garbage after value", "{} x", "line 1, column 4"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto config = parse_mcp_config(c.text);
        ASSERT_FALSE(config);
        EXPECT_NE(config.error().find(c.cause), std::string::npos) << config.error();
    }
}

// One home, four loads: a missing file and a blank one both give no servers, a valid file gives
// one, and a server without command gives the prefixed parse error. Together they show that each
// call reads the file again.
TEST_F(TempHome, LoadReadsTheFileAfresh) {
    auto config = load_mcp_config(env());
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(config->servers.empty()); // no file yet

    write("\n\n\n");
    config = load_mcp_config(env());
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(config->servers.empty());

    write(R"({"mcpServers": {"a": {"command": "x"}}})");
    config = load_mcp_config(env());
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->servers.size(), 1u);

    write(R"({"mcpServers": {"a": {}}})");
    config = load_mcp_config(env());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "Invalid mcp.json: mcpServers.a: missing field `command`");
}

TEST_F(TempHome, UnreadableFilesNameThePath) {
    // The 0xff byte fails the UTF-8 check before parsing, so the error is a read error naming the
    // path, not an Invalid mcp.json one.
    write("{\"mcpServers\": {\"\xff\": {}}}");
    auto config = load_mcp_config(env());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "Could not read " + file().string() +
                                  ": stream did not contain valid UTF-8");

    // A folder in the file's place fails to read with an error other than ENOENT. Only the prefix
    // is checked, since the cause text comes from the system.
    fs::remove(file());
    fs::create_directory(file());
    config = load_mcp_config(env());
    ASSERT_FALSE(config);
    EXPECT_TRUE(config.error().starts_with("Could not read " + file().string() + ": "))
        << config.error();
}

TEST(ExpandEnvRefs, Table) {
    // A holds reference text and BAD holds a byte that is not UTF-8, so the table can show that
    // values are not expanded again and that invalid values count as unset.
    auto env = environment({{"WORK", "/tmp/w"}, {"A", "${env:B}"}, {"B", "b"}, {"BAD", "\xff"}});
    struct Case {
        std::string text;
        std::string expanded;
    };
    // "x${env:UNSET}}" gives x}: the name ends at the first brace, and the second brace is plain
    // text. Forms without the exact ${env: prefix are copied as they are.
    const std::vector<Case> cases = {
        {"--dir=${env:WORK}", "--dir=/tmp/w"},
        {"--dir=${env:UNSET}", "--dir="},
        {"${env:WORK}${env:B}", "/tmp/wb"},
        {"a${env:WORK", "a${env:WORK"},
        {"${env:B}-${env:WORK", "b-${env:WORK"},
        {"${env:}", ""},
        {"x${env:UNSET}}", "x}"},
        {"${env:A}", "${env:B}"}, // values are not scanned again
        {"${env:BAD}", ""},       // a value that is not UTF-8 counts as unset
        {"$env:WORK ${WORK}", "$env:WORK ${WORK}"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand_env_refs(c.text, env), c.expanded);
    }
}

} // namespace
} // namespace pendra::mcp_config
