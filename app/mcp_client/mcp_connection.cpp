/*
 * Starts a configured MCP server as a child process, exchanges line-delimited JSON-RPC with it
 * over pipes, and keeps the running connections in the manager by name. connect_server starts the
 * process in its own process group and starts two detached reader threads: one matches answers on
 * standard output to waiting requests by id, the other keeps the last lines of standard error. It
 * then runs the initialize handshake and a first tools/list. send_request registers a ReplyChannel
 * in the shared pending map before writing its line, and waits until a deadline; the output reader
 * fills the channel, or fails every waiting channel when the output ends. The readers hold only
 * the pending map and the stderr lines, through shared pointers, while releasing the last
 * McpConnection kills and reaps the server.
 */
#include "mcp_client/mcp_connection.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/os_error.hpp"
#include "core/process_start.hpp"
#include "core/signal_stack.hpp"
#include "core/utf8.hpp"
#include "ipc/json_reader.hpp"
#include "pendra-mcp/line_reader.hpp"

namespace pendra::mcp_client {

namespace jr = ipc::json_reader;
using Clock = std::chrono::steady_clock;

namespace {

// Sets fd to -1 after closing, so a second call does nothing.
void close_fd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A missing key and a null value both read as absent. Any other non-string type is an error
// prefixed with the key, such as "description: ...".
Result<std::optional<std::string>> read_optional_text(const Json &object, std::string_view key) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null())
        return std::optional<std::string>{};
    if (!it->is_string())
        return make_error(std::string(key) + ": " + jr::invalid_type(*it, "a string").message);
    return std::optional<std::string>(it->get<std::string>());
}

// Same rule as read_optional_text: missing or null means absent, any other non-boolean is an error
// prefixed with the key.
Result<std::optional<bool>> read_optional_bool(const Json &object, std::string_view key) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null())
        return std::optional<bool>{};
    if (!it->is_boolean())
        return make_error(std::string(key) + ": " + jr::invalid_type(*it, "a boolean").message);
    return std::optional<bool>(it->get<bool>());
}

// name must be a string and description is optional. inputSchema is copied unchecked, whatever its
// type. A null annotations value counts as absent; any other value must be an object.
Result<ToolInfo> read_tool(const Json &value) {
    if (!value.is_object())
        return jr::invalid_type(value, "a map");
    ToolInfo tool;
    auto name = value.find("name");
    if (name == value.end())
        return make_error("missing field `name`");
    if (!name->is_string())
        return make_error("name: " + jr::invalid_type(*name, "a string").message);
    tool.name = name->get<std::string>();
    auto description = read_optional_text(value, "description");
    if (!description)
        return std::move(description).take_error();
    tool.description = std::move(*description);
    if (auto schema = value.find("inputSchema"); schema != value.end())
        tool.input_schema = *schema;
    auto annotations = value.find("annotations");
    if (annotations != value.end() && !annotations->is_null()) {
        if (!annotations->is_object())
            return make_error("annotations: " + jr::invalid_type(*annotations, "a map").message);
        ToolAnnotations read;
        auto title = read_optional_text(*annotations, "title");
        // Errors inside annotations get the prefix "annotations.", so a message reads like
        // "annotations.readOnlyHint: ...".
        if (!title)
            return make_error("annotations." + title.error());
        auto read_only = read_optional_bool(*annotations, "readOnlyHint");
        if (!read_only)
            return make_error("annotations." + read_only.error());
        auto destructive = read_optional_bool(*annotations, "destructiveHint");
        if (!destructive)
            return make_error("annotations." + destructive.error());
        // Nothing is stored until all three hints have passed their checks, so a bad hint leaves
        // no partial annotations.
        read.title = std::move(*title);
        read.read_only_hint = *read_only;
        read.destructive_hint = *destructive;
        tool.annotations = std::move(read);
    }
    return tool;
}

// nlohmann keeps the JSON order of an ordered_json; the params we build are written with their
// keys in ascending byte order, which the sorted nlohmann::json gives.
nlohmann::json sorted_copy(const Json &value) {
    if (value.is_object()) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto &[key, item] : value.items())
            object[key] = sorted_copy(item);
        return object;
    }
    if (value.is_array()) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto &item : value)
            array.push_back(sorted_copy(item));
        return array;
    }
    // Scalars move from Json to nlohmann::json by printing and parsing back.
    return nlohmann::json::parse(value.dump());
}

// An answer: a JSON object whose `id` is an unsigned integer. Anything else is no answer.
struct Incoming {
    std::uint64_t id = 0;
    Result<Json> outcome = Json();
};

// Returns nullopt for a line that does not parse, is not an object, or has no unsigned id. The
// reader skips such lines, and a request whose answer was malformed keeps waiting until its
// deadline.
std::optional<Incoming> read_incoming(const std::string &line) {
    Json message;
    try {
        message = Json::parse(line);
    } catch (const Json::exception &) {
        return std::nullopt;
    }
    if (!message.is_object())
        return std::nullopt;
    // A request or notification from the server names a method; it is never taken as the
    // answer to one of ours, even when its id equals one that is waiting.
    if (message.contains("method"))
        return std::nullopt;
    auto id = message.find("id");
    if (id == message.end() || !id->is_number_unsigned())
        return std::nullopt;
    Incoming incoming;
    incoming.id = id->get<std::uint64_t>();
    auto error = message.find("error");
    if (error != message.end() && !error->is_null()) {
        if (!error->is_object())
            return std::nullopt;
        auto code = error->find("code");
        auto text = error->find("message");
        // An error without an integer code and a string message makes the whole message unusable
        // rather than a partial error.
        if (code == error->end() || !code->is_number_integer() || text == error->end() ||
            !text->is_string())
            return std::nullopt;
        // An unsigned code above INT64_MAX would not fit the int64_t that the error text is built
        // from, so the message is dropped.
        if (code->is_number_unsigned() &&
            code->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        // For example, {"id":3,"error":{"code":-32601,"message":"Method not found"}} becomes the
        // error "Method not found (code -32601)".
        incoming.outcome =
            make_error(rpc_error_text(text->get<std::string>(), code->get<std::int64_t>()));
        return incoming;
    }
    auto result = message.find("result");
    // A success without a `result` member gives a null result.
    incoming.outcome = result == message.end() ? Json() : *result;
    return incoming;
}

// Takes the whole map out under the lock and sends outside it, so waking the waiters never happens
// while the pending lock is held.
void fail_all_pending(Locked<PendingMap> &pending, const std::string &error) {
    PendingMap waiting;
    {
        std::lock_guard lock(pending.mutex);
        waiting.swap(pending.value);
    }
    for (auto &[id, channel] : waiting)
        channel->send(make_error(error));
}

// Reads answers until the server's output ends, fails, breaks the line limit or stops being
// UTF-8; then fails whatever still waits.
void read_answers(int fd, std::shared_ptr<Locked<PendingMap>> pending) {
    mcp_server::LineReader reader(fd);
    std::string ended = "The MCP server exited.";
    for (;;) {
        // Stops at end of file or a read failure and reports "The MCP server exited." A line that
        // is not valid UTF-8 ends reading with that same text.
        mcp_server::LineRead read = reader.next();
        if (read.status == mcp_server::LineStatus::too_long) {
            // Nothing after an unbounded line can be trusted to start a message.
            ended = "The MCP server sent a line longer than 16 MiB.";
            break;
        }
        if (read.status != mcp_server::LineStatus::line)
            break;
        if (!utf8::is_valid(read.line))
            break;
        if (mcp_server::is_blank(read.line))
            continue;
        auto incoming = read_incoming(read.line);
        if (!incoming)
            continue;
        std::shared_ptr<ReplyChannel> channel;
        {
            std::lock_guard lock(pending->mutex);
            auto it = pending->value.find(incoming->id);
            // An answer whose id no longer waits, such as one that timed out and was forgotten, is
            // dropped.
            if (it == pending->value.end())
                continue;
            // The channel is taken out of the map under the lock and filled after the lock is
            // released, so the waiter wakes without the map locked.
            channel = std::move(it->second);
            pending->value.erase(it);
        }
        channel->send(std::move(incoming->outcome));
    }
    ::close(fd);
    // Fails whatever still waits with the end reason, so those callers need not wait out their
    // full deadline.
    fail_all_pending(*pending, ended);
}

// Strips a trailing CR so CRLF output stores clean lines. Only the last kStderrLines lines are
// kept, the oldest dropped first, and invalid UTF-8 is decoded lossily.
void keep_stderr_line(StderrLines &lines, std::string line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::lock_guard lock(lines.mutex);
    if (lines.value.size() >= kStderrLines)
        lines.value.pop_front();
    lines.value.push_back(utf8::decode_lossy(line));
}

// Reads the server's standard error as long as it writes, so the server never blocks on a full
// pipe; keeps the last lines, each cut to kStderrLineBytes.
void read_stderr(int fd, std::shared_ptr<StderrLines> lines) {
    std::string line;
    // Once a line reaches kStderrLineBytes, later bytes are dropped until the next newline, which
    // resets the cut.
    bool cut = false; // the rest of an over-long line is dropped
    char chunk[8192];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            char c = chunk[i];
            if (c == '\n') {
                keep_stderr_line(*lines, std::move(line));
                line.clear();
                cut = false;
            } else if (!cut) {
                if (line.size() < kStderrLineBytes)
                    line.push_back(c);
                else
                    cut = true;
            }
        }
    }
    // A final line without a newline is still kept.
    if (!line.empty())
        keep_stderr_line(*lines, std::move(line));
    ::close(fd);
    {
        // ended is set under the lock before the notify, so await_stderr_end's predicate cannot
        // miss it.
        std::lock_guard lock(lines->mutex);
        lines->ended = true;
    }
    lines->reader_ended.notify_all();
}

// After the server was killed, what it wrote last may still be on its way through the pipe.
void await_stderr_end(StderrLines &lines) {
    std::unique_lock lock(lines.mutex);
    lines.reader_ended.wait_for(lock, std::chrono::seconds(2), [&] { return lines.ended; });
}

// Adds the captured stderr lines after a newline, and only when there are any.
std::string with_stderr(std::string error, McpConnection &connection) {
    std::string lines = stderr_text(connection);
    if (!lines.empty())
        error += "\n" + lines;
    return error;
}

// Starts a plain thread; a failure to start one (out of resources) is an error, not a crash.
template <typename Function> Result<void> start_thread(Function function) {
    try {
        threads::start_thread(std::move(function)).detach();
    } catch (const std::system_error &error) {
        return make_error(std::string("Could not start a reader thread: ") + error.what());
    }
    return ok();
}

} // namespace

// For example, ("Method not found", -32601) gives "Method not found (code -32601)".
std::string rpc_error_text(const std::string &message, std::int64_t code) {
    return message + " (code " + std::to_string(code) + ")";
}

// For example, id 1, "tools/list" and {} give
// {"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}}. The method name is JSON-escaped by
// dump. A dump that throws is caught by send_request.
std::string request_line(std::uint64_t id, const std::string &method, const Json &params) {
    // Built by hand so the members keep the order JSON-RPC examples use.
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
           ",\"method\":" + nlohmann::json(method).dump() +
           ",\"params\":" + sorted_copy(params).dump() + "}";
}

// Always writes all four keys, missing values as null. Annotations are null when absent, otherwise
// an object with all three hint keys.
Json tool_info_json(const ToolInfo &tool) {
    Json out = Json::object();
    out["name"] = tool.name;
    out["description"] = tool.description ? Json(*tool.description) : Json();
    out["inputSchema"] = tool.input_schema;
    if (tool.annotations) {
        Json annotations = Json::object();
        const auto &a = *tool.annotations;
        annotations["title"] = a.title ? Json(*a.title) : Json();
        annotations["readOnlyHint"] = a.read_only_hint ? Json(*a.read_only_hint) : Json();
        annotations["destructiveHint"] = a.destructive_hint ? Json(*a.destructive_hint) : Json();
        out["annotations"] = std::move(annotations);
    } else {
        out["annotations"] = nullptr;
    }
    return out;
}

// A result that is not an object, or has no `tools`, gives an empty list. A non-array is an error.
// The first bad entry fails the whole list with its index, as in "tools[2]: missing field `name`".
Result<std::vector<ToolInfo>> read_tools_list(const Json &result) {
    if (!result.is_object())
        return std::vector<ToolInfo>{};
    auto tools = result.find("tools");
    if (tools == result.end())
        return std::vector<ToolInfo>{};
    if (!tools->is_array())
        return make_error("Unexpected tools/list response: tools: " +
                          jr::invalid_type(*tools, "a sequence").message);
    std::vector<ToolInfo> list;
    list.reserve(tools->size());
    std::size_t index = 0;
    for (const auto &item : *tools) {
        auto tool = read_tool(item);
        if (!tool)
            return make_error("Unexpected tools/list response: tools[" + std::to_string(index) +
                              "]: " + tool.error());
        list.push_back(std::move(tool).value());
        ++index;
    }
    return list;
}

// Only the first outcome is kept; any later send is ignored.
void ReplyChannel::send(Result<Json> outcome) {
    {
        std::lock_guard lock(mutex_);
        if (outcome_)
            return;
        outcome_ = std::move(outcome);
    }
    arrived_.notify_all();
}

// Returns nullopt when the deadline passes before an outcome arrives.
std::optional<Result<Json>> ReplyChannel::wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    arrived_.wait_until(lock, deadline, [&] { return outcome_.has_value(); });
    return std::move(outcome_);
}

// Kills the server first, then closes its stdin under the write lock.
McpConnection::~McpConnection() {
    kill_server(*this);
    std::lock_guard lock(stdin_fd.mutex);
    close_fd(stdin_fd.value);
}

// Does nothing when no process was started or its status is already recorded.
void kill_server(McpConnection &connection) {
    std::lock_guard lock(connection.child.mutex);
    ChildRecord &child = connection.child.value;
    if (child.pid <= 0 || child.exit_status)
        return;
    // The server leads a process group of its own: npx and shell wrappers start the real
    // server as a grandchild, which must go too.
    ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
    int status = 0;
    pid_t waited;
    // A blocking waitpid, retried when a signal interrupts it, so the killed child is reaped
    // before returning.
    do {
        waited = ::waitpid(child.pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // -1 records a failed wait, so the process is never waited for again.
    child.exit_status = waited == child.pid ? status : -1;
}

// Joins the kept lines with newlines; an empty result means the server wrote nothing.
std::string stderr_text(McpConnection &connection) {
    std::lock_guard lock(connection.stderr_lines->mutex);
    std::string text;
    bool first = true;
    for (const auto &line : connection.stderr_lines->value) {
        if (!first)
            text += "\n";
        text += line;
        first = false;
    }
    return text;
}

Result<Json> send_request(McpConnection &connection, const std::string &method, const Json &params,
                          int seconds) {
    // fetch_add gives every request on this connection a distinct id.
    std::uint64_t id = connection.next_id.fetch_add(1);
    auto channel = std::make_shared<ReplyChannel>();
    {
        std::lock_guard lock(connection.pending->mutex);
        // The channel is registered before the line is written, so an answer that comes back at
        // once still finds its waiter.
        connection.pending->value.emplace(id, channel);
    }
    // Every failure path removes the id, so a later answer to it is dropped by the reader.
    auto forget = [&] {
        std::lock_guard lock(connection.pending->mutex);
        connection.pending->value.erase(id);
    };
    std::string line;
    try {
        line = request_line(id, method, params) + "\n";
    } catch (const std::exception &error) {
        forget();
        return make_error("Could not encode " + method + ": " + error.what());
    }
    {
        // The stdin lock keeps lines from concurrent requests from interleaving. It is released
        // before the wait, so a slow server blocks only its own caller.
        std::lock_guard lock(connection.stdin_fd.mutex);
        int written = mcp_server::write_all_errno(connection.stdin_fd.value, line);
        if (written != 0) {
            forget();
            return make_error("Could not write to the MCP server: " + os_error_text(written));
        }
    }
    auto outcome = channel->wait_until(Clock::now() + std::chrono::seconds(seconds));
    if (!outcome) {
        forget();
        return make_error("The MCP server did not answer " + method + " within " +
                          std::to_string(seconds) + "s.");
    }
    return std::move(*outcome);
}

// The cached tool list is replaced only when both the request and the parsing succeed; a failure
// keeps the previous list.
Result<std::vector<ToolInfo>> list_server_tools(McpConnection &connection) {
    auto result = send_request(connection, "tools/list", Json::object(), kRequestSeconds);
    if (!result)
        return std::move(result).take_error();
    auto tools = read_tools_list(*result);
    if (!tools)
        return tools;
    std::lock_guard lock(connection.tools.mutex);
    connection.tools.value = *tools;
    return tools;
}

// Loads the config file again on every call, so edits take effect without a restart.
Result<mcp_config::McpServerConfig> find_server_config(const paths::Environment &env,
                                                       const std::string &name) {
    auto config = mcp_config::load_mcp_config(env);
    if (!config)
        return std::move(config).take_error();
    auto it = config->servers.find(name);
    if (it == config->servers.end())
        return make_error("No MCP server named " + name + " is configured.");
    return std::move(it->second);
}

// The pointer is copied under the manager lock and the process is checked under the child lock,
// never both at once.
std::shared_ptr<McpConnection> live_connection(McpManager &manager, const std::string &name) {
    std::shared_ptr<McpConnection> connection;
    {
        std::lock_guard lock(manager.connections.mutex);
        auto it = manager.connections.value.find(name);
        if (it == manager.connections.value.end())
            return nullptr;
        connection = it->second;
    }
    bool running = false;
    {
        std::lock_guard lock(connection->child.mutex);
        ChildRecord &child = connection->child.value;
        if (child.pid > 0 && !child.exit_status) {
            int status = 0;
            // WNOHANG polls without blocking. 0 means still running; any other result records the
            // status, or -1 on failure, and the entry is removed.
            pid_t waited = ::waitpid(child.pid, &status, WNOHANG);
            if (waited == 0)
                running = true;
            else
                child.exit_status = waited == child.pid ? status : -1;
        }
    }
    if (running)
        return connection;
    std::shared_ptr<McpConnection> removed;
    {
        std::lock_guard lock(manager.connections.mutex);
        auto it = manager.connections.value.find(name);
        if (it != manager.connections.value.end()) {
            removed = std::move(it->second);
            manager.connections.value.erase(it);
        }
    }
    // Let go outside the lock: destroying a connection waits for its process.
    removed.reset();
    return nullptr;
}

Result<std::shared_ptr<McpConnection>> connect_server(McpManager &manager, const std::string &name,
                                                      const paths::Environment &env) {
    // A running connection is reused without reading the config.
    if (auto live = live_connection(manager, name))
        return live;
    auto found = find_server_config(env, name);
    if (!found)
        return std::move(found).take_error();
    const mcp_config::McpServerConfig &config = *found;
    if (!config.enabled)
        return make_error("The MCP server " + name + " is disabled.");

    ProcessStart start;
    start.argv.push_back(config.command);
    for (const auto &arg : config.args)
        start.argv.push_back(mcp_config::expand_env_refs(arg, env));
    for (const auto &[variable, value] : config.env)
        start.extra_environment.push_back(variable + "=" + mcp_config::expand_env_refs(value, env));
    start.search_path = true;
    start.own_process_group = true;
    start.default_signal_actions = true;
    start.close_other_descriptors = true;
    if (config.cwd) {
        std::string folder = mcp_config::expand_env_refs(*config.cwd, env);
        // The starter falls back to "/" when a folder cannot be entered; a server must not
        // start anywhere but where the user said.
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0)
            return make_error("Could not start " + config.command + ": " + os_error_text(errno));
        if (!S_ISDIR(info.st_mode))
            return make_error("Could not start " + config.command + ": " + os_error_text(ENOTDIR));
        start.working_folders.push_back(folder);
    }

    // O_CLOEXEC keeps these pipe ends out of other processes this program starts. Each failure
    // closes the pipes already opened.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return make_error("Could not start " + config.command + ": " + os_error_text(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        int cause = errno;
        ::close(in[0]);
        ::close(in[1]);
        return make_error("Could not start " + config.command + ": " + os_error_text(cause));
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        int cause = errno;
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        return make_error("Could not start " + config.command + ": " + os_error_text(cause));
    }
    start.stdin_fd = in[0];
    start.stdout_fd = out[1];
    start.stderr_fd = err[1];
    StartedProcess started = start_process(start);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!started.ok()) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return make_error("Could not start " + config.command + ": " +
                          os_error_text(started.error_number));
    }

    auto connection = std::make_shared<McpConnection>();
    connection->child.value.pid = started.pid;
    connection->stdin_fd.value = in[1];
    // From here the connection owns the process: letting go of it kills and reaps the server.
    if (auto reader = start_thread(
            [fd = out[0], pending = connection->pending] { read_answers(fd, pending); });
        !reader) {
        ::close(out[0]);
        ::close(err[0]);
        return std::move(reader).take_error();
    }
    // Here only err[0] is closed, because out[0] already belongs to the running answer reader.
    if (auto reader = start_thread(
            [fd = err[0], lines = connection->stderr_lines] { read_stderr(fd, lines); });
        !reader) {
        ::close(err[0]);
        return std::move(reader).take_error();
    }

    Json params = {{"capabilities", Json::object()},
                   {"clientInfo", {{"name", kClientName}, {"version", kClientVersion}}},
                   {"protocolVersion", kProtocolVersion}};
    auto initialized = send_request(*connection, "initialize", params, kInitializeSeconds);
    // The stderr reader gets time to drain after the kill, so the error carries what the server
    // wrote before failing.
    if (!initialized) {
        std::string error = initialized.error();
        kill_server(*connection);
        await_stderr_end(*connection->stderr_lines);
        return make_error(with_stderr(std::move(error), *connection));
    }
    {
        std::lock_guard lock(connection->stdin_fd.mutex);
        int written = mcp_server::write_all_errno(
            connection->stdin_fd.value,
            "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{}}\n");
        // Returning here releases the connection, which kills and reaps the server.
        if (written != 0)
            return make_error("Could not write to the MCP server: " + os_error_text(written));
    }
    if (initialized->is_object()) {
        if (auto info = initialized->find("serverInfo"); info != initialized->end()) {
            std::lock_guard lock(connection->server_info.mutex);
            connection->server_info.value = *info;
        }
    }
    // A server without tools, or one that fails to list them, still connects.
    (void)list_server_tools(*connection);

    // Any connection already stored under the name is replaced. The old one is released after the
    // lock is dropped, because destroying it waits for its process.
    std::shared_ptr<McpConnection> replaced;
    {
        std::lock_guard lock(manager.connections.mutex);
        auto &slot = manager.connections.value[name];
        replaced = std::move(slot);
        slot = connection;
    }
    replaced.reset();
    return connection;
}

} // namespace pendra::mcp_client
