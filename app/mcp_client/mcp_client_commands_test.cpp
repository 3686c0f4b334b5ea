/*
 * Tests the rule for unconfirmed tool calls, the reduction of tool and resource results to text,
 * and the command rows run the way the dispatcher runs them. The pure functions are checked
 * against tables of cases, each traced by name so a failure shows which row broke. The fixture
 * points HOME at a test folder and registers a fresh manager in a state registry, so configs
 * written through TestHome are the ones the commands load. The live tests start MISBEHAVING_SERVER
 * with one argument that selects its behaviour, and cover connecting, listing, calling,
 * disconnecting and timeouts from end to end.
 */
#include "mcp_client/mcp_client_commands.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "ipc/state_registry.hpp"
#include "ipc/test_support.hpp"
#include "mcp_client/test_home.hpp"

namespace pendra::mcp_client {
namespace {

using testing::TestHome;
namespace fs = std::filesystem;

// A server config whose cases differ only in the autoTools list; the rule under test never starts
// the command.
mcp_config::McpServerConfig config_with(std::vector<std::string> auto_tools) {
    mcp_config::McpServerConfig config;
    config.command = "x";
    config.auto_tools = std::move(auto_tools);
    return config;
}

// Passing annotated = false leaves annotations empty, which is a different case from annotations
// whose hints are all missing; the title hint is always left unset.
ToolInfo tool(std::string name, std::optional<bool> read_only, std::optional<bool> destructive,
              bool annotated = true) {
    ToolInfo info;
    info.name = std::move(name);
    if (annotated)
        info.annotations = ToolAnnotations{std::nullopt, read_only, destructive};
    return info;
}

TEST(UnattendedRule, Table) {
    const std::vector<ToolInfo> tools = {
        tool("read", true, std::nullopt),
        tool("read-false", true, false),
        tool("wipe", true, true),
        tool("unmarked", std::nullopt, std::nullopt),
        tool("bare", std::nullopt, std::nullopt, false),
        tool("writes", false, false),
    };
    struct Case {
        std::string tool;
        std::vector<std::string> auto_tools;
        bool allowed;
    };
    // A tool is allowed only when it appears by exact name in autoTools, or when the listing has
    // readOnlyHint true and destructiveHint not true. For example, "wipe" with autoTools {"wipe"}
    // is allowed even though its hints would refuse it.
    const std::vector<Case> cases = {
        {"read", {}, true},       {"read-false", {}, true},
        {"wipe", {}, false},                           // read-only but destructive
        {"unmarked", {}, false},                       // a missing hint is not true
        {"bare", {}, false},                           // no annotations at all
        {"writes", {}, false},    {"gone", {}, false}, // not in the last listing
        {"wipe", {"wipe"}, true}, {"bare", {"bare"}, true},
        {"gone", {"gone"}, true}, // listed in autoTools though the server no longer lists it
        {"Read", {}, false},      // names are exact
    };
    // SCOPED_TRACE labels each failure with the tool name, because several rows share a name and
    // differ only in autoTools.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tool);
        EXPECT_EQ(unattended_call_allowed(config_with(c.auto_tools), tools, c.tool), c.allowed);
    }
    // The refusal text is checked word for word: it names the tool and the server and tells the
    // user to add the tool to "autoTools".
    EXPECT_EQ(unattended_refusal("delete_entities", "memory"),
              "delete_entities is not marked read-only by memory, so pendra will not call it on "
              "its own. Add it to that server's \"autoTools\" to allow it.");
}

// Text parts win over structuredContent, which is used only when no text was collected. Images,
// blobs, non-string text and non-object entries are skipped, and is_error is set only by a boolean
// true.
TEST(ResultReduction, ToolCallTable) {
    struct Case {
        std::string name;
        std::string result;
        std::string text;
        bool is_error;
    };
    const std::vector<Case> cases = {
        {"two texts",
         R"({"content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]})", "a\n\nb",
         false},
        {"image and structured",
         R"({"content": [{"type": "image", "data": "AA=="}], "structuredContent": {"a": 1}})",
         R"({"a":1})", false},
        {"image only", R"({"content": [{"type": "image", "data": "AA=="}]})", "", false},
        {"structured ignored when text",
         R"({"content": [{"type": "text", "text": "t"}], "structuredContent": {"a": 1}})", "t",
         false},
        {"embedded resource",
         R"({"content": [{"type": "resource", "resource": {"uri": "u", "text": "r"}},
            {"type": "resource", "resource": {"uri": "u", "blob": "AA=="}}, {"type": "text", "text": 5}, 7]})",
         "r", false},
        {"isError true", R"({"isError": true, "content": [{"type": "text", "text": "boom"}]})",
         "boom", true},
        {"isError not boolean", R"({"isError": "yes"})", "", false},
        {"not an object", R"(["x"])", "", false},
    };
    // For example, "two texts" collects "a" and "b" and joins them with a blank line into
    // "a\n\nb".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ToolCallText reduced = reduce_tool_result(Json::parse(c.result));
        EXPECT_EQ(reduced.text, c.text);
        EXPECT_EQ(reduced.is_error, c.is_error);
    }
}

// Blob entries, non-object entries and non-string text are skipped, and a `contents` that is not
// an array reduces to "".
TEST(ResultReduction, Resources) {
    EXPECT_EQ(reduce_resource_contents(Json::parse(
                  R"({"contents": [{"uri": "a", "text": "one"}, {"uri": "b", "blob": "AA=="},
                      "x", {"text": 3}, {"uri": "c", "text": "two"}]})")),
              "one\n\ntwo");
    EXPECT_EQ(reduce_resource_contents(Json::parse(R"({"contents": {}})")), "");
    EXPECT_EQ(reduce_resource_contents(Json::parse(R"({})")), "");

    // A missing `resources` list is an empty array rather than an error.
    EXPECT_EQ(*read_resources_list(Json::parse("{}")), Json::array());
    // Extra fields such as size are dropped, and a missing description or mimeType becomes null.
    auto rows = read_resources_list(
        Json::parse(R"({"resources": [{"uri": "test://1", "name": "One", "size": 3}]})"));
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->dump(),
              R"([{"uri":"test://1","name":"One","description":null,"mimeType":null}])");
    // One row without a uri fails the whole listing, and the error names the missing field.
    auto bad = read_resources_list(Json::parse(R"({"resources": [{"name": "no uri"}]})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Unexpected resources/list response: missing field `uri`");
}

// Commands called the way the dispatcher calls them, with HOME pointed at a test folder.
class McpCommands : public ::testing::Test {
  protected:
    // HOME is saved only when set. Registering the manager makes it reachable as state by the
    // commands under test.
    void SetUp() override {
        if (const char *home = std::getenv("HOME"))
            saved_home_ = home;
        ::setenv("HOME", home_.home().c_str(), 1);
        registry_.manage(manager_);
    }
    void TearDown() override {
        if (saved_home_)
            ::setenv("HOME", saved_home_->c_str(), 1);
    }
    // Runs the row and returns at once; the answer may be filled later from another thread, which
    // lets a test start many calls without waiting.
    std::shared_ptr<ipc::testing::Answer> start(const ipc::CommandRow &row, Json payload) {
        auto answer = std::make_shared<ipc::testing::Answer>();
        auto invocation = ipc::testing::make_invocation(std::string(row.name), payload, answer);
        invocation.set_states(&registry_);
        row.run(invocation);
        return answer;
    }
    // The copy is taken under the recording lock so that it cannot race with a write from the
    // command's thread.
    ipc::testing::Answer call(const ipc::CommandRow &row, Json payload = Json::object()) {
        auto answer = start(row, std::move(payload));
        ipc::testing::wait_for_answer(answer);
        std::lock_guard lock(ipc::testing::RecordingAnswerer::lock());
        return *answer;
    }

    TestHome home_;
    std::shared_ptr<McpManager> manager_ = std::make_shared<McpManager>();
    ipc::StateRegistry registry_;
    std::optional<std::string> saved_home_;
};

TEST_F(McpCommands, StarterFileWrittenOnceAndListed) {
    auto created = call(mcp_config_create_row());
    ASSERT_TRUE(created.ok) << created.value;
    EXPECT_EQ(created.value, home_.config_file().string());
    EXPECT_EQ(call(mcp_config_path_row()).value, home_.config_file().string());
    std::ifstream in(home_.config_file());
    std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, kStarterConfig);

    // The starter's only server is disabled and not connected, so it reports no tools, no server
    // info and an empty detail.
    auto listed = call(mcp_list_servers_row());
    ASSERT_TRUE(listed.ok) << listed.value;
    EXPECT_EQ(listed.value.dump(),
              R"([{"name":"example-remove-me","command":"npx","enabled":false,"connected":false,)"
              R"("tool_count":0,"server_info":null,"detail":""}])");

    // An existing file, even an empty or invalid one, is never touched.
    for (const std::string existing : {"", "not json"}) {
        // Writing "" or "not json" first shows that create still reports success and leaves the
        // existing bytes exactly as they were.
        home_.write_config(existing);
        auto again = call(mcp_config_create_row());
        ASSERT_TRUE(again.ok);
        std::ifstream check(home_.config_file());
        std::string kept((std::istreambuf_iterator<char>(check)), {});
        EXPECT_EQ(kept, existing);
    }
}

TEST_F(McpCommands, ConnectListDisconnect) {
    // Both servers run the same program; only the argument selects how it behaves.
    home_.write_config(R"({"mcpServers": {"good": {"command": ")" MISBEHAVING_SERVER
                       R"(", "args": ["good"]},
        "tools-error": {"command": ")" MISBEHAVING_SERVER R"(", "args": ["tools-error"]}}})");
    // mcp_connect answers with the tool list. The third tool has no description, schema or
    // annotations, and tool_info_json writes each of them as null.
    auto tools = call(mcp_connect_row(), {{"name", "good"}});
    ASSERT_TRUE(tools.ok) << tools.value;
    ASSERT_EQ(tools.value.size(), 3u);
    EXPECT_EQ(tools.value[2].dump(),
              R"({"name":"plain","description":null,"inputSchema":null,"annotations":null})");

    auto listed = call(mcp_list_servers_row());
    ASSERT_TRUE(listed.ok) << listed.value;
    EXPECT_EQ(listed.value[0]["connected"], true);
    EXPECT_EQ(listed.value[0]["tool_count"], 3);
    EXPECT_EQ(listed.value[0]["server_info"]["name"], "misbehaving");

    // Refused unattended, allowed when confirmed; null arguments are sent as {}.
    auto refused =
        call(mcp_call_tool_row(), {{"name", "good"}, {"tool", "wipe"}, {"unattended", true}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, unattended_refusal("wipe", "good"));
    auto confirmed =
        call(mcp_call_tool_row(), {{"name", "good"}, {"tool", "wipe"}, {"arguments", nullptr}});
    ASSERT_TRUE(confirmed.ok) << confirmed.value;
    EXPECT_EQ(confirmed.value.dump(), R"({"text":"{}","is_error":false})");

    // A server that fails tools/list connects, but mcp_connect reports the failed listing.
    auto failing = call(mcp_connect_row(), {{"name", "tools-error"}});
    EXPECT_FALSE(failing.ok);
    EXPECT_EQ(failing.value, "Method not found (code -32601)");

    // The test holds its own reference to the connection. The later check therefore shows that
    // disconnect kills and reaps the server without waiting for the last owner to let go.
    std::shared_ptr<McpConnection> connection = live_connection(*manager_, "good");
    ASSERT_NE(connection, nullptr);
    pid_t pid = connection->child.value.pid;
    auto disconnected = call(mcp_disconnect_row(), {{"name", "good"}});
    ASSERT_TRUE(disconnected.ok);
    EXPECT_TRUE(disconnected.value.is_null());
    // Killed and reaped at once, though this test still holds the connection.
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
    EXPECT_TRUE(call(mcp_disconnect_row(), {{"name", "good"}}).ok); // not connected: no error
    EXPECT_EQ(call(mcp_list_servers_row()).value[0]["connected"], false);
}

// Twenty tool calls to a server that never answers each wait for their deadline. Listing servers
// and tools must still answer at once, which shows that a waiting call holds no lock those
// commands need.
TEST_F(McpCommands, ServerThatNeverAnswersHoldsNoOtherCommand) {
    home_.write_config(R"({"mcpServers": {"stuck": {"command": ")" MISBEHAVING_SERVER
                       R"(", "args": ["never-call"]}}})");
    ASSERT_TRUE(call(mcp_connect_row(), {{"name", "stuck"}}).ok);
    std::vector<std::shared_ptr<ipc::testing::Answer>> calls;
    for (int i = 0; i < 20; ++i)
        calls.push_back(start(mcp_call_tool_row(), {{"name", "stuck"}, {"tool", "read"}}));
    // Every one of them now waits out its 30 seconds; other commands still answer at once.
    auto listed = call(mcp_list_servers_row());
    ASSERT_TRUE(listed.ok) << listed.value;
    auto tools = call(mcp_list_tools_row(), {{"name", "stuck"}});
    ASSERT_TRUE(tools.ok) << tools.value;
    {
        // A count of zero, read under the recording lock, confirms that none of the calls had
        // answered while the other commands ran.
        std::lock_guard lock(ipc::testing::RecordingAnswerer::lock());
        for (const auto &answer : calls)
            EXPECT_EQ(answer->count, 0);
    }
    // Each call then ends with send_request's timeout error for tools/call.
    for (const auto &answer : calls) {
        ipc::testing::wait_for_answer(answer);
        std::lock_guard lock(ipc::testing::RecordingAnswerer::lock());
        EXPECT_EQ(answer->value, "The MCP server did not answer tools/call within 30s.");
    }
}

} // namespace
} // namespace pendra::mcp_client
