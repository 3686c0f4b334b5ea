/*
 * Talks to a corvane server over a Unix stream socket, one connection per request.
 * corvane_socket_path finds the socket from environment variables; corvane_request connects, sends
 * one JSON line carrying a fresh id and reads lines until parse_response yields a reply with that
 * id. corvane_agents and corvane_status wrap a request for callers and turn every failure into an
 * empty list or running false. The id counter lives in the CorvaneClient, so reusing one client
 * keeps its ids distinct.
 */
#include "corvane/corvane_client.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/os_error.hpp"
#include "core/utf8.hpp"

namespace pendra::corvane {
namespace {

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// Unset and non-UTF-8 values both count as absent.
std::optional<std::string> utf8_variable(const paths::Environment &env, std::string_view name) {
    auto value = env.get(name);
    if (!value || !utf8::is_valid(*value))
        return std::nullopt;
    return value;
}

// Also treats a value of only whitespace as absent.
std::optional<std::string> filled_variable(const paths::Environment &env, std::string_view name) {
    auto value = utf8_variable(env, name);
    if (!value || is_blank(*value))
        return std::nullopt;
    return value;
}

std::string_view trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\n\r\f\v");
    // "  a b\t" gives "a b"; text that is all whitespace gives an empty view.
    return text.substr(first, last - first + 1);
}

// A file descriptor closed on every path.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    // Copying is deleted so each descriptor is closed exactly once; a negative value, as a failed
    // call returns, is never closed.
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Tracks the members of the reply object (and of its error object) while the line is parsed,
// because the parsed value keeps only the last of two equal keys.
struct DuplicateWatch {
    // One open object or array; keys and last_key apply to objects, while elements counts the
    // members of an array seen so far.
    struct Frame {
        bool object = false;
        bool watched = false;
        std::vector<std::string> keys;
        std::string last_key;
        std::size_t elements = 0;
    };
    std::vector<Frame> frames;
    bool duplicate = false;

    // Watched frames are the outermost object, an object under the outermost object's "error" key,
    // and an object that is the third element of an outermost array, found by elements being 2
    // before this element is counted.
    void open(bool object) {
        bool watched = false;
        if (object && frames.empty())
            watched = true;
        if (object && frames.size() == 1) {
            const Frame &parent = frames.back();
            watched = parent.object ? parent.last_key == "error" : parent.elements == 2;
        }
        // An opening object or array counts as one element of an enclosing array.
        note_element();
        frames.push_back(Frame{object, watched, {}, {}, 0});
    }
    void note_element() {
        if (!frames.empty() && !frames.back().object)
            ++frames.back().elements;
    }
    // Key events come only inside an object, so frames is not empty here; last_key is kept even in
    // unwatched frames because open reads it for nested objects.
    void key(const std::string &name) {
        Frame &frame = frames.back();
        if (frame.watched) {
            for (const auto &seen : frame.keys)
                if (seen == name)
                    duplicate = true;
            frame.keys.push_back(name);
        }
        frame.last_key = name;
    }
};

// Missing ids arrive here as null, so a reply without an id reads as having none.
Result<std::optional<std::string>> read_id(const Json &value) {
    if (value.is_null())
        return std::optional<std::string>{};
    if (!value.is_string())
        return make_error("id must be text or null");
    return std::optional<std::string>(value.get<std::string>());
}

// Both members must be present before their types are checked, so {"code":1} reports the missing
// message first.
Result<std::optional<ResponseError>> read_error(const Json &value) {
    if (value.is_null())
        return std::optional<ResponseError>{};
    if (!value.is_object())
        return make_error("error must be an object");
    auto code = value.find("code");
    auto message = value.find("message");
    if (code == value.end())
        return make_error("missing field `code`");
    if (message == value.end())
        return make_error("missing field `message`");
    if (!code->is_string())
        return make_error("error code must be text");
    if (!message->is_string())
        return make_error("error message must be text");
    ResponseError error{code->get<std::string>(), message->get<std::string>()};
    return std::optional<ResponseError>(std::move(error));
}

// MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE; a partial send loops
// on the rest.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return make_error("Could not send to corvane: " + os_error_text(errno));
        }
        if (written == 0)
            return make_error("Could not send to corvane: nothing was written");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
}

} // namespace

// With HOME=/home/u, CORVANE_SESSION=work and neither CORVANE_SOCKET_PATH nor XDG_CONFIG_HOME set,
// the path is /home/u/.config/corvane/sessions/work/corvane.sock.
std::optional<CorvaneClient> corvane_socket_path(const paths::Environment &env) {
    if (auto direct = filled_variable(env, "CORVANE_SOCKET_PATH"))
        return CorvaneClient{std::filesystem::path(*direct), 0};
    auto session = filled_variable(env, "CORVANE_SESSION");
    // A session name holding '/' or ".." could leave the sessions folder, so such a name gives no
    // path at all rather than the default socket.
    if (session &&
        (session->find('/') != std::string::npos || session->find("..") != std::string::npos))
        return std::nullopt;
    std::filesystem::path base;
    // XDG_CONFIG_HOME must be non-blank; HOME and USERPROFILE need only be set and valid UTF-8.
    if (auto config = filled_variable(env, "XDG_CONFIG_HOME"))
        base = std::filesystem::path(*config) / "corvane";
    else if (auto home = utf8_variable(env, "HOME"))
        base = std::filesystem::path(*home) / ".config" / "corvane";
    else if (auto profile = utf8_variable(env, "USERPROFILE"))
        base = std::filesystem::path(*profile) / ".config" / "corvane";
    else
        return std::nullopt;
    if (session)
        return CorvaneClient{base / "sessions" / *session / "corvane.sock", 0};
    return CorvaneClient{base / "corvane.sock", 0};
}

// Accepts an object with id, result and error members or the array form [id, result, error];
// missing object members read as null, result may be any JSON, and a key given twice in a watched
// object rejects the whole line.
Result<Response> parse_response(std::string_view line) {
    DuplicateWatch watch;
    // Every event returns true, so the parser keeps the whole value; the callback only feeds the
    // duplicate watch.
    auto callback = [&](int, Json::parse_event_t event, Json &parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            watch.open(true);
            break;
        case Json::parse_event_t::array_start:
            watch.open(false);
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            watch.frames.pop_back();
            break;
        case Json::parse_event_t::key:
            watch.key(parsed.get<std::string>());
            break;
        case Json::parse_event_t::value:
            watch.note_element();
            break;
        }
        return true;
    };
    // With exceptions off, malformed input yields a discarded value instead of throwing.
    Json value = Json::parse(line, callback, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return make_error("not a JSON value");
    if (watch.duplicate)
        return make_error("a member is given twice");

    const Json null_value;
    const Json *id = &null_value;
    const Json *result = &null_value;
    const Json *error = &null_value;
    if (value.is_object()) {
        if (auto it = value.find("id"); it != value.end())
            id = &*it;
        if (auto it = value.find("result"); it != value.end())
            result = &*it;
        if (auto it = value.find("error"); it != value.end())
            error = &*it;
    } else if (value.is_array() && value.size() == 3) {
        id = &value[0];
        result = &value[1];
        error = &value[2];
    } else {
        return make_error("expected an object or an array of three elements");
    }
    auto read_id_value = read_id(*id);
    if (!read_id_value)
        return std::move(read_id_value).take_error();
    auto read_error_value = read_error(*error);
    if (!read_error_value)
        return std::move(read_error_value).take_error();
    return Response{std::move(read_id_value).value(), *result, std::move(read_error_value).value()};
}

Result<Response> corvane_request(CorvaneClient &client, const std::string &method,
                                 const Json &params) {
    // Ids run pendra_1, pendra_2 and on per client; the counter rises before any step can fail, so
    // a failed request still uses up its number.
    ++client.counter;
    const std::string id = "pendra_" + std::to_string(client.counter);
    const std::string path = client.socket_path.string();

    Descriptor socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket_fd.get() < 0)
        return make_error("corvane is not reachable at " + path + ": " + os_error_text(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero that the zeroed address supplies, and an
    // embedded NUL would cut the path short.
    if (path.empty() || path.size() >= sizeof(address.sun_path) ||
        path.find('\0') != std::string::npos)
        return make_error("corvane is not reachable at " + path +
                          ": the path cannot be used as a socket address");
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) !=
        0)
        return make_error("corvane is not reachable at " + path + ": " + os_error_text(errno));

    timeval wait{};
    // kSocketWait counts milliseconds: a count of 2500 would give 2 s and 500000 µs.
    wait.tv_sec = kSocketWait.count() / 1000;
    wait.tv_usec = (kSocketWait.count() % 1000) * 1000;
    // A socket that refuses the limits still works; it only waits longer.
    (void)::setsockopt(socket_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    (void)::setsockopt(socket_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));

    // Sending goes through a duplicate of the socket descriptor; both are closed when the function
    // returns.
    Descriptor writer(::fcntl(socket_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (writer.get() < 0)
        return make_error("Could not use the corvane socket: " + os_error_text(errno));

    Json request = Json::object();
    request["id"] = id;
    request["method"] = method;
    request["params"] = params;
    std::string line;
    try {
        // dump can throw on values it cannot encode, which becomes an error result.
        line = request.dump() + "\n";
    } catch (const std::exception &e) {
        return make_error(std::string("Could not encode request: ") + e.what());
    }
    if (auto sent = write_all(writer.get(), line); !sent)
        return std::move(sent).take_error();

    constexpr std::size_t kReadBuffer = 8192;
    std::string pending;
    char buffer[kReadBuffer];
    bool stream_ended = false;
    // Reads until a full line is buffered or the peer closes; a receive timeout comes back as an
    // error like any other failed recv.
    while (true) {
        auto newline = pending.find('\n');
        if (newline == std::string::npos && !stream_ended) {
            ssize_t got = ::recv(socket_fd.get(), buffer, sizeof(buffer), 0);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return make_error("Could not read from corvane: " + os_error_text(errno));
            }
            if (got == 0)
                stream_ended = true;
            else
                pending.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        std::string current;
        if (newline != std::string::npos) {
            current = pending.substr(0, newline);
            pending.erase(0, newline + 1);
        } else if (!pending.empty()) {
            // After the peer closes, a last line without a newline is still parsed.
            current = std::move(pending);
            pending.clear();
        } else {
            return make_error("corvane closed the connection without answering");
        }
        // CRLF endings and surrounding whitespace are stripped, and blank lines are skipped.
        if (!current.empty() && current.back() == '\r')
            current.pop_back();
        auto text = trim(current);
        if (text.empty())
            continue;
        auto response = parse_response(text);
        // Any line that does not parse ends the request, even if a matching reply could follow.
        if (!response)
            return make_error("Could not read response: " + response.error());
        // Replies with another id or a null id are skipped and reading continues.
        if (response->id && *response->id == id)
            return response;
    }
}

// Elements that are not objects or lack a text pane_id (paneId is tried second) are dropped; agent
// defaults to "agent", and state is kept only when it is one of four known names, otherwise
// "unknown".
std::vector<CorvaneAgent> parse_agent_list(const Json &elements) {
    std::vector<CorvaneAgent> agents;
    if (!elements.is_array())
        return agents;
    for (const auto &element : elements) {
        if (!element.is_object())
            continue;
        auto pane = element.find("pane_id");
        if (pane == element.end())
            pane = element.find("paneId");
        if (pane == element.end() || !pane->is_string())
            continue;
        CorvaneAgent row;
        row.pane_id = pane->get<std::string>();
        auto agent = element.find("agent");
        row.agent =
            agent != element.end() && agent->is_string() ? agent->get<std::string>() : "agent";
        row.state = "unknown";
        if (auto state = element.find("state"); state != element.end() && state->is_string()) {
            const auto &name = state->get_ref<const std::string &>();
            if (name == "idle" || name == "working" || name == "blocked" || name == "done")
                row.state = name;
        }
        if (auto message = element.find("message");
            message != element.end() && message->is_string())
            row.message = message->get<std::string>();
        if (auto folder = element.find("workspace"); folder != element.end() && folder->is_string())
            row.workspace = folder->get<std::string>();
        agents.push_back(std::move(row));
    }
    return agents;
}

Json agent_to_json(const CorvaneAgent &agent) {
    Json row = Json::object();
    row["paneId"] = agent.pane_id;
    row["agent"] = agent.agent;
    row["state"] = agent.state;
    // An absent message or workspace is written as JSON null, so every row has the same keys.
    row["message"] = agent.message ? Json(*agent.message) : Json(nullptr);
    row["workspace"] = agent.workspace ? Json(*agent.workspace) : Json(nullptr);
    return row;
}

// Any failure, from no socket path to an error reply, yields an empty array.
Json corvane_agents(const paths::Environment &env) {
    Json rows = Json::array();
    auto client = corvane_socket_path(env);
    if (!client)
        return rows;
    auto response = corvane_request(*client, "agent.list", Json::object());
    if (!response || response->error)
        return rows;
    const Json &result = response->result;
    const Json *elements = nullptr;
    // The result may be an object with an "agents" array or the array itself; anything else gives
    // no rows.
    if (result.is_object()) {
        if (auto it = result.find("agents"); it != result.end() && it->is_array())
            elements = &*it;
    } else if (result.is_array()) {
        elements = &result;
    }
    if (!elements)
        return rows;
    for (const auto &agent : parse_agent_list(*elements))
        rows.push_back(agent_to_json(agent));
    return rows;
}

Json corvane_status(const paths::Environment &env) {
    Json status = Json::object();
    auto client = corvane_socket_path(env);
    if (!client) {
        status["running"] = false;
        // No usable socket path is reported as not running, with socketPath null.
        status["socketPath"] = nullptr;
        return status;
    }
    auto response = corvane_request(*client, "server.ping", Json::object());
    // running is true only when the ping got a reply carrying this request's id and no error
    // object.
    status["running"] = response.ok() && !response->error;
    status["socketPath"] = client->socket_path.string();
    return status;
}

} // namespace pendra::corvane
