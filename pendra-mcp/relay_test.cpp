/*
 * Tests the stdio relay end to end: each case runs run_mcp_stdio on the test's own thread, with
 * pipes for its standard input and output and a temporary file for its messages, then compares the
 * exit status and both texts. Start-up failures need only a temporary folder. RelayToServer runs
 * the real listener loop on a Unix socket in that folder, so lines travel to a server and back.
 * The TCP case stands up a one-shot loopback peer by hand. The endpoint file is always written
 * before the run that reads it.
 */
#include "relay.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "endpoint.hpp"
#include "line_reader.hpp"
#include "test_support.hpp"

namespace pendra::mcp_server {
namespace {
namespace fs = std::filesystem;

// The token the fixture's listener accepts; the stale-token case writes a different 64-character
// token so the server refuses it.
const std::string kToken(64, 'f');

// mkdtemp creates a new directory with a unique suffix in place of XXXXXX; it and everything in it
// are removed when the test ends.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pendra-relay-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

// The relay run with pipes for its standard input and output and a file for its messages.
struct RelayRun {
    int status = -1;
    std::string out;
    std::string err;
};

// All input goes into the pipe before the relay starts. Unless keep_input_open, the write end is
// then closed; otherwise it stays open until the relay returns, so the relay never sees its input
// end. close_output closes the read end first, so the relay's writes fail with EPIPE.
RelayRun run_relay(const std::optional<fs::path> &folder, const std::string &input,
                   bool close_output = false, bool keep_input_open = false) {
    ::signal(SIGPIPE, SIG_IGN); // as the executable does before it relays
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    (void)write_all(in[1], input);
    if (!keep_input_open)
        ::close(in[1]);
    if (close_output)
        ::close(out[0]);
    std::FILE *err = std::tmpfile();
    RelayRun run;
    std::thread reader;
    // The output is drained on its own thread while the relay runs, so a reply larger than the
    // pipe buffer cannot block the relay.
    if (!close_output) {
        reader = std::thread([&] {
            char chunk[4096];
            ssize_t got;
            while ((got = ::read(out[0], chunk, sizeof chunk)) > 0)
                run.out.append(chunk, static_cast<std::size_t>(got));
        });
    }
    // Closing out[1] right after this returns is what lets the reader's read return 0, so the join
    // can finish.
    run.status = run_mcp_stdio(folder, in[0], out[1], err);
    ::close(out[1]);
    if (reader.joinable())
        reader.join();
    if (!close_output)
        ::close(out[0]);
    if (keep_input_open)
        ::close(in[1]);
    std::rewind(err);
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, err)) > 0)
        run.err.append(chunk, got);
    std::fclose(err);
    return run;
}

void write_file(const fs::path &path, const std::string &text) {
    std::ofstream(path) << text;
}

// Every start-up failure gives status 1 and a message. The runs cover no folder, no endpoint file,
// a file parse_endpoint rejects, and a file naming a socket that does not exist.
TEST(Relay, FailsToStartWithAMessageAndStatusOne) {
    TempFolder temp;
    auto no_folder = run_relay(std::nullopt, "");
    EXPECT_EQ(no_folder.status, 1);
    EXPECT_EQ(no_folder.err, "pendra mcp: could not work out where pendra keeps its data\n");

    auto not_running = run_relay(temp.path, "");
    EXPECT_EQ(not_running.status, 1);
    EXPECT_EQ(not_running.err,
              "pendra mcp: pendra is not running, so there is nothing to connect to\n");

    write_file(temp.path / "mcp-endpoint.json", R"({"transport":"unix","path":"/x","token":"t"})");
    auto no_pid = run_relay(temp.path, "");
    EXPECT_EQ(no_pid.status, 1);
    EXPECT_TRUE(no_pid.err.starts_with("pendra mcp: could not read pendra's endpoint file: "))
        << no_pid.err;

    write_file(temp.path / "mcp-endpoint.json",
               endpoint_text({"unix", (temp.path / "gone.sock").string(), 0, "t", 1}));
    auto gone = run_relay(temp.path, "");
    EXPECT_EQ(gone.status, 1);
    EXPECT_TRUE(gone.err.starts_with("pendra mcp: could not reach pendra at its endpoint ("))
        << gone.err;
    EXPECT_TRUE(gone.err.ends_with("); it may have exited without cleaning up\n")) << gone.err;
}

// Starts the listener loop on a socket in the temporary folder and writes the endpoint file that
// names it. TearDown shuts down the listening socket before the join, so that the loop can return.
struct RelayToServer : ::testing::Test {
    TempFolder temp;
    testing::FakeInterface fake;
    std::shared_ptr<ServerState> state = std::make_shared<ServerState>();
    int listen_fd = -1;
    std::thread loop;

    void SetUp() override {
        state->ask = fake.ask_function();
        auto listener = listen_unix(temp.path / "mcp.sock", kToken);
        ASSERT_TRUE(listener);
        listen_fd = listener->fd;
        ASSERT_TRUE(write_endpoint_file(temp.path, listener->endpoint));
        loop = std::thread(
            [this] { mcp_listener_loop(state, kToken, temp.path, listen_fd, {}, stderr); });
    }
    void TearDown() override {
        ::shutdown(listen_fd, SHUT_RDWR);
        loop.join();
    }
};

TEST_F(RelayToServer, CopiesLinesBothWaysAndEndsWithZeroWhenInputEnds) {
    // A blank line and a line of spaces are not passed on; a CRLF line arrives as a line; the
    // last request has no line feed and is still answered before the relay ends.
    auto run = run_relay(
        temp.path, "\n   \n{\"id\":1,\"method\":\"ping\"}\r\n  {\"id\":2,\"method\":\"ping\"}");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2."
                       "0\",\"result\":{}}\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(RelayToServer, AClosedStandardOutputIsANormalEnd) {
    auto run = run_relay(temp.path, "{\"id\":1,\"method\":\"ping\"}\n", /*close_output=*/true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// Each run sends a line with the wrong token. With input still open, the forwarder has not ended;
// with input ended, one line was sent. Either way the relay's final check gives 1. The quiet run
// has the right token and sent nothing, and its input ended, so the same check gives 0.
TEST_F(RelayToServer, AStaleTokenEndsWithStatusOneAndSaysSo) {
    // An endpoint file from another run names the right socket but a token nobody knows.
    write_file(
        temp.path / "mcp-endpoint.json",
        endpoint_text({"unix", (temp.path / "mcp.sock").string(), 0, std::string(64, '0'), 1}));
    for (bool keep_input_open : {true, false}) {
        SCOPED_TRACE(keep_input_open ? "input still open" : "input already ended");
        auto run = run_relay(temp.path, "{\"id\":1,\"method\":\"ping\"}\n", false, keep_input_open);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(
            run.err.starts_with("pendra mcp: pendra closed the connection before answering"))
            << run.err;
    }
    // An agent that ends its input without sending anything ends normally.
    write_file(temp.path / "mcp-endpoint.json",
               endpoint_text({"unix", (temp.path / "mcp.sock").string(), 0, kToken, 1}));
    auto quiet = run_relay(temp.path, "");
    EXPECT_EQ(quiet.status, 0) << quiet.err;
}

// The zeroed address asks for port 0, so the kernel picks a free loopback port; getsockname reads
// it back for the endpoint file.
TEST(Relay, ConnectsToATcpEndpointOnLoopback) {
    TempFolder temp;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr *>(&address), &length);
    ::listen(server, 1);
    std::string token_seen;
    // The peer reads the token line and one request, answers once and closes. Input stays open, so
    // the relay ends because the connection closed, and it returns 0 because it got an answer.
    std::thread peer([&] {
        int fd = ::accept(server, nullptr, nullptr);
        LineReader reader(fd);
        token_seen = reader.next().line;
        (void)reader.next();
        (void)write_all(fd, "{\"answer\":1}\n");
        ::close(fd);
    });
    write_file(temp.path / "mcp-endpoint.json",
               endpoint_text({"tcp", "", ntohs(address.sin_port), "tok", 1}));
    auto run = run_relay(temp.path, "{\"id\":1}\n", false, true);
    peer.join();
    ::close(server);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(token_seen, "tok");
    EXPECT_EQ(run.out, "{\"answer\":1}\n");
}

} // namespace
} // namespace pendra::mcp_server
