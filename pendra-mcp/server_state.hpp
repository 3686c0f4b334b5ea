// What every connection of the server shares, and what one connection keeps for itself.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "guard.hpp"
#include "panes.hpp"

namespace pendra::mcp_server {

struct ServerState {
    AskFunction ask;
    std::string name = "pendra";
    std::string version;
    std::mutex guard_mutex;
    CallGuard guard;
    std::function<CallGuard::Clock::time_point()> now = [] { return CallGuard::Clock::now(); };
};

// Approvals belong to the connection that the person approved and end with it: another
// client, or the same agent after a restart, is asked again.
struct ConnectionState {
    std::set<std::string> approved_panes;
    // The name the client gave in `initialize` (its clientInfo), shown in the consent dialog.
    std::string client_name;
};

} // namespace pendra::mcp_server
