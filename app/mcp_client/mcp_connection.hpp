// pendra as an MCP client: the servers of mcp.json run as child processes that speak JSON-RPC
// 2.0 over their standard input and output, one message per line (the MCP stdio transport).
// A connection starts its server, performs the initialize handshake, matches answers to
// requests by id, gives up on a request after its time-out, keeps the server's last standard
// error lines for diagnosis and kills the server when the last holder lets go.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/locked.hpp"
#include "core/paths.hpp"
#include "core/result.hpp"
#include "mcp_config/mcp_config.hpp"
#include "state/state.hpp"

namespace pendra::mcp_client {

using Json = nlohmann::ordered_json;

// Time-outs, in seconds: the handshake may include a package download by npx, every other
// request is one round trip to a running server.
inline constexpr int kInitializeSeconds = 20;
inline constexpr int kRequestSeconds = 30;
// The kept standard-error lines: enough to show why a server failed, bounded so a chatty
// server cannot grow our memory.
inline constexpr std::size_t kStderrLines = 20;
inline constexpr std::size_t kStderrLineBytes = 4096;

inline constexpr std::string_view kClientName = "pendra";
inline constexpr std::string_view kClientVersion = "0.6.2";
inline constexpr std::string_view kProtocolVersion = "2025-06-18";

struct ToolAnnotations {
    std::optional<std::string> title;
    std::optional<bool> read_only_hint;
    std::optional<bool> destructive_hint;
};

struct ToolInfo {
    std::string name;
    std::optional<std::string> description;
    Json input_schema; // as received; null when absent
    std::optional<ToolAnnotations> annotations;
};

// The interface's form: every member present, absent ones null.
Json tool_info_json(const ToolInfo &tool);
// Reads a tools/list result: no object or no `tools` is an empty list; any fault in `tools`
// fails the whole list with the reader's description.
Result<std::vector<ToolInfo>> read_tools_list(const Json &result);

// One request waiting for its answer.
class ReplyChannel {
  public:
    void send(Result<Json> outcome);
    // The outcome, or none when the deadline passed first.
    std::optional<Result<Json>> wait_until(std::chrono::steady_clock::time_point deadline);

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<Result<Json>> outcome_;
};

using PendingMap = std::map<std::uint64_t, std::shared_ptr<ReplyChannel>>;

// The last lines of the server's standard error, oldest first, and whether its reader ended.
struct StderrLines {
    std::mutex mutex;
    std::condition_variable reader_ended;
    std::deque<std::string> value;
    bool ended = false;
};

struct ChildRecord {
    pid_t pid = -1;
    std::optional<int> exit_status; // once observed
};

struct McpConnection {
    McpConnection() { stdin_fd.value = -1; }
    McpConnection(const McpConnection &) = delete;
    McpConnection &operator=(const McpConnection &) = delete;
    // Kills and reaps the server, then closes its standard input.
    ~McpConnection();

    std::shared_ptr<Locked<PendingMap>> pending = std::make_shared<Locked<PendingMap>>();
    std::shared_ptr<StderrLines> stderr_lines = std::make_shared<StderrLines>();
    Locked<ChildRecord> child;
    Locked<int> stdin_fd; // -1 until the server is started
    std::atomic<std::uint64_t> next_id{1};
    Locked<std::optional<Json>> server_info;
    Locked<std::vector<ToolInfo>> tools;
};

using McpManager = state::McpManager;

// What the connection needs from the outside: the environment that mcp.json, its references
// and the child's variables are read from.
struct ClientEnvironment {
    paths::Environment env = paths::Environment::process();
};

Result<mcp_config::McpServerConfig> find_server_config(const paths::Environment &env,
                                                       const std::string &name);
std::shared_ptr<McpConnection> live_connection(McpManager &manager, const std::string &name);
Result<std::shared_ptr<McpConnection>> connect_server(McpManager &manager, const std::string &name,
                                                      const paths::Environment &env);
Result<Json> send_request(McpConnection &connection, const std::string &method, const Json &params,
                          int seconds);
Result<std::vector<ToolInfo>> list_server_tools(McpConnection &connection);
std::string stderr_text(McpConnection &connection);
void kill_server(McpConnection &connection);

// The request line as written to a server (compact, members in the order of JSON-RPC).
std::string request_line(std::uint64_t id, const std::string &method, const Json &params);
// The error text of a JSON-RPC error object: "<message> (code <code>)".
std::string rpc_error_text(const std::string &message, std::int64_t code);

} // namespace pendra::mcp_client
