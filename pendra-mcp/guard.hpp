// The call guard: at most `limit` tool calls in any `window`, over all connections together,
// so that a looping agent cannot flood the interface with questions.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace pendra::mcp_server {

struct CallGuard {
    using Clock = std::chrono::steady_clock;
    std::size_t limit = 60;
    std::chrono::milliseconds window{10000};
    std::deque<Clock::time_point> accepted; // instants of accepted calls, oldest first
};

// Nothing when the call is accepted (and recorded); otherwise how long to wait. A refused call
// is not recorded, so refusals do not push the next free moment further away.
std::optional<std::chrono::milliseconds> guard_check(CallGuard &guard,
                                                     CallGuard::Clock::time_point now);

} // namespace pendra::mcp_server
