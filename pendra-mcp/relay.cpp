#include "core/signal_stack.hpp"
#include "relay.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "endpoint.hpp"
#include "line_reader.hpp"

namespace pendra::mcp_server {
namespace fs = std::filesystem;
namespace {

int report(std::FILE *err, const std::string &message) {
    std::fprintf(err, "pendra mcp: %s\n", message.c_str());
    std::fflush(err);
    return 1;
}

// A connected socket, or the system's error text.
Result<int> connect_to(const Endpoint &endpoint) {
    int fd = -1;
    int connected = -1;
    if (endpoint.transport == "tcp") {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return make_error(os_error_text(errno));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(endpoint.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        do {
            connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        } while (connected != 0 && errno == EINTR);
        if (connected != 0 && errno == EISCONN)
            connected = 0;
    } else {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (endpoint.path.size() >= sizeof(address.sun_path))
            return make_error("the socket path is too long");
        std::memcpy(address.sun_path, endpoint.path.c_str(), endpoint.path.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return make_error(os_error_text(errno));
        do {
            connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        } while (connected != 0 && errno == EINTR);
        if (connected != 0 && errno == EISCONN)
            connected = 0;
    }
    if (connected != 0) {
        auto message = os_error_text(errno);
        ::close(fd);
        return make_error(message);
    }
    return fd;
}

// Standard input to the application, a line at a time; at its end (or any failure) the
// writing direction is shut down so the application sees the end while it can still answer.
struct ForwarderState {
    std::atomic<bool> input_ended{false};
    std::atomic<std::uint64_t> lines_sent{0};
};

void stdin_forwarder(int in_fd, int write_fd, std::shared_ptr<ForwarderState> forwarder) {
    LineReader reader(in_fd);
    for (;;) {
        auto read = reader.next();
        if (read.status != LineStatus::line || !utf8::is_valid(read.line))
            break;
        if (is_blank(read.line))
            continue;
        read.line.push_back('\n');
        // Counted before the write: a line the application refused by closing the connection
        // mid-write was still sent as far as the relay's exit is concerned.
        forwarder->lines_sent.fetch_add(1);
        if (!write_all(write_fd, read.line))
            break;
    }
    forwarder->input_ended.store(true);
    ::shutdown(write_fd, SHUT_WR);
    ::close(write_fd);
}

} // namespace

int run_mcp_stdio(const std::optional<fs::path> &folder, int in_fd, int out_fd, std::FILE *err) {
    if (!folder)
        return report(err, "could not work out where pendra keeps its data");
    auto file = *folder / kEndpointFileName;
    std::error_code missing;
    if (!fs::exists(file, missing) && !missing)
        return report(err, "pendra is not running, so there is nothing to connect to");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return report(err, "could not read pendra's endpoint file: " + os_error_text(errno));
    std::stringstream text;
    text << in.rdbuf();
    auto endpoint = parse_endpoint(text.str());
    if (!endpoint)
        return report(err, "could not read pendra's endpoint file: " + endpoint.error());

    auto unreachable = [&](const std::string &cause) {
        return report(err, "could not reach pendra at its endpoint (" + cause +
                               "); it may have exited without cleaning up");
    };
    auto connected = connect_to(*endpoint);
    if (!connected)
        return unreachable(connected.error());
    int fd = *connected;
    int write_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (write_fd < 0) {
        auto cause = os_error_text(errno);
        ::close(fd);
        return unreachable(cause);
    }
    auto sent = write_all(write_fd, endpoint->token);
    if (sent)
        sent = write_all(write_fd, "\n");
    if (!sent) {
        ::close(write_fd);
        ::close(fd);
        return unreachable(sent.error());
    }

    auto forwarder = std::make_shared<ForwarderState>();
    threads::start_thread([=] { stdin_forwarder(in_fd, write_fd, forwarder); }).detach();

    LineReader reader(fd);
    bool answered = false;
    for (;;) {
        auto read = reader.next();
        if (read.status == LineStatus::end)
            break;
        if (read.status == LineStatus::too_long)
            return report(err, "the connection to pendra ended: a line longer than 16 MiB");
        // pendra closing a connection whose token line it refused, while our lines are still
        // unread, resets it instead of ending it: that is the same refusal.
        if (read.status == LineStatus::failed && read.code == ECONNRESET && !answered)
            break;
        if (read.status == LineStatus::failed)
            return report(err, "the connection to pendra ended: " + read.error);
        if (!utf8::is_valid(read.line))
            return report(err,
                          "the connection to pendra ended: stream did not contain valid UTF-8");
        if (is_blank(read.line))
            continue;
        answered = true;
        read.line.push_back('\n');
        int error = write_all_errno(out_fd, read.line);
        if (error == EPIPE)
            return 0; // the agent stopped reading: a normal end
        if (error != 0)
            return report(err, "the connection to pendra ended: " + os_error_text(error));
    }
    // The application closed the connection. Before any reply, while we were still sending or
    // after we sent something, that is a refused token line (an endpoint file from another
    // run, or a wrong token); an agent that ends its input without a word ends normally.
    if (!answered && (forwarder->lines_sent.load() > 0 || !forwarder->input_ended.load()))
        return report(err, "pendra closed the connection before answering; its endpoint file may "
                           "be from another run");
    return 0;
}

} // namespace pendra::mcp_server
