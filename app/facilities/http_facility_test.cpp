// Fetches against a small HTTP server on the loopback interface, started by the test.
#include <gtest/gtest.h>

#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "facilities/facilities.hpp"
#include "facilities/test_support.hpp"
#include "ipc/page_resources.hpp"

namespace pendra::facilities {
namespace {

using ipc::Json;
using testing::ShellFixture;

// Answers one request per connection: /hello, /redirect, /big (1 MiB), /echo (method and
// body), /slow (headers, then nothing until the client goes).
class LoopbackServer {
  public:
    // Binds a loopback socket, listens, and then starts the accept thread. The address is zeroed,
    // so sin_port is 0 and the kernel picks a free port. The fixture builds every URL from port_,
    // so the constructor must finish before any test runs.
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        EXPECT_EQ(::listen(listener_, 16), 0);
        // The accept thread captures this, so the server must outlive it; the destructor's join
        // ensures that.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. The flag is set first. Shutting down and closing the listener then makes
    // the blocked accept4 fail, so serve returns and join can finish. Connection threads are
    // detached and are not waited for.
    ~LoopbackServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    std::string base(const char* host) const { return std::string("http://") + host + ":" + std::to_string(port_); }

  private:
    void serve() {
        while (!stopping_) {
            // Each connection gets its own detached thread, so a /slow client that never leaves
            // does not hold up later accepts.
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // After the destructor shuts the listener down, accept4 fails and the loop ends here,
            // even if stopping_ was not yet seen.
            if (client < 0) return;
            std::thread([client] { answer(client); }).detach();
        }
    }

    // send may write less than asked, so the loop advances by what was sent. It gives up quietly
    // on an error or a closed peer. MSG_NOSIGNAL keeps a peer that left from raising SIGPIPE in
    // the test process.
    static void write_all(int fd, const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }

    // Reads until the blank line that ends the headers, then until Content-Length body bytes have
    // arrived. Without that header, length stays 0 and reading stops at the blank line. A closed
    // or failed connection also stops the loop.
    static void answer(int client) {
        std::string request;
        char buffer[4096];
        std::size_t body_at = std::string::npos, length = 0;
        while (body_at == std::string::npos || request.size() < body_at + length) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
            // The end of the headers is searched for only until it is found. body_at then points
            // past the four bytes CR LF CR LF; for example, a 60-byte header block gives body_at
            // 64.
            if (body_at == std::string::npos && (body_at = request.find("\r\n\r\n")) != std::string::npos) {
                body_at += 4;
                auto at = request.find("Content-Length: ");
                // Only a Content-Length inside the header block counts. 16 is the length of
                // "Content-Length: ", and stoul stops at the CR that follows the digits.
                if (at != std::string::npos && at < body_at) length = std::stoul(request.substr(at + 16));
            }
        }
        // The request line is "METHOD PATH VERSION". The method is the text before the first
        // space, and the path lies between the first and second spaces.
        std::string method = request.substr(0, request.find(' '));
        auto path_at = request.find(' ') + 1;
        std::string path = request.substr(path_at, request.find(' ', path_at) - path_at);
        // Every reply states its body length and Connection: close, so the client reads exactly
        // that body and the socket is closed afterwards.
        auto reply = [&](const std::string& status, const std::string& headers, const std::string& body) {
            write_all(client, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n" + headers + "\r\n" + body);
        };
        if (path == "/hello") {
            reply("200 OK", "X-Model: llama3.2\r\n", "hi");
        } else if (path == "/redirect") {
            // The Location points to port 1 on loopback. A test that sees status 302 shows the
            // client handed back the redirect rather than following it.
            reply("302 Found", "Location: http://127.0.0.1:1/elsewhere\r\n", "");
        } else if (path == "/big") {
            std::string body(1 << 20, '\0');
            // Byte i is (i*7+3) mod 251; for example, byte 0 is 3 and byte 36 is 255 mod 251,
            // which is 4. The test recomputes this to check that the 1 MiB body arrived whole and
            // in order.
            for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + 3) % 251);
            reply("200 OK", "", body);
        } else if (path == "/echo") {
            // Echoes the method and the raw body; a POST with body "{}" answers "POST {}". The
            // test sends "post", so the reply also shows the method was upper-cased.
            reply("200 OK", "", method + " " + request.substr(body_at));
        } else if (path == "/slow") {
            // Promises 100 bytes but sends only the 5 of "start", then reads until the client
            // closes. A body read on this path therefore waits until it is canceled.
            write_all(client, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nstart");
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
        } else {
            reply("404 Not Found", "", "no");
        }
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it while the accept thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The HTTP facility with a scope for the test server instead of port 11434.
struct ScopedHttp : platform::Facility {
    // The real HTTP facility. handle ignores the scope lists it is given and passes this wrapper's
    // own lists instead, so the test decides which URLs are allowed.
    std::shared_ptr<platform::Facility> inner = make_http_facility();
    platform::ScopeLists scopes;
    std::string_view name() const override { return "http"; }
    bool handle(std::string_view command, ipc::Invocation& inv, const platform::ScopeLists&) override {
        return inner->handle(command, inv, scopes);
    }
};

class HttpTest : public ::testing::Test {
  protected:
    // Declaration order matters: server is built first, so its port exists when the constructor
    // body fills in the scope, and it is destroyed last, after app. http is built before app,
    // which receives it.
    HttpTest() : http(std::make_shared<ScopedHttp>()), app({http}) {
        EXPECT_TRUE(app.shell.create_window(testing::window_named("main")));
        // Two allow entries, one per host spelling, each with the server's port and any path.
        // Another port, or https, matches neither.
        http->scopes.allow = {{{"url", server.base("localhost") + "/*"}}, {{"url", server.base("127.0.0.1") + "/*"}}};
    }

    // Returns the id that fetch resolved with. On failure it records a test failure and returns 0.
    std::uint64_t fetch(Json config) {
        auto made = app.call("plugin:http|fetch", {{"clientConfig", std::move(config)}});
        EXPECT_TRUE(made.ok) << made.value;
        return made.ok ? made.value.get<std::uint64_t>() : 0;
    }

    // Reads the whole body through a channel; returns its bytes and the last message.
    std::pair<std::string, Json> body(std::uint64_t rid, std::uint64_t channel) {
        // The channel is named "__CHANNEL__:<n>", and the fixture records what the facility sends
        // on channel n. A successful read must end with a message that contains "end", so ok and
        // that key are checked to agree.
        auto read = app.call("plugin:http|fetch_read_body",
                             {{"rid", rid}, {"streamChannel", "__CHANNEL__:" + std::to_string(channel)}});
        auto& sink = *app.channels->channels.at(channel);
        std::lock_guard guard(sink.lock);
        EXPECT_EQ(read.ok, sink.messages.back().contains("end")) << read.value;
        return {std::string(sink.data.begin(), sink.data.end()), sink.messages.back()};
    }

    LoopbackServer server;
    std::shared_ptr<ScopedHttp> http;
    ShellFixture app;
};

TEST_F(HttpTest, StatusHeadersAndStreamedBody) {
    // The same request goes through both host spellings; each must match its own scope entry.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        auto rid = fetch({{"method", "GET"}, {"url", server.base(host) + "/hello"}});
        auto sent = app.call("plugin:http|fetch_send", {{"rid", rid}});
        ASSERT_TRUE(sent.ok) << sent.value;
        EXPECT_EQ(sent.value["status"], 200);
        EXPECT_EQ(sent.value["statusText"], "OK");
        EXPECT_EQ(sent.value["rid"], rid);
        // Headers arrive as a list of [name, value] pairs, so the check searches for the whole
        // pair.
        EXPECT_NE(std::find(sent.value["headers"].begin(), sent.value["headers"].end(), Json{"X-Model", "llama3.2"}),
                  sent.value["headers"].end());
        // Any unused number can name the channel; here the request id is reused.
        auto [text, last] = body(rid, rid);
        EXPECT_EQ(text, "hi");
        EXPECT_EQ(last, (Json{{"end", true}}));
    }

    auto rid = fetch({{"url", server.base("127.0.0.1") + "/big"}});
    ASSERT_TRUE(app.call("plugin:http|fetch_send", {{"rid", rid}}).ok);
    // A fresh channel number keeps this sink free of the earlier bodies.
    auto [big, last] = body(rid, 100);
    ASSERT_EQ(big.size(), 1u << 20);
    bool intact = true;
    // Recomputes the server's byte pattern for every position of the body.
    for (std::size_t i = 0; i < big.size(); ++i) intact = intact && big[i] == static_cast<char>((i * 7 + 3) % 251);
    EXPECT_TRUE(intact);

    // The method is given in lower case, and the body is a list of the two bytes { and }.
    rid = fetch({{"method", "post"},
                 {"url", server.base("localhost") + "/echo"},
                 {"headers", {{"Content-Type", "application/json"}}},
                 {"data", {'{', '}'}}});
    ASSERT_TRUE(app.call("plugin:http|fetch_send", {{"rid", rid}}).ok);
    EXPECT_EQ(body(rid, 101).first, "POST {}");
}

// Reads the "Threads:" line of /proc/self/status, the kernel's count of threads in this process. 8
// is the length of "Threads:", and stoi skips the whitespace that follows. Returns -1 if the line
// is absent.
int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return -1;
}

// Regression: a response whose body the page did not read held a blocking-pool thread for up
// to 60 s each; 530 of them stopped typing from reaching the shell.
TEST_F(HttpTest, UnreadBodiesHoldNoThread) {
    // Warm up: the transfer thread exists once the first request has run.
    auto first = fetch({{"url", server.base("127.0.0.1") + "/hello"}});
    ASSERT_TRUE(app.call("plugin:http|fetch_send", {{"rid", first}}).ok);
    // The pause lets the warm-up's threads settle before the baseline count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int before = thread_count();
    std::vector<std::uint64_t> unread;
    // 60 requests are sent but their bodies are never read. If each held a thread, the count would
    // grow by about 60.
    for (int i = 0; i < 60; ++i) {
        auto rid = fetch({{"url", server.base("127.0.0.1") + "/hello"}});
        auto sent = app.call("plugin:http|fetch_send", {{"rid", rid}});
        ASSERT_TRUE(sent.ok) << sent.value;
        unread.push_back(rid);
    }
    // Gives the detached server threads for these /hello connections time to end before the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The loopback server's own threads end with their connections.
    EXPECT_LT(thread_count() - before, 10) << "unread bodies hold threads";
    // A body read late still arrives whole.
    auto [text, last] = body(unread.back(), 500);
    EXPECT_EQ(text, "hi");
    EXPECT_EQ(last, (Json{{"end", true}}));
    // Every cancel must succeed, including the one for the body that was just read.
    for (auto rid : unread) ASSERT_TRUE(app.call("plugin:http|fetch_cancel", {{"rid", rid}}).ok);
}

// Regression: requests outlived the page that made them.
TEST_F(HttpTest, RequestsEndWithTheirPage) {
    // A call made with a page id ties the request to that page, and ending the page must cancel
    // it.
    auto& pages = ipc::PageResources::shared();
    auto page = pages.begin_page();
    auto made = app.call("plugin:http|fetch", {{"clientConfig", {{"url", server.base("127.0.0.1") + "/slow"}}}},
                         "main", page);
    ASSERT_TRUE(made.ok) << made.value;
    auto rid = made.value.get<std::uint64_t>();
    ASSERT_TRUE(app.call("plugin:http|fetch_send", {{"rid", rid}}).ok);
    // start returns without waiting for the answer, so the read of /slow is still in progress when
    // the page ends.
    auto reading = app.start("plugin:http|fetch_read_body", {{"rid", rid}, {"streamChannel", "__CHANNEL__:7"}});
    pages.end_page(page);
    ipc::testing::wait_for_answer(reading);
    EXPECT_FALSE(reading->ok);
    EXPECT_EQ(reading->value, "Request canceled");
    // After the page ends, the id is gone entirely; a later send reports that no such request
    // exists.
    EXPECT_EQ(app.call("plugin:http|fetch_send", {{"rid", rid}}).value,
              "fetch_send: no request with id " + std::to_string(rid));
}

TEST_F(HttpTest, RedirectsAreNotFollowed) {
    auto rid = fetch({{"url", server.base("127.0.0.1") + "/redirect"}});
    auto sent = app.call("plugin:http|fetch_send", {{"rid", rid}});
    ASSERT_TRUE(sent.ok) << sent.value;
    EXPECT_EQ(sent.value["status"], 302);
    // The 302 reply has an empty body, so the read produces only the end message.
    EXPECT_EQ(body(rid, 1).second, (Json{{"end", true}}));
}

TEST_F(HttpTest, ScopeAndArgumentRefusals) {
    // Each case pairs a clientConfig with the exact error fetch must return. The cases cover a
    // port or scheme outside the scope, header values with CR LF or NUL, a missing url, fields of
    // the wrong type, and method names that are not plain letters.
    const std::pair<Json, std::string> cases[] = {
        {{{"url", "http://127.0.0.1:" + std::to_string(server.port() + 1) + "/hello"}},
         "url not allowed on the configured scope: http://127.0.0.1:" + std::to_string(server.port() + 1) + "/hello"},
        {{{"url", "https://127.0.0.1:" + std::to_string(server.port()) + "/hello"}},
         "url not allowed on the configured scope: https://127.0.0.1:" + std::to_string(server.port()) + "/hello"},
        {{{"url", server.base("127.0.0.1") + "/x"}, {"headers", {{"X-A", "1\r\nHost: evil"}}}},
         "fetch: invalid header `X-A`"},
        {{{"method", "GET"}}, "fetch: the request has no url"},
        // A method of the wrong type threw out of the webview's callback and ended the
        // application; one with a line break was upper-cased and sent.
        {{{"url", server.base("localhost") + "/"}, {"method", 5}},
         "fetch: method: invalid type: integer `5`, expected a string"},
        {{{"url", server.base("localhost") + "/"}, {"method", "GET / HTTP/1.1\r\nX-Evil: 1\r\n"}},
         "fetch: method: invalid value: string \"GET / HTTP/1.1\\r\\nX-Evil: 1\\r\\n\", expected a method name of "
         "letters"},
        {{{"url", server.base("localhost") + "/"}, {"method", "PO ST"}},
         "fetch: method: invalid value: string \"PO ST\", expected a method name of letters"},
        {{{"url", server.base("localhost") + "/"}, {"method", ""}},
         "fetch: method: invalid value: string \"\", expected a method name of letters"},
        {{{"url", 5}}, "fetch: url: invalid type: integer `5`, expected a string"},
        {{{"url", server.base("localhost") + "/"}, {"connectTimeout", "soon"}},
         "fetch: connectTimeout: invalid type: string \"soon\", expected u32"},
        {{{"url", server.base("localhost") + "/"}, {"data", "text"}},
         "fetch: data: invalid type: string \"text\", expected a sequence"},
        {{{"url", server.base("localhost") + "/"}, {"headers", {{"X-A", std::string("1\0b", 3)}}}},
         "fetch: invalid header `X-A`"},
    };
    for (const auto& [config, error] : cases) {
        // The dumped config names the failing case in the test output.
        SCOPED_TRACE(config.dump());
        EXPECT_EQ(app.call("plugin:http|fetch", {{"clientConfig", config}}).value, error);
    }
    EXPECT_EQ(app.call("plugin:http|fetch_send", {{"rid", 999}}).value, "fetch_send: no request with id 999");
}

TEST_F(HttpTest, CancelBeforeSendingAndWhileReading) {
    auto rid = fetch({{"url", server.base("127.0.0.1") + "/hello"}});
    ASSERT_TRUE(app.call("plugin:http|fetch_cancel", {{"rid", rid}}).ok);
    // A request canceled before sending is refused at send with the cancel message, not as an
    // unknown id.
    EXPECT_EQ(app.call("plugin:http|fetch_send", {{"rid", rid}}).value, "Request canceled");

    rid = fetch({{"url", server.base("127.0.0.1") + "/slow"}});
    ASSERT_TRUE(app.call("plugin:http|fetch_send", {{"rid", rid}}).ok);
    auto reading = app.start("plugin:http|fetch_read_body", {{"rid", rid}, {"streamChannel", "__CHANNEL__:9"}});
    auto& sink = *app.channels->channels.at(9);
    {
        std::unique_lock guard(sink.lock);
        // Waits until the 5 bytes of "start" reach the channel, so the cancel lands on a read
        // already in progress.
        ASSERT_TRUE(sink.changed.wait_for(guard, std::chrono::seconds(10), [&] { return sink.data.size() == 5; }));
    }
    ASSERT_TRUE(app.call("plugin:http|fetch_cancel_body", {{"rid", rid}}).ok);
    ipc::testing::wait_for_answer(reading);
    EXPECT_FALSE(reading->ok);
    // The read fails with its own message, and the channel separately receives a message carrying
    // "error".
    EXPECT_EQ(reading->value, "the body was cancelled");
    EXPECT_TRUE(sink.wait_for([](const Json& m) { return m.contains("error"); }));
}

} // namespace
} // namespace pendra::facilities
