/*
 * Tests the token-line check, the endpoint file's writing, parsing and removal, and the running
 * listener. The Listening fixture binds a socket in a fresh folder, publishes the endpoint, and
 * runs mcp_listener_loop on a joinable thread with a 300 ms first-line limit. Clients connect
 * through connect_unix, send the token line and a ping, and read one reply line. Bad clients are
 * sent through the same listener to show that each is closed alone while the listener goes on
 * serving.
 */
#include "endpoint.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "line_reader.hpp"
#include "test_support.hpp"

namespace pendra::mcp_server {
namespace {
namespace fs = std::filesystem;

// 64 characters, the token length that TokenLineLimits' 1024 bytes are sized around.
const std::string kToken(64, 'a');

// A fresh folder from mkdtemp for each test, removed with its contents on destruction.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pendra-mcp-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

int connect_unix(const fs::path &path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address is zeroed and strncpy copies at most sizeof-1 bytes, so sun_path always ends in a
    // NUL.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

mode_t mode_of(const fs::path &path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // The file-type bits are masked off, so a folder or socket compares by permissions alone, for
    // example 0700 or 0600.
    return info.st_mode & 0777;
}

TEST(TokenLine, OnlyTheTokenWithTrailingWhiteSpacePasses) {
    std::string changed = kToken;
    // The length stays 64, so only the byte-by-byte comparison can reject it.
    changed[10] = 'b';
    struct Case {
        const char *name;
        std::string line;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"the token", kToken, true},
        {"a carriage return after it", kToken + "\r", true},
        {"Unicode white space after it", kToken + " \t\u00A0", true},
        {"a space before it", " " + kToken, false},
        {"one character changed", changed, false},
        {"shorter", kToken.substr(1), false},
        {"longer", kToken + "a", false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(token_line_matches(c.line, kToken), c.accepted);
    }
}

TEST(EndpointFile, WrittenPrivatelyAndReadBack) {
    TempFolder temp;
    // Two missing levels, so make_private_folder must create both "a" and "data".
    auto folder = temp.path / "a" / "data";
    Endpoint endpoint{"unix", (folder / "mcp.sock").string(), 0, kToken, 42};
    auto written = write_endpoint_file(folder, endpoint);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(*written), 0600u);
    // The temporary file has been renamed onto the target.
    EXPECT_FALSE(fs::exists(folder / "mcp-endpoint.json.tmp"));
    std::ifstream in(*written);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Keys in fixed order, two-space indent, no final line feed.
    EXPECT_EQ(text, "{\n  \"transport\": \"unix\",\n  \"path\": \"" + endpoint.path +
                        "\",\n  \"token\": \"" + kToken + "\",\n  \"pid\": 42\n}");
    // Keys in another order, tcp form, with no path needed.
    auto read = parse_endpoint(R"({"pid": 7, "token": "t", "port": 4000, "transport": "tcp"})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->port, 4000);
    // No pid.
    EXPECT_FALSE(parse_endpoint(R"({"transport":"unix","path":"/x","token":"t"})"));
    // Unknown transport.
    EXPECT_FALSE(parse_endpoint(R"({"transport":"pipe","token":"t","pid":1})"));

    // Only the run whose token the file names removes it.
    remove_endpoint_file_if_ours(folder, std::string(64, 'b'));
    EXPECT_TRUE(fs::exists(*written));
    remove_endpoint_file_if_ours(folder, kToken);
    EXPECT_FALSE(fs::exists(*written));
}

TEST(EndpointFile, ALinkPlantedAsTheTemporaryFileIsNotFollowed) {
    TempFolder temp;
    auto victim = temp.path / "victim";
    { std::ofstream(victim) << "keep"; }
    // write_endpoint_file unlinks this link and then creates the file with O_EXCL and O_NOFOLLOW,
    // so the link's target keeps "keep".
    fs::create_symlink(victim, temp.path / "mcp-endpoint.json.tmp");
    ASSERT_TRUE(write_endpoint_file(temp.path, Endpoint{"unix", "/x", 0, kToken, 1}));
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "keep");
}

struct Listening : ::testing::Test {
    TempFolder temp;
    fs::path socket_path;
    testing::FakeInterface fake;
    std::shared_ptr<ServerState> state = std::make_shared<ServerState>();
    int listen_fd = -1;
    std::thread loop;

    void SetUp() override {
        socket_path = temp.path / "mcp.sock";
        // The fake supplies the ask function that serving a ping goes through.
        state->ask = fake.ask_function();
        auto listener = listen_unix(socket_path, kToken);
        ASSERT_TRUE(listener) << listener.error();
        listen_fd = listener->fd;
        ASSERT_TRUE(write_endpoint_file(temp.path, listener->endpoint));
        // A joinable thread rather than a detached one, so TearDown can wait for the loop to end.
        loop = std::thread([this] {
            mcp_listener_loop(state, kToken, temp.path, listen_fd,
                              TokenLineLimits{std::chrono::milliseconds(300), 1024}, stderr);
        });
    }
    void TearDown() override {
        ::shutdown(listen_fd, SHUT_RDWR); // wakes accept, which ends the loop
        if (loop.joinable())
            loop.join();
    }

    // A ping through a new, properly introduced connection.
    bool serves_a_ping() {
        int fd = connect_unix(socket_path);
        if (fd < 0)
            return false;
        (void)write_all(fd, kToken + "\r\n{\"id\":1,\"method\":\"ping\"}\n");
        LineReader reader(fd);
        auto read = reader.next(std::chrono::steady_clock::now() + std::chrono::seconds(20));
        ::close(fd);
        // The exact reply, with jsonrpc added and an empty result.
        return read.line == R"({"id":1,"jsonrpc":"2.0","result":{}})";
    }
    // What a client that sends `bytes` gets before the server closes on it.
    LineRead answer_to(const std::string &bytes) {
        int fd = connect_unix(socket_path);
        (void)write_all(fd, bytes);
        LineReader reader(fd);
        auto read = reader.next(std::chrono::steady_clock::now() + std::chrono::seconds(20));
        ::close(fd);
        return read;
    }
};

TEST_F(Listening, SocketIsPrivateAndTheTokenLineAndRequestMayShareAWrite) {
    EXPECT_EQ(mode_of(socket_path), 0600u);
    EXPECT_TRUE(serves_a_ping());
}

TEST_F(Listening, BadClientsCloseOnlyTheirOwnConnection) {
    std::string changed = kToken;
    changed[0] = 'b';
    struct Case {
        const char *name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"wrong token", changed + "\n{\"id\":1,\"method\":\"ping\"}\n"},
        {"a space before the token", " " + kToken + "\n"},
        {"not UTF-8", "\xff\xfe\n"},
        {"a first line longer than any token line", std::string(4096, 'a') + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer_to(c.bytes).status, LineStatus::end) << "closed without a reply";
        // After each bad client, a new good connection is still served.
        EXPECT_TRUE(serves_a_ping());
    }
    // A client that sends nothing: while it waits, others are served; then it is dropped.
    int silent = connect_unix(socket_path);
    EXPECT_TRUE(serves_a_ping());
    LineReader reader(silent);
    EXPECT_EQ(reader.next(std::chrono::steady_clock::now() + std::chrono::seconds(20)).status,
              LineStatus::end);
    ::close(silent);
    // The endpoint file still exists, so the listener never stopped.
    EXPECT_TRUE(fs::exists(temp.path / "mcp-endpoint.json"));
}

TEST_F(Listening, AHundredClientsAtOnce) {
    std::vector<std::thread> clients;
    std::atomic<int> served{0};
    for (int i = 0; i < 100; ++i)
        clients.emplace_back([&] { served += serves_a_ping(); });
    for (auto &client : clients)
        client.join();
    EXPECT_EQ(served.load(), 100);
    EXPECT_TRUE(serves_a_ping());
}

TEST_F(Listening, ALiveSocketOfAnotherInstanceIsNotTakenOver) {
    // The first instance is still listening, so the probe connects and nothing is unlinked.
    auto second = listen_unix(socket_path, std::string(64, 'c'));
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("another running pendra"), std::string::npos) << second.error();
    EXPECT_TRUE(serves_a_ping()) << "the first instance still owns its socket";
}

TEST(Listen, ASocketLeftByAnEndedRunIsReplaced) {
    TempFolder temp;
    auto path = temp.path / "mcp.sock";
    auto first = listen_unix(path, kToken);
    ASSERT_TRUE(first);
    ::close(first->fd); // the file stays, nobody answers on it
    auto second = listen_unix(path, kToken);
    ASSERT_TRUE(second) << second.error();
    int client = connect_unix(path);
    EXPECT_GE(client, 0);
    ::close(client);
    ::close(second->fd);
    // Something that is not a socket is never removed.
    fs::remove(path);
    { std::ofstream(path) << "data"; }
    EXPECT_FALSE(listen_unix(path, kToken));
    EXPECT_TRUE(fs::exists(path));
}

} // namespace
} // namespace pendra::mcp_server
