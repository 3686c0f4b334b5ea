/*
 * Tests the corvane client against a small Unix socket server that runs on a thread inside the
 * test process. The cases cover how the socket path follows the environment, how a reply is
 * matched to its request, which reply lines count as unreadable, how an absent server is reported,
 * and how corvane_agents and corvane_status shape their answers. Each FakeServer owns a temporary
 * folder, a listening socket and a thread that serves exactly one connection. The request line it
 * captured is read through finish(), which joins that thread first.
 */
#include "corvane/corvane_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "corvane/corvane_commands.hpp"
#include "ipc/test_support.hpp"

namespace pendra::corvane {
namespace {

namespace fs = std::filesystem;

// The lookup reads only from the given map, which the lambda holds by value so it outlives the
// caller's map; the second callback always gives an empty optional.
paths::Environment environment(std::map<std::string, std::string> values) {
    return paths::Environment{[values](std::string_view name) -> std::optional<std::string> {
                                  auto it = values.find(std::string(name));
                                  if (it == values.end())
                                      return std::nullopt;
                                  return it->second;
                              },
                              [] { return std::optional<std::string>{}; }};
}

// A stand-in for corvane: accepts one connection, reads the request line, then plays its script
// (bytes to send, pauses) and closes.
struct Step {
    // Bytes written after the pause; an empty string with a pause only delays the server, as the
    // silence case does.
    std::string send;
    // Milliseconds to sleep before this step's bytes are sent.
    int pause_ms = 0;
};

// Each instance gets its own folder named from the process id and a process-wide counter, so
// servers in one run, and tests in parallel processes, never share a socket file.
class FakeServer {
  public:
    explicit FakeServer(std::vector<Step> script) {
        folder_ = fs::temp_directory_path() / ("corvane-test-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(next_folder_++));
        fs::create_directories(folder_);
        path_ = folder_ / "corvane.sock";
        // The socket call itself is not checked; bind and listen use EXPECT, so a failure is
        // reported while the test carries on.
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most sizeof(sun_path) - 1 bytes are copied, so the zeroed last byte of the
        // value-initialised address always ends the string.
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        // The script is moved into the thread, which accepts a single connection and then ends.
        thread_ = std::thread([this, script = std::move(script)] {
            // When accept fails, as it can once finish has shut the listener, the thread returns
            // with an empty request.
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0)
                return;
            char c;
            // Reading one byte at a time stops exactly at the first line feed, which stays in
            // request_ and is part of the expected request text.
            while (::read(connection, &c, 1) == 1) {
                request_ += c;
                if (c == '\n')
                    break;
            }
            // Steps run in order, and each step's pause comes before its own bytes.
            for (const auto &step : script) {
                if (step.pause_ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(step.pause_ms));
                std::string_view rest = step.send;
                while (!rest.empty()) {
                    // MSG_NOSIGNAL turns a write to a client that has already closed into an error
                    // return rather than SIGPIPE. The loop exists because one send may take only
                    // part of a 10 MiB step.
                    ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
                    // On an error or a zero return, the rest of this step is dropped and the next
                    // step still runs.
                    if (n <= 0)
                        break;
                    rest.remove_prefix(static_cast<std::size_t>(n));
                }
            }
            ::close(connection);
        });
    }
    // finish joins the thread before the folder and its socket file are removed.
    ~FakeServer() {
        finish();
        fs::remove_all(folder_);
    }
    // Stops listening, waits for the script to end and gives the request line it read.
    std::string finish() {
        // The joinable check lets finish run twice, once from a test and again from the
        // destructor. The second call only returns request_, and the listener is closed just once.
        if (thread_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);
            thread_.join();
            ::close(listener_);
        }
        // request_ is written only by the thread, and the join above ends it before this read.
        return request_;
    }
    const fs::path &path() const { return path_; }
    // CORVANE_SOCKET_PATH is the first source corvane_socket_path consults, so this environment
    // reaches this server alone.
    paths::Environment env() const {
        return environment({{"CORVANE_SOCKET_PATH", path_.string()}});
    }

  private:
    // One counter is shared by every FakeServer in the process.
    static inline std::atomic<int> next_folder_{0};
    fs::path folder_;
    fs::path path_;
    int listener_ = -1;
    std::thread thread_;
    std::string request_;
};

// The table pins down the rules. A direct path is used as given, leading space included. A blank
// value counts as unset, and so does one that is not UTF-8. XDG_CONFIG_HOME is followed by HOME,
// then USERPROFILE. Any ".." inside a session name gives no path, even inside a word such as
// "x..y".
TEST(CorvaneSocketPath, FollowsTheEnvironment) {
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"direct path wins",
         {{"CORVANE_SOCKET_PATH", " /run/c.sock"}, {"HOME", "/h"}},
         " /run/c.sock"},
        {"blank direct path ignored",
         {{"CORVANE_SOCKET_PATH", "   "}, {"HOME", "/h"}},
         "/h/.config/corvane/corvane.sock"},
        {"config home", {{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/corvane/corvane.sock"},
        {"blank config home",
         {{"XDG_CONFIG_HOME", " "}, {"HOME", "/h"}},
         "/h/.config/corvane/corvane.sock"},
        {"session below home",
         {{"CORVANE_SESSION", "dev"}, {"HOME", "/h"}},
         "/h/.config/corvane/sessions/dev/corvane.sock"},
        {"profile when no home", {{"USERPROFILE", "/p"}}, "/p/.config/corvane/corvane.sock"},
        {"invalid UTF-8 skipped",
         {{"CORVANE_SOCKET_PATH", "/a\xff"}, {"HOME", "/h"}},
         "/h/.config/corvane/corvane.sock"},
        {"nothing to go on", {}, std::nullopt},
        // A session name must stay one folder below sessions/.
        {"session with slash", {{"CORVANE_SESSION", "a/b"}, {"HOME", "/h"}}, std::nullopt},
        {"session with dots", {{"CORVANE_SESSION", ".."}, {"HOME", "/h"}}, std::nullopt},
        {"session with inner dots", {{"CORVANE_SESSION", "x..y"}, {"HOME", "/h"}}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client always starts its counter at 0.
        auto client = corvane_socket_path(environment(c.env));
        // ASSERT stops this case on a mismatch, so *c.path is read only when a path is expected.
        ASSERT_EQ(client.has_value(), c.path.has_value());
        if (client) {
            EXPECT_EQ(client->socket_path.string(), *c.path);
            EXPECT_EQ(client->counter, 0u);
        }
    }
}

// A reply is an object with id and result, or an array [id, result, error]. Lines are skipped when
// they are blank, end in CR LF, carry another id, or carry no id or a null id. Surrounding spaces
// are ignored, and a final line without a line feed still counts. A 10 MiB line must be read
// whole. An unparsable line, by contrast, ends the request with an error. A 2500 ms pause passes
// the 1500 ms wait.
TEST(CorvaneRequest, SendsOneLineAndFindsTheMatchingReply) {
    const std::string big(10 * 1024 * 1024, 'x');
    struct Case {
        const char *name;
        std::vector<Step> script;
        std::string result; // dumped result, or the start of the error text
        bool ok;
    };
    const Case cases[] = {
        {"object",
         {{R"({"id":"pendra_1","result":{"a":1}})"
           "\n"}},
         R"({"a":1})",
         true},
        {"three-element array",
         {{R"(["pendra_1",[1,2],null])"
           "\n"}},
         "[1,2]",
         true},
        {"other ids and blanks first",
         {{"\n  \r\n"
           R"({"id":"other","result":1})"
           "\n"
           R"({"result":2})"
           "\n"},
          {R"({"id":null,"result":3})"
           "\r\n"
           R"(  {"id":"pendra_1","result":4}  )"
           "\n"}},
         "4",
         true},
        {"last line without line feed", {{R"({"id":"pendra_1","result":true})"}}, "true", true},
        {"ten MiB notification first",
         {{R"({"id":"note","result":")" + big + "\"}\n"},
          {R"({"id":"pendra_1","result":"done"})"
           "\n"}},
         "\"done\"",
         true},
        {"only wrong ids",
         {{R"({"id":"pendra_2","result":1})"
           "\n"}},
         "corvane closed the connection without answering",
         false},
        {"closed at once", {}, "corvane closed the connection without answering", false},
        {"silence past the limit", {{"", 2500}}, "Could not read from corvane: ", false},
        {"not JSON", {{"hello\n"}}, "Could not read response: ", false},
        {"member twice",
         {{R"({"id":"pendra_1","id":"pendra_1","result":1})"
           "\n"}},
         "Could not read response: ",
         false},
        {"numeric error code",
         {{R"({"id":"pendra_1","error":{"code":5,"message":"m"}})"
           "\n"}},
         "Could not read response: ",
         false},
        {"error without message",
         {{R"({"id":"pendra_1","error":{"code":"x"}})"
           "\n"}},
         "Could not read response: ",
         false},
        {"array of two",
         {{R"(["pendra_1",1])"
           "\n"}},
         "Could not read response: ",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string request;
        {
            // The server lives in an inner block so its folder is removed before the next case
            // starts.
            FakeServer server(c.script);
            // A counter of 0 makes this request's id "pendra_1", since the id is built from the
            // counter after it is raised to 1.
            CorvaneClient client{server.path(), 0};
            auto reply = corvane_request(client, "agent.list", Json::object());
            // The streamed text shows the dumped result or the error, whichever the reply holds.
            ASSERT_EQ(reply.ok(), c.ok) << (reply ? reply->result.dump() : reply.error());
            if (c.ok)
                EXPECT_EQ(reply->result.dump(), c.result);
            else
                EXPECT_TRUE(reply.error().starts_with(c.result)) << reply.error();
            // The counter goes up even when the request fails or nothing answers.
            EXPECT_EQ(client.counter, 1u);
            // finish joins the server thread, so request is complete when it is read.
            request = server.finish();
        }
        // ordered_json keeps id, method, params in insertion order, dumps compactly, and a single
        // line feed ends the line.
        EXPECT_EQ(request, "{\"id\":\"pendra_1\",\"method\":\"agent.list\",\"params\":{}}\n");
    }
}

// An error reply is still a successful request: the error shows up in reply->error, and members
// beyond code and message are ignored.
TEST(CorvaneRequest, ReadsAnErrorReplyAndReportsAnAbsentServer) {
    {
        FakeServer server({{R"(["pendra_1",null,{"code":"busy","message":"later","extra":1}])"
                            "\n"}});
        CorvaneClient client{server.path(), 0};
        auto reply = corvane_request(client, "server.ping", Json::object());
        ASSERT_TRUE(reply.ok()) << reply.error();
        ASSERT_TRUE(reply->error.has_value());
        EXPECT_EQ(reply->error->code, "busy");
        EXPECT_EQ(reply->error->message, "later");
    }
    // No server listens at this path, so the connect fails and the message names the path.
    CorvaneClient absent{fs::temp_directory_path() / "corvane-test-nobody-listens.sock", 0};
    auto reply = corvane_request(absent, "server.ping", Json::object());
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().starts_with("corvane is not reachable at " +
                                          absent.socket_path.string() + ": "))
        << reply.error();
    // A 201-byte path cannot fit in sun_path, and that is also reported as not reachable.
    CorvaneClient too_long{"/" + std::string(200, 'a'), 0};
    EXPECT_TRUE(corvane_request(too_long, "server.ping", Json::object())
                    .error()
                    .starts_with("corvane is not reachable at /aaa"));
}

// Both result shapes must give the same rows. A pane_id that is present but not text drops the
// element, even when paneId is text. A missing agent becomes "agent", and an unlisted state
// becomes "unknown". A non-text workspace or a missing message becomes null. Empty strings are
// kept, and elements that are not objects are dropped.
TEST(CorvaneAgents, RowsFromEitherResultShape) {
    const std::string agents =
        R"([{"pane_id":"p1","agent":"claude","state":"blocked","message":"approve?","workspace":"/w"},)"
        R"({"pane_id":7,"paneId":"skipped"},{"paneId":"p2","state":"sleeping","message":""},)"
        R"({"pane_id":"p3","agent":"","state":"working","workspace":5},"text",null])";
    const std::string expected =
        R"([{"paneId":"p1","agent":"claude","state":"blocked","message":"approve?","workspace":"/w"},)"
        R"({"paneId":"p2","agent":"agent","state":"unknown","message":"","workspace":null},)"
        R"({"paneId":"p3","agent":"","state":"working","message":null,"workspace":null}])";
    for (const std::string &result : {R"({"agents":)" + agents + "}", agents}) {
        SCOPED_TRACE(result);
        FakeServer server({{R"({"id":"pendra_1","result":)" + result + "}\n"}});
        EXPECT_EQ(corvane_agents(server.env()).dump(), expected);
    }
}

// An error reply empties the list even when it also holds a result, as do a non-array agents
// member, a missing result, an unparsable line and an environment with no socket path.
TEST(CorvaneAgents, EmptyWheneverTheServerCannotHelp) {
    const std::vector<std::vector<Step>> scripts = {
        {{R"({"id":"pendra_1","error":{"code":"e","message":"m"},"result":[{"pane_id":"a"}]})"
          "\n"}},
        {{R"({"id":"pendra_1","result":{"agents":"none"}})"
          "\n"}},
        {{R"({"id":"pendra_1"})"
          "\n"}},
        {{"garbage\n"}},
    };
    for (const auto &script : scripts) {
        FakeServer server(script);
        EXPECT_EQ(corvane_agents(server.env()), Json::array());
    }
    EXPECT_EQ(corvane_agents(environment({})), Json::array());
}

// A non-matching line before the answer is skipped. A numeric error code makes the reply
// unreadable, so running is false. socketPath always reports the resolved path.
TEST(CorvaneStatus, RunningOnlyForAMatchingReplyWithoutError) {
    struct Case {
        const char *name;
        std::vector<Step> script;
        bool running;
    };
    const Case cases[] = {
        {"answers",
         {{R"({"id":"note"})"
           "\n"
           R"({"id":"pendra_1","result":null})"
           "\n"}},
         true},
        {"error reply",
         {{R"({"id":"pendra_1","error":{"code":"e","message":"m"}})"
           "\n"}},
         false},
        {"numeric error code",
         {{R"({"id":"pendra_1","error":{"code":1,"message":"m"}})"
           "\n"}},
         false},
        {"closes", {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.script);
        auto status = corvane_status(server.env());
        EXPECT_EQ(status["running"], c.running);
        EXPECT_EQ(status["socketPath"], server.path().string());
    }
    // Nothing listens under this HOME, so running is false while socketPath still gives the path
    // that was tried.
    auto nobody = environment({{"HOME", "/nonexistent-home"}});
    EXPECT_EQ(corvane_status(nobody).dump(),
              R"({"running":false,"socketPath":"/nonexistent-home/.config/corvane/corvane.sock"})");
    // With no path to go on, socketPath is null.
    EXPECT_EQ(corvane_status(environment({})).dump(), R"({"running":false,"socketPath":null})");
}

// Each row runs through its blocking command and answers later, so the test waits for the answer
// before reading it.
TEST(CorvaneCommands, AnswerWithoutFailingThroughTheBlockingPool) {
    using ipc::testing::Answer;
    // The invocation carries an empty argument object. wait_for_answer blocks until the pool's job
    // has filled answer.
    auto run = [](const ipc::CommandRow &row) {
        auto answer = std::make_shared<Answer>();
        auto invocation =
            ipc::testing::make_invocation(std::string(row.name), Json::object(), answer);
        row.run(invocation);
        ipc::testing::wait_for_answer(answer);
        return *answer;
    };
    // The unparsable reply must still produce an ok answer holding an empty array.
    FakeServer server({{"not json\n"}});
    auto agents = run(corvane_agents_row(server.env()));
    EXPECT_TRUE(agents.ok);
    EXPECT_EQ(agents.value, Json::array());
    auto status = run(corvane_status_row(environment({})));
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.value.dump(), R"({"running":false,"socketPath":null})");
}

} // namespace
} // namespace pendra::corvane
