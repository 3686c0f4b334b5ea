/*
 * Tests the protocol layer end to end over a Unix socket pair. A thread runs serve_mcp_connection
 * on one end, and the test writes request lines and reads reply lines on the other, like a client.
 * Expected replies are compared as exact text, which works because nlohmann's default object type
 * keeps keys in sorted order when dumped. Each exchange ends with a marker ping, so a line that
 * gets no reply shows up as missing rather than as a hang. The last test drives LineReader
 * directly against its cap.
 */
#include "protocol.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "line_reader.hpp"
#include "test_support.hpp"

namespace pendra::mcp_server {
namespace {

using testing::FakeInterface;

// A connection served on a thread over a socket pair, driven by the test like a client.
struct ServedConnection {
    // Declared before the thread, so state exists before the thread starts. The destructor joins
    // the thread before the members are destroyed.
    ServerState state;
    int client = -1;
    std::thread server;

    explicit ServedConnection(FakeInterface &fake) {
        // Set so that the serverInfo in the golden replies can name a fixed version.
        state.version = "0.6.2";
        // Every question the tools ask goes to the fake interface, not a window.
        state.ask = fake.ask_function();
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        client = pair[0];
        // The server end reads and writes the same descriptor, and the thread closes it once
        // serving returns.
        server = std::thread([this, fd = pair[1]] {
            LineReader reader(fd);
            serve_mcp_connection(state, reader, fd);
            ::close(fd);
        });
    }
    ~ServedConnection() {
        ::shutdown(client, SHUT_WR);
        server.join();
        ::close(client);
    }

    void send(std::string_view bytes) { ASSERT_TRUE(write_all(client, bytes)); }
    // Every reply line until the server has answered `marker` (a ping sent after the lines
    // under test), so that lines that get no reply show up as missing.
    std::vector<std::string> replies_before_marker() {
        // The server answers lines in order, so once this ping's reply arrives, every earlier line
        // has been answered or skipped.
        send("{\"jsonrpc\":\"2.0\",\"id\":\"marker\",\"method\":\"ping\"}\n");
        std::vector<std::string> lines;
        // A new reader per call is enough, because after the marker's reply the server writes
        // nothing until more is sent.
        LineReader reader(client);
        for (;;) {
            // The 20-second deadline turns a stuck server into a failure instead of a hang.
            auto read = reader.next(std::chrono::steady_clock::now() + std::chrono::seconds(20));
            if (read.status != LineStatus::line) {
                ADD_FAILURE() << "the connection ended before the marker";
                return lines;
            }
            // The exact marker reply text, with keys in sorted order.
            if (read.line == R"({"id":"marker","jsonrpc":"2.0","result":{}})")
                return lines;
            lines.push_back(read.line);
        }
    }
};

struct Golden {
    const char *name;
    std::string request; // one or more lines as sent
    std::vector<std::string> replies;
};

TEST(Protocol, GoldenRequestAndReplyLines) {
    // The data member that every unsupported-version error must carry, listing the versions in
    // preference order.
    const std::string unsupported_data =
        R"("data":{"supportedVersions":["2026-07-28","2025-06-18"]})";
    // Each case lists the lines sent and the reply lines expected. An empty list means no line may
    // be answered, as with notifications and blank lines. The cases cover id types, batches, _meta
    // versions, initialize version choice, parse errors and tools/call argument checks.
    const std::vector<Golden> cases = {
        {"ping with a number id",
         "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n",
         {R"({"id":7,"jsonrpc":"2.0","result":{}})"}},
        {"null id is answered; no jsonrpc member is fine",
         "{\"id\":null,\"method\":\"ping\"}\r\n",
         {R"({"id":null,"jsonrpc":"2.0","result":{}})"}},
        {"empty object",
         "{}\n",
         {R"({"error":{"code":-32600,"message":"missing method"},"id":null,"jsonrpc":"2.0"})"}},
        {"batch",
         "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]\n",
         {R"({"error":{"code":-32600,"message":"missing method"},"id":null,"jsonrpc":"2.0"})"}},
        {"notifications are never answered",
         "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n{\"method\":\"tools/"
         "call\"}\n",
         {}},
        {"blank lines are skipped", "\n   \n\t\n", {}},
        {"a notification method sent with an id",
         "{\"id\":2,\"method\":\"notifications/initialized\"}\n",
         {R"({"error":{"code":-32601,"message":"unknown method: notifications/initialized"},"id":2,"jsonrpc":"2.0"})"}},
        {"unsupported _meta version, even for ping",
         "{\"id\":3,\"method\":\"ping\",\"params\":{\"_meta\":{\"io.modelcontextprotocol/"
         "protocolVersion\":"
         "\"2024-11-05\"}}}\n",
         {R"({"error":{"code":-32000,)" + unsupported_data +
          R"(,"message":"unsupported protocol version: 2024-11-05"},"id":3,"jsonrpc":"2.0"})"}},
        {"a _meta version that is not a text is ignored",
         "{\"id\":4,\"method\":\"ping\",\"params\":{\"_meta\":{\"io.modelcontextprotocol/"
         "protocolVersion\":5}}}\n",
         {R"({"id":4,"jsonrpc":"2.0","result":{}})"}},
        {"initialize answers the client's version when we speak it",
         "{\"id\":5,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
         "\"clientInfo\":{\"name\":\"c\",\"version\":\"1\"},\"capabilities\":{}}}\n",
         {R"({"id":5,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
          R"("protocolVersion":"2025-06-18","serverInfo":{"name":"pendra","version":"0.6.2"}}})"}},
        {"initialize with a version we do not speak answers the newest that released clients "
         "accept",
         "{\"id\":6,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2099-01-01\"}}\n",
         {R"({"id":6,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
          R"("protocolVersion":"2025-06-18","serverInfo":{"name":"pendra","version":"0.6.2"}}})"}},
        {"initialize: the _meta version wins",
         "{\"id\":8,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\",\"_"
         "meta\":"
         "{\"io.modelcontextprotocol/protocolVersion\":\"2026-07-28\"}}}\n",
         {R"({"id":8,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
          R"("protocolVersion":"2026-07-28","serverInfo":{"name":"pendra","version":"0.6.2"}}})"}},
        {"server/discover",
         "{\"id\":\"d\",\"method\":\"server/discover\"}\n",
         {R"({"id":"d","jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"pendra",)"
          R"("version":"0.6.2"}},"cacheScope":"private","capabilities":{"tools":{"listChanged":false}},)"
          R"("resultType":"complete","supportedVersions":["2026-07-28","2025-06-18"],"ttlMs":60000}})"}},
        {"two requests on one line are one parse error",
         "{\"id\":1,\"method\":\"ping\"}{\"id\":2,\"method\":\"ping\"}\n",
         {R"({"error":{"code":-32700,"message":"syntax error while parsing value - unexpected '{'; expected end )"
          R"(of input at line 1 column 25"},"id":null,"jsonrpc":"2.0"})"}},
        {"tools/call without a name",
         "{\"id\":9,\"method\":\"tools/call\",\"params\":{\"name\":3}}\n",
         {R"({"error":{"code":-32602,"message":"tools/call requires a tool name"},"id":9,"jsonrpc":"2.0"})"}},
        {"tools/call with array arguments",
         "{\"id\":10,\"method\":\"tools/"
         "call\",\"params\":{\"name\":\"panes.list\",\"arguments\":[]}}\n",
         {R"({"error":{"code":-32602,"message":"arguments must be an object"},"id":10,"jsonrpc":"2.0"})"}},
        {"tools/call of an unknown tool",
         "{\"id\":11,\"method\":\"tools/call\",\"params\":{\"name\":\"x\"}}\n",
         {R"({"error":{"code":-32602,"message":"unknown tool: x"},"id":11,"jsonrpc":"2.0"})"}},
    };
    // A fresh fake and connection per case keep one case's client name and state out of the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeInterface fake;
        ServedConnection connection(fake);
        connection.send(c.request);
        // Fails when a line got an extra, missing or differently worded reply.
        EXPECT_EQ(connection.replies_before_marker(), c.replies);
    }
}

TEST(Protocol, ToolsListAndCallsThroughTheFakeInterface) {
    FakeInterface fake;
    // One focused terminal pane for the fake to describe.
    fake.panes = Json::array(
        {Json{{"id", "p1"}, {"title", "shell"}, {"kind", "terminal"}, {"focused", true}}});
    // The screen holds an escape character and a carriage return, to check how control characters
    // come out.
    fake.screens["p1"] = "$ ls\x1b[0m\r";
    ServedConnection connection(fake);
    connection.send(
        "{\"id\":1,\"method\":\"tools/list\"}\n"
        "{\"id\":2,\"method\":\"tools/"
        "call\",\"params\":{\"name\":\"panes.list\",\"arguments\":null}}\n"
        "{\"id\":3,\"method\":\"tools/"
        "call\",\"params\":{\"name\":\"pane.read\",\"arguments\":{\"pane\":\"p1\"}}}\n");
    auto replies = connection.replies_before_marker();
    // One reply per request; the marker's reply is not counted.
    ASSERT_EQ(replies.size(), 3u);
    auto tools = Json::parse(replies[0])["result"]["tools"];
    // Two tools are listed, the second being read-only and requiring a pane argument.
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0]["name"], "panes.list");
    EXPECT_EQ(tools[1]["annotations"], (Json{{"readOnlyHint", true}}));
    EXPECT_EQ(tools[1]["inputSchema"]["required"], Json::array({"pane"}));
    auto listed = Json::parse(replies[1])["result"];
    // The listed entry has a readable member beside the four fields the fake gave.
    EXPECT_EQ(listed["structuredContent"]["panes"][0], (Json{{"id", "p1"},
                                                             {"title", "shell"},
                                                             {"kind", "terminal"},
                                                             {"focused", true},
                                                             {"readable", false}}));
    // The block is the JSON text before cleaning, so its ESC is a JSON escape; the structured
    // value shows it made visible.
    auto read = Json::parse(replies[2])["result"];
    EXPECT_EQ(read["isError"], false);
    // Control characters in the structured screen are written as <U+XXXX> text.
    EXPECT_EQ(read["structuredContent"]["screen"], "$ ls<U+001B>[0m<U+000D>");
    EXPECT_NE(read["content"][0]["text"].get<std::string>().find("\\u001b[0m"), std::string::npos);
    // Only the pane.read call asked the person for consent.
    EXPECT_EQ(fake.consent_questions(), 1u);
}

TEST(Protocol, ConnectionEndsOnBytesThatAreNotUtf8) {
    FakeInterface fake;
    ServedConnection connection(fake);
    // The second line is not UTF-8, so the first ping is answered and the third is never read.
    connection.send("{\"id\":1,\"method\":\"ping\"}\n\xff\xfe\n{\"id\":2,\"method\":\"ping\"}\n");
    LineReader reader(connection.client);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    EXPECT_EQ(reader.next(deadline).line, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    // End of stream here shows the server closed its side right after the bad line.
    EXPECT_EQ(reader.next(deadline).status, LineStatus::end);
}

TEST(Protocol, ParseErrorKeepsTheConnectionOpen) {
    FakeInterface fake;
    ServedConnection connection(fake);
    // Parsing fails at the second byte, so the message ends with column 2.
    connection.send("not json\n");
    auto replies = connection.replies_before_marker();
    ASSERT_EQ(replies.size(), 1u);
    auto error = Json::parse(replies[0])["error"];
    EXPECT_EQ(error["code"], -32700);
    // Only the ending is checked, because the words before it come from the JSON library.
    EXPECT_TRUE(error["message"].get<std::string>().ends_with(" at line 1 column 2"))
        << error["message"];
}

TEST(LineReaderTest, LinesOverTheCapEndTheReadAndShortOnesPass) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::thread writer([fd = pair[1]] {
        (void)write_all(fd, "short\r\nlast without feed");
        ::close(fd);
    });
    // A 64-byte cap keeps the over-long case small.
    LineReader reader(pair[0], 64);
    // The carriage return before the line feed is stripped.
    EXPECT_EQ(reader.next().line, "short");
    // Text left without a feed at end of stream still comes out as a line.
    EXPECT_EQ(reader.next().line, "last without feed");
    EXPECT_EQ(reader.next().status, LineStatus::end);
    writer.join();
    ::close(pair[0]);

    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Two hundred bytes without a line feed pass the 64-byte cap.
    std::thread flood([fd = pair[1]] {
        (void)write_all(fd, std::string(200, 'x'));
        ::close(fd);
    });
    LineReader capped(pair[0], 64);
    // The over-cap check comes before the end-of-stream check, so too_long is given even if the
    // writer has already closed.
    EXPECT_EQ(capped.next().status, LineStatus::too_long);
    flood.join();
    ::close(pair[0]);
}

} // namespace
} // namespace pendra::mcp_server
