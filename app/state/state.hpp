// The six long-lived state objects, created once at start-up in this order and handed to
// every command that names them. Plain records: the behaviour lives with the components
// that own each one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/locked.hpp"

namespace pendra::pty {
struct TerminalSession;
}
namespace pendra::agents {
struct RunningAgent;
}
namespace pendra::mcp_client {
struct McpConnection;
}
namespace pendra::editor {
struct Document;
}
namespace pendra::mcp_bridge {
struct PendingAnswer;
}

namespace pendra::state {

using SessionMap = std::map<std::string, std::shared_ptr<pty::TerminalSession>>;
using AgentMap = std::map<std::string, std::shared_ptr<agents::RunningAgent>>;

// 1. Terminal sessions by id (a random v4 UUID), running agents by workspace id, and the lock
//    that serialises every read-modify-write of the agent workspace store.
struct AppState {
    std::shared_ptr<Locked<SessionMap>> sessions = std::make_shared<Locked<SessionMap>>();
    std::shared_ptr<Locked<AgentMap>> agents = std::make_shared<Locked<AgentMap>>();
    std::shared_ptr<std::mutex> agent_store_lock = std::make_shared<std::mutex>();
};

// 2. Where the application log lives (none without a home folder) and the one lock every
//    writer of the log files takes.
struct AppLog {
    std::optional<std::filesystem::path> path;
    std::shared_ptr<std::mutex> lock;
};

// The watchdog's record of one window's renderer.
struct RendererHeartbeat {
    static constexpr std::size_t kMaxBreadcrumbs = 40;
    std::deque<std::string> breadcrumbs;
    // When the last heartbeat arrived, on the monotonic clock (it stands still while the
    // computer sleeps); none before the first.
    std::optional<std::chrono::steady_clock::time_point> last_beat;
    bool hidden = false;
    bool reported = false;
};

// 3. Heartbeats by window label.
struct Watchdog {
    using Table = std::map<std::string, RendererHeartbeat>;
    std::shared_ptr<Locked<Table>> heartbeats = std::make_shared<Locked<Table>>();
};

// 4. Connections to the configured MCP servers, by name.
struct McpManager {
    Locked<std::map<std::string, std::shared_ptr<mcp_client::McpConnection>>> connections;
};

// 5. Open editor documents by id; ids are handed out from 1 and never reused in a run.
struct EditorState {
    struct Registry {
        std::map<std::uint64_t, std::shared_ptr<editor::Document>> documents;
        std::uint64_t last_id = 0;
        // Set when work under the lock failed abnormally; every later command is refused.
        bool poisoned = false;
    };
    Locked<Registry> registry;
};

// 6. Questions sent to the interface and waiting for their answer, by id (from 1).
struct McpBridge {
    using Pending = std::map<std::uint64_t, std::shared_ptr<mcp_bridge::PendingAnswer>>;
    std::shared_ptr<Locked<Pending>> pending = std::make_shared<Locked<Pending>>();
    std::shared_ptr<std::atomic<std::uint64_t>> next_id =
        std::make_shared<std::atomic<std::uint64_t>>(1);
};

} // namespace pendra::state
