/*
 * Tests how mcp_agent_injection turns mcp.json from HOME/.config/pendra into per-runtime launch
 * data: args, env and an optional path of a written config file. Only requested servers that are
 * configured and enabled are kept, and names are matched case-sensitively. The fixture builds a
 * temporary home and passes an Environment that answers only HOME. Golden tests compare the exact
 * generated files and arguments for three runtimes. Other tests check that secrets stay out of
 * arguments and in owner-only files, that command-line overrides read back as TOML, the failure
 * messages, and the helpers that rewrite ${env:NAME} references and quote TOML.
 */
#include "agent_mcp/agent_injection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "agent_mcp/injection_commands.hpp"
#include "pendra-os/process_run.hpp"

namespace pendra::agent_mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AgentInjection : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place and creates the folder. ASSERT_NE stops the test when
    // it cannot be made. The config folder is made up front so write_config has somewhere to
    // write.
    void SetUp() override {
        char pattern[] = "/tmp/agent_mcp_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        fs::create_directories(folder());
    }
    // Removes the whole temporary home, generated files included.
    void TearDown() override { fs::remove_all(home_); }

    fs::path folder() const { return home_ / ".config" / "pendra"; }
    std::string file(std::string_view name) const { return (folder() / name).string(); }
    void write_config(std::string_view text) const {
        // Truncates mcp.json and writes the text byte for byte. An empty text leaves an empty
        // file, which one failure case relies on.
        std::ofstream(folder() / "mcp.json", std::ios::binary) << text;
    }
    std::string read(std::string_view name) const {
        std::ifstream in(folder() / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Only HOME resolves. Every other name, WORK included, comes back empty, so nothing from the
    // real process environment can leak into the expected outputs.
    paths::Environment env() const {
        const std::string home = home_.string();
        return paths::Environment{[home](std::string_view name) -> std::optional<std::string> {
                                      if (name == "HOME")
                                          return home;
                                      return std::nullopt;
                                  },
                                  {}};
    }
    // A failure is recorded without stopping the test, and a default injection is returned so the
    // later checks fail visibly rather than crash.
    AgentMcpInjection inject(const std::vector<std::string> &servers,
                             std::string_view runtime) const {
        auto injection = mcp_agent_injection(servers, runtime, env());
        EXPECT_TRUE(injection) << (injection ? "" : injection.error());
        return injection ? *injection : AgentMcpInjection{};
    }
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so the result compares directly with 0600 or 0700.
    static unsigned mode_of(const std::string &path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    // Both the HOME that env() answers and the root that TearDown removes.
    fs::path home_;
};

// zeta has a secret, a reference in a variable and one in an argument, a working folder;
// alpha is bare; off is disabled. The request names zeta twice, in front of alpha.
constexpr std::string_view kConfig = R"({"mcpServers": {
  "zeta": {"command": "npx", "args": ["-y", "pkg", "--dir=${env:WORK}/x"],
           "env": {"TOKEN": "s3cr'et", "HOME_REF": "${env:HOME}"}, "cwd": "/srv"},
  "alpha": {"command": "alpha-server"},
  "off": {"command": "x", "enabled": false}
}})";
// zeta appears twice, "missing" is not configured and "off" is disabled. Neither of the last two
// may appear in any output.
const std::vector<std::string> kRequest = {"zeta", "alpha", "zeta", "missing", "off"};

// This runtime gets the config as a file passed with --mcp-config, with no extra variables. Object
// keys come out sorted, so alpha precedes zeta and the repeated zeta collapses into one entry.
// alpha gains an empty args array, "enabled" is not written, and ${env:NAME} becomes ${NAME} in
// arguments and variables alike.
TEST_F(AgentInjection, ClaudeCodeGolden) {
    write_config(kConfig);
    const auto injection = inject(kRequest, "claude-code");
    const std::string path = file("agent-mcp.json");
    EXPECT_EQ(injection.args, (std::vector<std::string>{"--mcp-config", path}));
    EXPECT_TRUE(injection.env.empty());
    EXPECT_EQ(injection.path, path);
    EXPECT_EQ(read("agent-mcp.json"), R"({
  "mcpServers": {
    "alpha": {
      "args": [],
      "command": "alpha-server"
    },
    "zeta": {
      "args": [
        "-y",
        "pkg",
        "--dir=${WORK}/x"
      ],
      "command": "npx",
      "cwd": "/srv",
      "env": {
        "HOME_REF": "${HOME}",
        "TOKEN": "s3cr'et"
      }
    }
  }
})");
    // The env map becomes an empty object rather than null, and path is the written file.
    EXPECT_EQ(
        injection_json(injection).dump(),
        json({{"args", {"--mcp-config", path}}, {"env", json::object()}, {"path", path}}).dump());
}

// Here the file path travels in the OPENCODE_CONFIG variable, and no arguments are added. Command
// and args are merged into one command array, and cwd is not written. Only the environment values
// are rewritten to {env:NAME}, while the argument keeps ${env:WORK} as it was.
TEST_F(AgentInjection, OpencodeGolden) {
    write_config(kConfig);
    const auto injection = inject(kRequest, "opencode");
    const std::string path = file("agent-opencode.json");
    EXPECT_TRUE(injection.args.empty());
    EXPECT_EQ(injection.env, (std::map<std::string, std::string>{{"OPENCODE_CONFIG", path}}));
    EXPECT_EQ(read("agent-opencode.json"), R"({
  "$schema": "https://opencode.ai/config.json",
  "mcp": {
    "alpha": {
      "command": [
        "alpha-server"
      ],
      "enabled": true,
      "type": "local"
    },
    "zeta": {
      "command": [
        "npx",
        "-y",
        "pkg",
        "--dir=${env:WORK}/x"
      ],
      "enabled": true,
      "environment": {
        "HOME_REF": "{env:HOME}",
        "TOKEN": "s3cr'et"
      },
      "type": "local"
    }
  }
})");
}

// The secret stays off codex's command line: zeta starts through sh, which reads its variables
// from the owner-only file; the reference is left out, as codex cannot expand it.
TEST_F(AgentInjection, CodexGolden) {
    // Each server becomes "-c" overrides in request order, and the duplicate zeta repeats. alpha
    // has only a command override because it has no args and no variables. zeta, which has a
    // secret, is started by /bin/sh, which sources the env file and then execs the real command.
    write_config(kConfig);
    const auto injection = inject(kRequest, "codex");
    const std::string env_file = file("agent-codex-env.sh");
    const std::string zeta_command = R"(mcp_servers.zeta.command="/bin/sh")";
    // With sh -c, the file path becomes $0, which the ". \"$0\"" script sources. "0" becomes $1,
    // the case label that selects zeta's exports. The rest becomes "$@", the real command that the
    // file execs.
    const std::string zeta_args = R"(mcp_servers.zeta.args=["-c",". \"$0\"",")" + env_file +
                                  R"(","0","npx","-y","pkg","--dir=${env:WORK}/x"])";
    EXPECT_EQ(injection.args,
              (std::vector<std::string>{"-c", zeta_command, "-c", zeta_args, "-c",
                                        R"(mcp_servers.alpha.command="alpha-server")", "-c",
                                        zeta_command, "-c", zeta_args}));
    EXPECT_TRUE(injection.env.empty());
    EXPECT_EQ(injection.path, std::nullopt);
    // The single quote in the secret is written as '\'' inside single quotes. HOME_REF is absent
    // because references cannot be expanded here.
    EXPECT_EQ(read("agent-codex-env.sh"),
              "# The variables of the MCP servers pendra handed to codex, one case per server.\n"
              "pendra_server=$1\nshift\ncase $pendra_server in\n"
              "0) export TOKEN='s3cr'\\''et'; ;;\n"
              "esac\nunset pendra_server\nexec \"$@\"\n");

    // What codex then runs, run here by the real sh: the server sees its variable.
    std::vector<std::string> argv = {"/bin/sh", "-c", ". \"$0\"", env_file, "0", "/usr/bin/env"};
    // /usr/bin/env stands where npx would run and prints the environment it received.
    const ProcessRun run = run_to_end(argv);
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(run.outcome.success()) << run.outcome.err;
    EXPECT_NE(run.outcome.out.find("\nTOKEN=s3cr'et\n"), std::string::npos);
    // The selector variable is unset before exec, so the server never sees it.
    EXPECT_EQ(run.outcome.out.find("pendra_server"), std::string::npos);
}

// Running all three runtimes in one home leaves all three generated files in place for the mode
// checks. The secret must appear in none of the arguments or variable values.
TEST_F(AgentInjection, SecretsStayInOwnerOnlyFiles) {
    write_config(kConfig);
    for (const std::string runtime : {"codex", "claude-code", "opencode"}) {
        SCOPED_TRACE(runtime);
        const auto injection = inject(kRequest, runtime);
        for (const std::string &arg : injection.args)
            EXPECT_EQ(arg.find("s3cr"), std::string::npos) << arg;
        for (const auto &[name, value] : injection.env)
            EXPECT_EQ(value.find("s3cr"), std::string::npos);
    }
    for (const char *name : {"agent-codex-env.sh", "agent-mcp.json", "agent-opencode.json"})
        EXPECT_EQ(mode_of(file(name)), 0600u) << name;
    EXPECT_EQ(mode_of(folder().string()), 0700u);
}

// Values made only of references, even a partial one like "x${env:B}", leave nothing to export. So
// there is no sh wrapper and no env file, just the command and args overrides.
TEST_F(AgentInjection, CodexWithoutVariablesIsCommandAndArgsOnly) {
    write_config(R"({"mcpServers": {"fs": {"command": "npx", "args": ["-y", "pkg"],
                    "env": {"A": "${env:A}", "B": "x${env:B}"}}}})");
    const auto injection = inject({"fs"}, "codex");
    EXPECT_EQ(injection.args,
              (std::vector<std::string>{"-c", R"(mcp_servers.fs.command="npx")", "-c",
                                        R"(mcp_servers.fs.args=["-y","pkg"])"}));
    EXPECT_FALSE(fs::exists(folder() / "agent-codex-env.sh"));
}

// Every override must read back, with a real TOML reader, as exactly the server's name and
// values, whatever characters they hold.
TEST_F(AgentInjection, CodexOverridesParseAsToml) {
    // Names and commands with dots, spaces, quotes, equals signs, newlines, tabs, backslashes,
    // control bytes and non-ASCII text. Each must survive TOML quoting unchanged.
    const std::vector<std::pair<std::string, std::string>> servers = {
        {"my.server", "npx"},
        {"with space", "/opt/my tools/srv"},
        {"quote\"d", "say \"hi\""},
        {"a=b", "x=y"},
        {"plain_name-1", "line\nbreak"},
        {"tab", "a\tb\\c"},
        {"ctl", std::string("bell\x07 del\x7f", 10)},
        {"ünï", "ü"},
    };
    json config = {{"mcpServers", json::object()}};
    std::vector<std::string> names;
    for (const auto &[name, command] : servers) {
        config["mcpServers"][name] = {{"command", command}, {"args", {command, "--x=\"1\""}}};
        names.push_back(name);
    }
    write_config(config.dump());
    const auto injection = inject(names, "codex");
    // Each server yields four strings: "-c", the command override, "-c" and the args override.
    ASSERT_EQ(injection.args.size(), servers.size() * 4);

    json overrides = json::array();
    // The odd indices are the overrides themselves, with the "-c" flags skipped.
    for (std::size_t i = 1; i < injection.args.size(); i += 2)
        overrides.push_back(injection.args[i]);
    // The Python script parses each override with tomllib and prints the results as one JSON
    // array.
    const std::string script =
        "import json, sys, tomllib\n"
        "print(json.dumps([tomllib.loads(o) for o in json.load(sys.stdin)]))\n";
    RunOptions options;
    // The overrides go in through stdin as JSON, so none of their characters pass through argv
    // unchanged.
    options.input = overrides.dump();
    const ProcessRun run = run_to_end({"/usr/bin/python3", "-c", script}, options);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.outcome.success()) << run.outcome.err;
    const json parsed = json::parse(run.outcome.out);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const auto &[name, command] = servers[i];
        SCOPED_TRACE(name);
        // Entry 2i must be exactly {mcp_servers: {name: {command}}}. A dotted name like
        // "my.server" must therefore stay a single quoted key instead of nesting.
        EXPECT_EQ(parsed.at(2 * i), json({{"mcp_servers", {{name, {{"command", command}}}}}}));
        EXPECT_EQ(parsed.at(2 * i + 1),
                  json({{"mcp_servers", {{name, {{"args", {command, "--x=\"1\""}}}}}}}));
    }
}

TEST_F(AgentInjection, Failures) {
    struct Case {
        std::string name;
        std::string config;
        std::vector<std::string> servers;
        std::string runtime;
        std::string error;
    };
    // The last case has an empty mcp.json and an unknown runtime, yet it reports the missing
    // servers. Servers are resolved before the runtime is checked, and an empty file counts as
    // having no servers rather than as invalid.
    const std::vector<Case> cases = {
        {"disabled and missing",
         R"({"mcpServers": {"a": {"command": "x", "enabled": false}}})",
         {"a", "b"},
         "codex",
         "None of the requested MCP servers are configured and enabled."},
        {"no servers asked",
         R"({"mcpServers": {"a": {"command": "x"}}})",
         {},
         "codex",
         "None of the requested MCP servers are configured and enabled."},
        {"names are case-sensitive",
         R"({"mcpServers": {"a": {"command": "x"}}})",
         {"A"},
         "codex",
         "None of the requested MCP servers are configured and enabled."},
        {"unknown runtime",
         R"({"mcpServers": {"a": {"command": "x"}}})",
         {"a"},
         "aider",
         "pendra does not know how to give aider its MCP servers."},
        {"unknown runtime and no server",
         "",
         {"a"},
         "aider",
         "None of the requested MCP servers are configured and enabled."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_config(c.config);
        auto injection = mcp_agent_injection(c.servers, c.runtime, env());
        ASSERT_FALSE(injection);
        EXPECT_EQ(injection.error(), c.error);
    }

    // A server without a command fails to read. rfind with position 0 is a starts-with test on the
    // message.
    write_config(R"({"mcpServers": {"a": {}}})");
    auto invalid = mcp_agent_injection({"a"}, "codex", env());
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().rfind("Invalid mcp.json: ", 0), 0u) << invalid.error();

    // The folder of mcp.json cannot be made: HOME/.config is a file.
    fs::remove_all(home_ / ".config");
    // With a regular file at HOME/.config, creating .config/pendra must fail, and the message
    // starts with "Could not create <folder>: ".
    std::ofstream(home_ / ".config") << "not a folder";
    auto folder_error = write_agent_config_file("agent-mcp.json", "{}", env());
    ASSERT_FALSE(folder_error);
    EXPECT_EQ(folder_error.error().rfind("Could not create " + folder().string() + ": ", 0), 0u)
        << folder_error.error();
}

// The plain form drops "env:", and the second form drops the leading "$". An empty name is still
// rewritten. An unterminated "${env:open" is left alone. In "${env:A-${env:B}" the first reference
// runs to the first "}", giving the name "A-${env:B", so the inner one is not rewritten again.
TEST(EnvReferences, RewrittenPerRuntime) {
    struct Case {
        std::string text;
        std::string plain;
        std::string opencode;
    };
    const std::vector<Case> cases = {
        {"no reference", "no reference", "no reference"},
        {"--dir=${env:WORK}/sub", "--dir=${WORK}/sub", "--dir={env:WORK}/sub"},
        {"${env:A}${env:B}", "${A}${B}", "{env:A}{env:B}"},
        {"${env:}", "${}", "{env:}"},
        {"x${env:A}}", "x${A}}", "x{env:A}}"},
        {"a ${env:A} b ${env:open", "a ${A} b ${env:open", "a {env:A} b ${env:open"},
        {"${env:A-${env:B}", "${A-${env:B}", "{env:A-${env:B}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_plain_env_refs(c.text), c.plain);
        EXPECT_EQ(to_opencode_env_refs(c.text), c.opencode);
    }
}

TEST(Toml, QuoteAndKey) {
    EXPECT_EQ(toml_quote(R"(C:\a "b")"), R"("C:\\a \"b\"")");
    EXPECT_EQ(toml_quote("a\nb\tc\r\x01"), R"("a\nb\tc\r\u0001")");
    EXPECT_EQ(toml_key("fs-1_x"), "fs-1_x");
    EXPECT_EQ(toml_key("my.server"), R"("my.server")");
    EXPECT_EQ(toml_key(""), R"("")");
}

} // namespace
} // namespace pendra::agent_mcp
