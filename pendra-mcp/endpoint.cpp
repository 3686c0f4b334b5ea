/*
 * Serves MCP clients on a private unix-domain socket and publishes how to reach it.
 * start_mcp_endpoint calls listen_unix, which creates the folder, clears a stale socket file and
 * binds under a tight umask. It then calls write_endpoint_file, which writes the JSON through a
 * temporary file and a rename. Finally it starts a detached thread running mcp_listener_loop,
 * which hands each accepted connection to a detached thread of its own. There serve_accepted
 * checks the first line against the token and passes any bytes already read on to
 * serve_mcp_connection. When accept fails for good, the loop removes the endpoint file, but only
 * if that file still names this token.
 */
#include "core/signal_stack.hpp"
#include "endpoint.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "line_reader.hpp"
#include "protocol.hpp"

namespace pendra::mcp_server {
namespace fs = std::filesystem;
namespace {

// Reads errno when called, so it must come before any other call that could change errno.
// listen_unix restores errno from bind_error for this reason.
std::string system_error(const std::string &what) {
    return what + ": " + os_error_text(errno);
}

// Creates each prefix of the path in turn. For "/tmp/a/data" it tries "/", "/tmp", "/tmp/a", then
// "/tmp/a/data", and EEXIST on the first two is accepted. A folder that already exists keeps its
// own mode.
Result<void> make_private_folder(const fs::path &folder) {
    fs::path built;
    for (const auto &part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
            return make_error(system_error("could not create " + built.string()));
    }
    return {};
}

Result<sockaddr_un> unix_address(const fs::path &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto &text = path.native();
    // sun_path must also hold the terminating NUL, so a path as long as the array is rejected; on
    // Linux's 108-byte sun_path, at most 107 characters fit. The memcpy copies size()+1 bytes to
    // include that NUL.
    if (text.size() >= sizeof(address.sun_path))
        return make_error("the socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Whether a server answers on the socket at `address`: a connect that succeeds means another
// running instance owns it.
bool live_socket(const sockaddr_un &address) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // If no probe socket can be made, the path is reported as not live.
    if (probe < 0)
        return false;
    int connected;
    // Only EINTR is retried. A refused or failed connect means no server answers, so listen_unix
    // may unlink the file.
    do {
        connected = ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    ::close(probe);
    return connected == 0;
}

std::string json_string(const std::string &text) {
    // The strict handler makes dump throw on invalid UTF-8 instead of replacing bytes. This is why
    // write_endpoint_file checks the path before building the text.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// White space at the end of a token line, ASCII and the other Unicode white-space characters.
bool is_white(char32_t c) {
    // The 0x09 to 0x0D range includes carriage return, so the CR left from a CRLF-ended token line
    // is trimmed like a space.
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Serialises the read, compare and unlink in remove_endpoint_file_if_ours.
std::mutex published_mutex;

void serve_accepted(const std::shared_ptr<ServerState> &state, const std::string &token, int fd,
                    TokenLineLimits limits) {
    // This reader is bounded by limits.bytes, and the next call by limits.time. With the defaults,
    // a client has 5000 ms and 1024 bytes to finish its first line.
    LineReader first(fd, limits.bytes);
    auto read = first.next(std::chrono::steady_clock::now() + limits.time);
    // Silence, an over-long or ill-formed first line, a wrong token: this connection is
    // closed without a word; the listener and every other connection go on.
    if (read.status != LineStatus::line || !utf8::is_valid(read.line) ||
        !token_line_matches(read.line, token)) {
        ::close(fd);
        return;
    }
    // serve_mcp_connection writes on a duplicate of the socket, and both descriptors are closed
    // after it returns.
    int write_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (write_fd < 0) {
        ::close(fd);
        return;
    }
    // The bytes that followed the token line go on to the protocol reader.
    LineReader reader(fd);
    // One read may have brought bytes past the token line's end, such as a request sent in the
    // same write as "token\r\n". Priming the protocol reader with them keeps that request from
    // being lost.
    std::string rest(first.buffered());
    reader.prime(rest);
    serve_mcp_connection(*state, reader, write_fd);
    ::close(write_fd);
    ::close(fd);
}

// Errors after which a later accept may succeed. Any other errno ends the listener.
bool transient_accept_error(int error) {
    return error == EINTR || error == ECONNABORTED || error == EMFILE || error == ENFILE ||
           error == ENOBUFS || error == ENOMEM || error == EPROTO || error == EPERM;
}

} // namespace

// For a unix endpoint this gives {"transport": "unix", "path": ..., "token": ..., "pid": ...}, one
// key per line. Every transport other than "tcp" is written with a path.
std::string endpoint_text(const Endpoint &endpoint) {
    std::string text = "{\n  \"transport\": " + json_string(endpoint.transport) + ",\n";
    if (endpoint.transport == "tcp")
        text += "  \"port\": " + std::to_string(endpoint.port) + ",\n";
    else
        text += "  \"path\": " + json_string(endpoint.path) + ",\n";
    text += "  \"token\": " + json_string(endpoint.token) + ",\n";
    text += "  \"pid\": " + std::to_string(endpoint.pid) + "\n}";
    return text;
}

// The transport decides which extra field is required: unix needs a string path, and tcp needs a
// port. Fields with other names are ignored.
Result<Endpoint> parse_endpoint(std::string_view text) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &error) {
        return make_error(error.what());
    }
    if (!value.is_object())
        return make_error("the endpoint is not a JSON object");
    Endpoint endpoint;
    auto text_member = [&](const char *key) -> Result<std::string> {
        if (!value.contains(key))
            return make_error(std::string("missing field `") + key + "`");
        if (!value[key].is_string())
            return make_error(std::string("`") + key + "` is not a string");
        return value[key].get<std::string>();
    };
    auto transport = text_member("transport");
    if (!transport)
        return std::move(transport).take_error();
    endpoint.transport = *transport;
    if (endpoint.transport == "unix") {
        auto path = text_member("path");
        if (!path)
            return std::move(path).take_error();
        endpoint.path = *path;
    } else if (endpoint.transport == "tcp") {
        if (!value.contains("port"))
            return make_error("missing field `port`");
        // is_number_unsigned rejects negative and fractional numbers before get<uint64_t> runs, so
        // -1 fails here, and 70000 fails the range check.
        if (!value["port"].is_number_unsigned() || value["port"].get<std::uint64_t>() > 65535)
            return make_error("`port` is not a port number");
        endpoint.port = static_cast<std::uint16_t>(value["port"].get<std::uint64_t>());
    } else {
        return make_error("unknown transport `" + endpoint.transport + "`");
    }
    auto token = text_member("token");
    if (!token)
        return std::move(token).take_error();
    endpoint.token = *token;
    if (!value.contains("pid"))
        return make_error("missing field `pid`");
    // The pid must fit in 32 bits: 4294967295 is accepted, 4294967296 is not.
    if (!value["pid"].is_number_unsigned() || value["pid"].get<std::uint64_t>() > 0xFFFFFFFFu)
        return make_error("`pid` is not a process id");
    endpoint.pid = static_cast<std::uint32_t>(value["pid"].get<std::uint64_t>());
    return endpoint;
}

Result<McpListener> listen_unix(const fs::path &socket_path, std::string token) {
    auto pid = static_cast<std::uint32_t>(::getpid());
    if (socket_path.has_parent_path()) {
        auto made = make_private_folder(socket_path.parent_path());
        if (!made)
            return std::move(made).take_error();
    }
    auto address = unix_address(socket_path);
    if (!address)
        return std::move(address).take_error();
    struct stat existing {};
    // lstat examines a link at this path itself, not its target, so only an actual socket file is
    // ever unlinked.
    if (::lstat(socket_path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return make_error(socket_path.string() + " is in the way and is not a socket");
        if (live_socket(*address))
            return make_error("another running pendra already serves " + socket_path.string());
        ::unlink(socket_path.c_str()); // left by a run that ended without cleaning up
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return make_error(system_error("socket"));
    // The socket file is created by bind with the mode the file-creation mask allows; a mask
    // that leaves only the owner's read and write means no moment in which others may connect.
    mode_t previous = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&*address), sizeof *address);
    // Saved at once so that the error reported is bind's, whatever umask or close do to errno.
    int bind_error = errno;
    ::umask(previous);
    if (bound != 0) {
        ::close(fd);
        errno = bind_error;
        return make_error(system_error("bind " + socket_path.string()));
    }
    // chmod sets 0600 explicitly after listening, whatever mode bind produced.
    if (::listen(fd, SOMAXCONN) != 0 || ::chmod(socket_path.c_str(), 0600) != 0) {
        auto message = system_error("listen on " + socket_path.string());
        ::close(fd);
        return make_error(message);
    }
    return McpListener{fd, Endpoint{"unix", socket_path.string(), 0, std::move(token), pid}};
}

Result<fs::path> write_endpoint_file(const fs::path &folder, const Endpoint &endpoint) {
    auto made = make_private_folder(folder);
    if (!made)
        return std::move(made).take_error();
    // Checked before anything is created, since the strict dump in json_string would otherwise
    // throw on the path.
    if (!utf8::is_valid(endpoint.path))
        return make_error("the socket path is not valid UTF-8");
    auto target = folder / kEndpointFileName;
    auto temporary = folder / (std::string(kEndpointFileName) + ".tmp");
    ::unlink(temporary.c_str()); // a sibling left by a run that failed half-way (a link is removed,
                                 // not followed)
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return make_error(system_error("could not create " + temporary.string()));
    auto written = write_all(fd, endpoint_text(endpoint));
    // fsync before rename puts the contents on disk before the target name shows them. A reader of
    // the target then sees either the old file or the complete new one.
    bool synced = written && ::fsync(fd) == 0;
    int sync_error = errno;
    ::close(fd);
    // On failure the temporary file stays behind, and the unlink in the next run clears it.
    if (!written)
        return make_error("could not write " + temporary.string() + ": " + written.error());
    if (!synced)
        return make_error("could not write " + temporary.string() + ": " +
                          os_error_text(sync_error));
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return make_error(system_error("could not rename " + temporary.string()));
    return target;
}

void remove_endpoint_file_if_ours(const fs::path &folder, const std::string &token) {
    std::lock_guard lock(published_mutex);
    auto path = folder / kEndpointFileName;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    // A missing, unreadable or unparsable file, or one naming another token, is left in place.
    auto endpoint = parse_endpoint(text.str());
    if (endpoint && endpoint->token == token)
        ::unlink(path.c_str());
}

bool token_line_matches(std::string_view line, std::string_view token) {
    std::size_t end = 0;
    for (std::size_t at = 0; at < line.size();) {
        auto step = utf8::decode(line, at);
        at += step.length;
        if (!step.valid || !is_white(step.code_point))
            end = at;
    }
    line = line.substr(0, end);
    // An empty line never matches, so an empty token matches nothing.
    if (line.empty() || line.size() != token.size())
        return false;
    unsigned char differences = 0;
    // Differences are OR-ed over every byte with no early exit, so the time does not depend on
    // where the first mismatch lies.
    for (std::size_t i = 0; i < token.size(); ++i)
        differences |= static_cast<unsigned char>(line[i] ^ token[i]);
    return differences == 0;
}

void mcp_listener_loop(std::shared_ptr<ServerState> state, std::string token, fs::path folder,
                       int listen_fd, TokenLineLimits limits, std::FILE *log) {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            // EINTR and ECONNABORTED are retried at once. The shortage errors wait 20 ms first, so
            // the loop does not spin while descriptors or memory are exhausted.
            if (transient_accept_error(error)) {
                // Out of descriptors or memory for a moment: connections that end free them.
                if (error != EINTR && error != ECONNABORTED)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::fprintf(log, "pendra: MCP listener stopped: %s\n", os_error_text(error).c_str());
            // A later instance may have published its own file, so the file is removed only when
            // it still names this token.
            remove_endpoint_file_if_ours(folder, token);
            ::close(listen_fd);
            return;
        }
        try {
            // The thread keeps its own copies: the shared_ptr keeps ServerState alive while any
            // connection is still served.
            threads::start_thread([state, token, fd, limits] {
                try {
                    serve_accepted(state, token, fd, limits);
                } catch (...) {
                    // A bug in serving one connection ends that connection only.
                }
            }).detach();
        } catch (const std::system_error &) {
            ::close(fd); // no thread for it now; the client may try again
        }
    }
}

bool start_mcp_endpoint(const std::optional<fs::path> &folder, std::string token,
                        std::shared_ptr<ServerState> state, std::FILE *log) {
    if (!folder) {
        std::fprintf(log, "pendra: no data directory, so MCP is not being served\n");
        return false;
    }
    // The socket lives inside the same folder as the endpoint file.
    auto listener = listen_unix(*folder / kSocketName, token);
    if (!listener) {
        std::fprintf(log, "pendra: could not listen for MCP connections: %s\n",
                     listener.error().c_str());
        return false;
    }
    // Publishing only after listen succeeds means the file never names a socket that is not
    // accepting yet. On failure the socket file stays, and a later listen_unix finds it dead and
    // replaces it.
    auto published = write_endpoint_file(*folder, listener->endpoint);
    if (!published) {
        std::fprintf(log, "pendra: could not publish the MCP endpoint: %s\n",
                     published.error().c_str());
        ::close(listener->fd);
        return false;
    }
    int listen_fd = listener->fd;
    try {
        threads::start_thread([state, token, folder = *folder, listen_fd, log] {
            // "pendra-mcp" fits the 15-character limit Linux puts on thread names.
            pthread_setname_np(pthread_self(), "pendra-mcp");
            // Default limits: 5000 ms and 1024 bytes for the token line.
            mcp_listener_loop(state, token, folder, listen_fd, {}, log);
        }).detach();
    } catch (const std::system_error &) {
        ::close(listen_fd);
        return false;
    }
    return true;
}

} // namespace pendra::mcp_server
