/*
 * Tests the MCP client, using mcp.json entries in a TestHome that start MISBEHAVING_SERVER in a
 * chosen mode. The cases cover reading tools/list results and their interface form, the exact
 * lines of the handshake, concurrent requests matched by id, reuse and removal of a connection,
 * configuration failures, and servers that stay silent, chatter, exit, send oversized lines or
 * answer with wrong ids. Tests drive the client through connect_server, send_request, call_tool
 * and kill_server. They read the connection's Locked fields only while holding each field's mutex.
 */
#include "mcp_client/mcp_connection.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "mcp_client/mcp_client_commands.hpp"
#include "mcp_client/test_home.hpp"

namespace pendra::mcp_client {
namespace {

using testing::TestHome;
namespace fs = std::filesystem;

// Returns one mcpServers entry as JSON text with the mode as the first argument; a non-empty
// record path becomes a second argument, e.g. ("good", "/h/r.txt") gives args ["good",
// "/h/r.txt"], and the server then appends every line it receives to that file.
std::string server_entry(const std::string &mode, const std::string &record = "") {
    Json entry = {{"command", MISBEHAVING_SERVER}, {"args", Json::array({mode})}};
    if (!record.empty())
        entry["args"].push_back(record);
    return entry.dump();
}

// Lines come back without their newline; a file that cannot be opened gives an empty vector,
// because the first getline already fails.
std::vector<std::string> read_lines(const fs::path &file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Waits for a condition that another thread or process makes true; the limit only ends a
// test that would otherwise hang.
template <typename Condition> bool eventually(Condition condition) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        // Polling every 20 ms keeps the wait short without spinning a core.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Signal 0 only probes for the process: ESRCH means no such process, while a zombie still counts
// as present, so this is true only once the process has also been reaped.
bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The pid is read under the child record's mutex because the connection code writes that record
// too.
pid_t pid_of(McpConnection &connection) {
    std::lock_guard lock(connection.child.mutex);
    return connection.child.value.pid;
}

TEST(McpAnswers, ToolListsAndErrors) {
    struct Case {
        std::string name;
        std::string result;
        std::size_t tools; // when it reads
        std::string error; // the start of the error, when it fails
    };
    // A non-object result, or an object without tools, reads as an empty list, but a null tools
    // member is a fault; the last case shows that unknown annotation members and outputSchema are
    // ignored.
    const std::vector<Case> cases = {
        {"not an object", "[]", 0, ""},
        {"no tools", "{}", 0, ""},
        {"tools null", R"({"tools": null})", 0,
         "Unexpected tools/list response: tools: invalid type: null"},
        {"tool without name", R"({"tools": [{"name": "a"}, {"description": "b"}]})", 0,
         "Unexpected tools/list response: tools[1]: missing field `name`"},
        {"hint not boolean",
         R"({"tools": [{"name": "a", "annotations": {"readOnlyHint": "yes"}}]})", 0,
         "Unexpected tools/list response: tools[0]: annotations.readOnlyHint: invalid type"},
        {"members may be missing", R"({"tools": [{"name": "a"}, {"name": "b", "inputSchema": null,
            "annotations": {"title": "B", "other": 1}, "outputSchema": {}}]})",
         2, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto tools = read_tools_list(Json::parse(c.result));
        if (c.error.empty()) {
            ASSERT_TRUE(tools) << tools.error();
            EXPECT_EQ(tools->size(), c.tools);
        } else {
            ASSERT_FALSE(tools);
            // Only the start is compared, so the reader may append more detail.
            EXPECT_TRUE(tools.error().starts_with(c.error)) << tools.error();
        }
    }

    auto tools = read_tools_list(Json::parse(
        R"({"tools": [{"name": "a"}, {"name": "b", "annotations": {"readOnlyHint": true}}]})"));
    ASSERT_TRUE(tools);
    // Absent members are written as null rather than left out; absent annotations stay null, while
    // present ones get all three members.
    EXPECT_EQ(tool_info_json((*tools)[0]).dump(),
              R"({"name":"a","description":null,"inputSchema":null,"annotations":null})");
    EXPECT_EQ(tool_info_json((*tools)[1]).dump(),
              R"({"name":"b","description":null,"inputSchema":null,"annotations":)"
              R"({"title":null,"readOnlyHint":true,"destructiveHint":null}})");
    EXPECT_EQ(rpc_error_text("Method not found", -32601), "Method not found (code -32601)");
    // The params we build are written with their keys in ascending byte order.
    EXPECT_EQ(
        request_line(7, "tools/call", Json{{"name", "t"}, {"arguments", {{"b", 1}, {"a", 2}}}}),
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"arguments":{"a":2,"b":1},"name":"t"}})");
}

TEST(McpConnection, HandshakeLinesToolsAndDisconnect) {
    TestHome home;
    fs::path record = home.home() / "received.txt";
    // The record file captures the handshake exactly as the server received it.
    home.write_config(R"({"mcpServers": {"good": )" + server_entry("good", record) + "}}");
    McpManager manager;
    auto connection = connect_server(manager, "good", home.env());
    ASSERT_TRUE(connection) << connection.error();

    auto lines = read_lines(record);
    // The handshake is initialize with id 1, then the initialized notification, which has no id,
    // then tools/list with id 2, so ids start at 1 and a notification takes none.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(
        lines[0],
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},)"
        R"("clientInfo":{"name":"pendra","version":"0.6.2"},"protocolVersion":"2025-06-18"}})");
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");

    {
        std::lock_guard lock((*connection)->tools.mutex);
        // 3 is the number of tools the test server lists; connect_server stored them while
        // connecting.
        EXPECT_EQ((*connection)->tools.value.size(), 3u);
    }
    {
        std::lock_guard lock((*connection)->server_info.mutex);
        // server_info holds the serverInfo member of the initialize answer.
        EXPECT_EQ((*connection)->server_info.value,
                  Json({{"name", "misbehaving"}, {"version", "1"}}));
    }
    // The connection is kept and handed out again.
    auto again = connect_server(manager, "good", home.env());
    ASSERT_TRUE(again);
    // The same pointer shows that no second process was started.
    EXPECT_EQ(again->get(), connection->get());

    // Two requests at once each get their own answer.
    auto first = std::async(std::launch::async, [&] {
        return send_request(**connection, "tools/call",
                            Json{{"name", "read"}, {"arguments", {{"n", 1}}}}, 30);
    });
    auto second = std::async(std::launch::async, [&] {
        return send_request(**connection, "tools/call",
                            Json{{"name", "read"}, {"arguments", {{"n", 2}}}}, 30);
    });
    // Each answer echoes its own arguments, so answers matched to the wrong id would show up as
    // swapped n values.
    auto one = first.get(), two = second.get();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(reduce_tool_result(*one).text, R"({"n":1})");
    EXPECT_EQ(reduce_tool_result(*two).text, R"({"n":2})");

    // An unknown method is answered with an error object.
    auto unknown = send_request(**connection, "prompts/list", Json::object(), 30);
    ASSERT_FALSE(unknown);
    // The server's error object comes back in rpc_error_text's "<message> (code <code>)" form.
    EXPECT_EQ(unknown.error(), "Method not found (code -32601)");

    pid_t pid = pid_of(**connection);
    {
        // The manager's entry goes first, so the manager no longer holds the connection when it is
        // killed; process_gone right after kill_server expects the server to be reaped, not left a
        // zombie.
        std::lock_guard lock(manager.connections.mutex);
        manager.connections.value.erase("good");
    }
    kill_server(**connection);
    EXPECT_TRUE(process_gone(pid));
    // A killed server's requests fail rather than wait.
    auto after = send_request(**connection, "tools/list", Json::object(), 30);
    EXPECT_FALSE(after);
}

TEST(McpConnection, ConfigurationFailures) {
    TestHome home;
    // Each entry fails at a different stage; for "nowhere" the missing folder is reported as a
    // failed start of the command "true".
    home.write_config(R"({"mcpServers": {
        "off": {"command": "x", "enabled": false},
        "missing": {"command": "/nonexistent/mcp-server"},
        "nowhere": {"command": "true", "cwd": "${env:MCP_TEST_HOME}/no/such/folder"}}})");
    McpManager manager;
    struct Case {
        std::string name;
        std::string error; // its start
    };
    const std::vector<Case> cases = {
        {"unknown", "No MCP server named unknown is configured."},
        {"off", "The MCP server off is disabled."},
        {"missing", "Could not start /nonexistent/mcp-server: No such file or directory"},
        {"nowhere", "Could not start true: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = connect_server(manager, c.name, home.env());
        ASSERT_FALSE(connection);
        EXPECT_TRUE(connection.error().starts_with(c.error)) << connection.error();
    }
    // An unparsable mcp.json fails every look-up before the name is checked, even for a name that
    // was configured.
    home.write_config("{");
    auto connection = connect_server(manager, "off", home.env());
    ASSERT_FALSE(connection);
    EXPECT_TRUE(connection.error().starts_with("Invalid mcp.json: ")) << connection.error();
}

TEST(McpConnection, MisbehavingServers) {
    TestHome home;
    Json servers = Json::object();
    for (const char *mode : {"silent", "chatter", "string-id", "exit-on-call", "huge-line",
                             "method-id", "tools-error"})
        servers[mode] = Json::parse(server_entry(mode));
    home.write_config(Json{{"mcpServers", servers}}.dump());
    McpManager manager;

    // Runs the cases side by side: the silent one waits out the whole initialize time-out.
    auto silent = std::async(std::launch::async,
                             [&] { return connect_server(manager, "silent", home.env()); });

    {
        SCOPED_TRACE("a request of the server's own with a waiting id is no answer");
        // The server first sends a request of its own that carries the waiting id, then the real
        // answer; the call still receives the echoed arguments, so a message with a method is not
        // taken as the answer.
        auto called = call_tool(manager, "method-id", "read", Json{{"k", "v"}}, false, home.env());
        ASSERT_TRUE(called) << called.error();
        EXPECT_EQ((*called)["text"], R"({"k":"v"})");
    }
    {
        SCOPED_TRACE("an answer with a string id is ignored and the request times out");
        auto connection = connect_server(manager, "string-id", home.env());
        ASSERT_TRUE(connection) << connection.error();
        // A one-second time-out keeps the test short; the answer's id is a JSON string and never
        // matches the numeric id being waited on.
        auto called = send_request(**connection, "tools/call", Json{{"name", "read"}}, 1);
        ASSERT_FALSE(called);
        EXPECT_EQ(called.error(), "The MCP server did not answer tools/call within 1s.");
    }
    {
        SCOPED_TRACE("exit during a request");
        // The server exits with status 3 on tools/call, and the waiting request fails with the
        // exit error instead of waiting out its 30 s.
        auto called = call_tool(manager, "exit-on-call", "read", std::nullopt, false, home.env());
        ASSERT_FALSE(called);
        EXPECT_EQ(called.error(), "The MCP server exited.");
        // The dead server's entry goes at the next look-up, and a new process is started.
        auto old = connect_server(manager, "exit-on-call", home.env());
        ASSERT_TRUE(old) << old.error();
        pid_t old_pid = pid_of(**old);
        (void)call_tool(manager, "exit-on-call", "read", std::nullopt, false, home.env());
        ASSERT_TRUE(
            eventually([&] { return live_connection(manager, "exit-on-call") == nullptr; }));
        auto fresh = connect_server(manager, "exit-on-call", home.env());
        ASSERT_TRUE(fresh) << fresh.error();
        // A different pid shows that a new process was started rather than the dead one being
        // returned.
        EXPECT_NE(pid_of(**fresh), old_pid);
    }
    {
        SCOPED_TRACE("a line over the limit");
        auto called = call_tool(manager, "huge-line", "read", std::nullopt, false, home.env());
        ASSERT_FALSE(called);
        // The server's 50 MiB line exceeds the client's 16 MiB limit, so the request fails with
        // this message.
        EXPECT_EQ(called.error(), "The MCP server sent a line longer than 16 MiB.");
    }
    {
        SCOPED_TRACE("a failing tools/list still connects");
        auto connection = connect_server(manager, "tools-error", home.env());
        ASSERT_TRUE(connection) << connection.error();
        std::lock_guard lock((*connection)->tools.mutex);
        // The tools/list error does not fail the connection; its tools simply stay empty.
        EXPECT_TRUE((*connection)->tools.value.empty());
    }
    {
        SCOPED_TRACE("the standard error ring");
        auto connection = connect_server(manager, "chatter", home.env());
        ASSERT_TRUE(connection) << connection.error();
        std::string expected;
        for (int i = 11; i <= 30; ++i) {
            if (i > 11)
                expected += "\n";
            expected += i == 25 ? std::string(kStderrLineBytes, 'x') : "line " + std::to_string(i);
        }
        // The lines arrive through the server's standard-error reader on its own schedule, so the
        // text is polled until it matches.
        EXPECT_TRUE(eventually([&] { return stderr_text(**connection) == expected; }))
            << stderr_text(**connection).substr(0, 200);
    }
    {
        SCOPED_TRACE("initialize never answered");
        auto connection = silent.get();
        ASSERT_FALSE(connection);
        // The error is the time-out message followed by the kept standard-error lines; the silent
        // server wrote its pid there, which lets the test check that the process was killed.
        const std::string start =
            "The MCP server did not answer initialize within 20s.\nwarming up, pid ";
        ASSERT_TRUE(connection.error().starts_with(start)) << connection.error();
        EXPECT_TRUE(connection.error().ends_with("\nstill warming up")) << connection.error();
        // stoi stops at the newline after the pid's digits.
        pid_t pid = std::stoi(connection.error().substr(start.size()));
        EXPECT_TRUE(process_gone(pid));
        // The failed connection is not kept for later look-ups.
        EXPECT_EQ(live_connection(manager, "silent"), nullptr);
    }
}

} // namespace
} // namespace pendra::mcp_client
