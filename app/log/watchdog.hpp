// The renderer watchdog. Every window's interface calls application_heartbeat about once a
// second with its latest breadcrumbs and whether its page is hidden; a plain thread looks at the
// table every 2 seconds and logs a window that has gone quiet:
//   visible and silent 8 s or more  -> crash "renderer.hang"
//   hidden and silent 90 s or more  -> warn  "renderer.silent"
//   gone while reported             -> crash "renderer.gone"
// once per episode of silence; the next heartbeat logs "renderer.resumed" with how long the
// window was blocked. Silence is measured on the monotonic clock (CLOCK_MONOTONIC, which stands
// still while the computer sleeps), so sleep never counts.
//
// Locks: the heartbeat table's lock is held only to read and change the table; log writes and
// the session and agent counts (try-locks, never waits) come after it is released, so no lock is
// ever held while another is taken. The clock and the window list are parameters, so the rules
// run in tests without sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "state/state.hpp"

namespace pendra::watchdog {

using Instant = std::chrono::steady_clock::time_point;

// The watchdog looks every this long; a visible window is reported 8 to 10 s after its last
// heartbeat, a hidden one 90 to 92 s after it.
inline constexpr std::chrono::seconds kPeriod{2};
// Reported when the whole seconds of silence pass these: visible pages beat every second, so
// 8 s is a stall; hidden pages are throttled by the webview, so only a long silence counts.
inline constexpr std::int64_t kVisibleSilenceSeconds = 7;
inline constexpr std::int64_t kHiddenSilenceSeconds = 89;

struct LogLine {
    std::string level;
    std::string source;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

// The monotonic clock (steady_clock is CLOCK_MONOTONIC).
Instant monotonic_now();

// Updates the calling window's entry and returns the lines to log: "renderer.ready" on its first
// heartbeat, "renderer.resumed" when it had been reported. Breadcrumbs replace the stored list
// when given (their last 40); hidden counts as false when not given.
std::vector<LogLine> record_heartbeat(state::Watchdog& watchdog, std::string_view label,
                                      std::optional<std::vector<std::string>> breadcrumbs,
                                      std::optional<bool> hidden, Instant now,
                                      std::string_view version);

// application_heartbeat: record_heartbeat at the monotonic clock's now, then the lines written
// to the log (their results dropped).
void application_heartbeat(state::Watchdog& watchdog, const state::AppLog& log,
                           std::string_view label,
                           std::optional<std::vector<std::string>> breadcrumbs,
                           std::optional<bool> hidden, std::string_view version);

// One look at the table: removes entries of windows that no longer exist, marks and reports
// silent ones, and returns the lines to log, reports first, then "renderer.gone".
std::vector<LogLine> watchdog_pass(state::Watchdog& watchdog, const state::AppState& app_state,
                                   const std::vector<std::string>& window_labels, Instant now);

struct WatchdogContext {
    std::shared_ptr<state::Watchdog> watchdog;
    std::shared_ptr<state::AppState> app_state;
    state::AppLog log;
    // The labels of every window that exists now, hidden ones included. Called on the watchdog
    // thread, so it must not wait for the main thread: a hung main thread is what it watches.
    std::function<std::vector<std::string>()> window_labels;
    std::function<Instant()> now = monotonic_now;
    // Sleeps the whole period (a sleep cut short by a signal goes on for the rest).
    std::function<void(std::chrono::nanoseconds)> sleep = [](std::chrono::nanoseconds period) {
        std::this_thread::sleep_for(period);
    };
};

// The thread's body: sleep, pass, write, until stop is requested (never, in the application).
void watchdog_loop(const WatchdogContext& context, std::stop_token stop = {});

// Starts the watchdog on a detached thread of its own (which gets an alternate signal stack, so
// a crash on it is recorded). Setup on ready calls it once.
void start_watchdog(WatchdogContext context);

} // namespace pendra::watchdog
