/*
 * Admits a call only while fewer than `limit` calls were accepted within the last `window`;
 * timestamps older than the window are dropped first, so the deque never holds more than `limit`
 * entries.
 */
#include "guard.hpp"

namespace pendra::mcp_server {

std::optional<std::chrono::milliseconds> guard_check(CallGuard &guard,
                                                     CallGuard::Clock::time_point now) {
    auto age = [&](CallGuard::Clock::time_point at) {
        // A time point later than `now` counts as age zero, so it is never dropped early.
        return now > at ? now - at : CallGuard::Clock::duration::zero();
    };
    while (!guard.accepted.empty() && age(guard.accepted.front()) >= guard.window)
        guard.accepted.pop_front();
    if (guard.accepted.size() >= guard.limit) {
        // The wait lasts until the oldest kept call leaves the window: with a 10000 ms window and
        // the oldest call 4000 ms old, it is 6000 ms.
        return std::chrono::duration_cast<std::chrono::milliseconds>(guard.window -
                                                                     age(guard.accepted.front()));
    }
    guard.accepted.push_back(now);
    return std::nullopt;
}

} // namespace pendra::mcp_server
