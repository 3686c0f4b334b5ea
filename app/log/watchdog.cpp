/*
 * Runs the renderer watchdog. record_heartbeat updates a window's entry in the shared heartbeat
 * table, and watchdog_pass, called periodically by watchdog_loop, drops entries of closed windows
 * and flags those that have been silent too long. Both functions change the table only under its
 * lock and collect what to say, then build LogLines after releasing it. The reported flag on an
 * entry ties the two together: a pass sets it so one silence is reported once, and the next
 * heartbeat clears it and logs how long the window was blocked.
 */
#include "log/watchdog.hpp"

#include <cstdio>
#include <mutex>

#include "core/signal_stack.hpp"
#include "log/app_log.hpp"
#include "log/crash_hook.hpp"

namespace pendra::watchdog {
namespace {

// A report collected under the table's lock and written after it is released.
struct Report {
    // The breadcrumbs are copied out, so the message can be built after the table lock is
    // released.
    std::string label;
    Instant::duration silence;
    bool hidden = false;
    std::vector<std::string> breadcrumbs;
};

// Clamps to zero when now is not after since, so a silence is never negative.
Instant::duration elapsed(Instant since, Instant now) {
    return now > since ? now - since : Instant::duration::zero();
}

// Seconds with their fraction in single precision, rounded to one decimal: "8.0", "12.3".
std::string seconds_text(Instant::duration duration) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - whole);
    float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(seconds));
    return text;
}

// The entry count of a shared map, read by trying its lock once: "locked" when another thread
// holds it.
template <typename Map> std::string count_without_waiting(const std::shared_ptr<Locked<Map>>& map) {
    // A missing map counts as empty.
    if (!map) return "0";
    // The lock is tried once and never waited for, so a thread holding the map cannot stall the
    // watchdog.
    std::unique_lock guard(map->mutex, std::try_to_lock);
    if (!guard.owns_lock()) return "locked";
    return std::to_string(map->value.size());
}

std::string joined(const std::vector<std::string>& crumbs) {
    std::string text;
    for (std::size_t i = 0; i < crumbs.size(); ++i) {
        if (i > 0) text.append(" -> ");
        text.append(crumbs[i]);
    }
    // An empty list reads "none" in the report.
    return text.empty() ? "none" : text;
}

void write_lines(const state::AppLog& log, const std::vector<LogLine>& lines) {
    for (const auto& line : lines) {
        (void)app_log::write_log_line(log, line.level, line.source, line.message);
    }
}

} // namespace

Instant monotonic_now() { return std::chrono::steady_clock::now(); }

std::vector<LogLine> record_heartbeat(state::Watchdog& watchdog, std::string_view label,
                                      std::optional<std::vector<std::string>> breadcrumbs,
                                      std::optional<bool> hidden, Instant now,
                                      std::string_view version) {
    bool first = false;
    std::optional<Instant::duration> blocked;
    {
        std::lock_guard guard(watchdog.heartbeats->mutex);
        // operator[] creates an entry with no last_beat for a new label, which is what makes this
        // its first heartbeat.
        auto& entry = watchdog.heartbeats->value[std::string(label)];
        entry.hidden = hidden.value_or(false);
        // A resumption is logged only when the entry had been reported, so a long gap that no pass
        // caught says nothing.
        if (entry.reported && entry.last_beat) blocked = elapsed(*entry.last_beat, now);
        first = !entry.last_beat;
        entry.last_beat = now;
        // Clearing the flag lets the next silence be reported again.
        entry.reported = false;
        if (breadcrumbs) {
            auto& given = *breadcrumbs;
            // Keeps only the newest kMaxBreadcrumbs entries. With 45 given and a limit of 40, skip
            // is 5. An absent list leaves the stored one alone, while an empty list empties it.
            std::size_t skip = given.size() > state::RendererHeartbeat::kMaxBreadcrumbs
                                   ? given.size() - state::RendererHeartbeat::kMaxBreadcrumbs
                                   : 0;
            entry.breadcrumbs.assign(std::make_move_iterator(given.begin() + skip),
                                     std::make_move_iterator(given.end()));
        }
    }
    // The lines are built after the lock is released.
    std::vector<LogLine> lines;
    std::string tag = "[" + std::string(label) + "] ";
    if (first) {
        lines.push_back({"info", "renderer.ready",
                         tag + "renderer live (pendra " + std::string(version) + ")"});
    }
    if (blocked) {
        lines.push_back({"warn", "renderer.resumed",
                         tag + "renderer resumed after " + seconds_text(*blocked) + "s blocked"});
    }
    return lines;
}

void application_heartbeat(state::Watchdog& watchdog, const state::AppLog& log,
                           std::string_view label,
                           std::optional<std::vector<std::string>> breadcrumbs,
                           std::optional<bool> hidden, std::string_view version) {
    write_lines(log, record_heartbeat(watchdog, label, std::move(breadcrumbs), hidden,
                                      monotonic_now(), version));
}

std::vector<LogLine> watchdog_pass(state::Watchdog& watchdog, const state::AppState& app_state,
                                   const std::vector<std::string>& window_labels, Instant now) {
    std::vector<Report> reports;
    std::vector<std::string> gone;
    {
        std::lock_guard guard(watchdog.heartbeats->mutex);
        auto& table = watchdog.heartbeats->value;
        // Entries whose label is not in window_labels are erased. Only those already reported are
        // remembered as gone.
        for (auto it = table.begin(); it != table.end();) {
            bool exists = false;
            for (const auto& label : window_labels) exists = exists || label == it->first;
            if (exists) {
                ++it;
                continue;
            }
            if (it->second.reported) gone.push_back(it->first);
            it = table.erase(it);
        }
        for (auto& [label, entry] : table) {
            // Skips entries with no heartbeat yet and entries already reported in this silence.
            if (!entry.last_beat || entry.reported) continue;
            auto silence = elapsed(*entry.last_beat, now);
            // Truncated to whole seconds before the comparison: 7.9 s counts as 7, which is not
            // above 7, while 8.0 s counts as 8 and is reported.
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(silence).count();
            bool silent =
                entry.hidden ? seconds > kHiddenSilenceSeconds : seconds > kVisibleSilenceSeconds;
            if (!silent) continue;
            // Marking the entry here keeps later passes from reporting the same silence.
            entry.reported = true;
            reports.push_back({label,
                               silence,
                               entry.hidden,
                               {entry.breadcrumbs.begin(), entry.breadcrumbs.end()}});
        }
    }

    std::vector<LogLine> lines;
    for (const auto& report : reports) {
        // Tried one after the other, each released before the next.
        std::string sessions = count_without_waiting(app_state.sessions);
        std::string agents = count_without_waiting(app_state.agents);
        std::string message = "[" + report.label + "] renderer " +
                              (report.hidden ? "hidden and silent" : "unresponsive") + " for " +
                              seconds_text(report.silence) + "s | pty sessions=" + sessions +
                              " agents=" + agents + " | breadcrumbs: " + joined(report.breadcrumbs);
        // Hidden windows give a warn "renderer.silent"; visible ones give a crash "renderer.hang".
        lines.push_back({report.hidden ? "warn" : "crash",
                         report.hidden ? "renderer.silent" : "renderer.hang", std::move(message)});
    }
    for (const auto& label : gone) {
        lines.push_back(
            {"crash", "renderer.gone", "[" + label + "] window disappeared while unresponsive"});
    }
    return lines;
}

void watchdog_loop(const WatchdogContext& context, std::stop_token stop) {
    while (!stop.stop_requested()) {
        // The loop sleeps first, so the first pass comes one period after start.
        context.sleep(kPeriod);
        // Checked again after the sleep, so a stop requested during the sleep skips that pass.
        if (stop.stop_requested()) break;
        std::vector<std::string> labels = context.window_labels();
        Instant now = context.now();
        write_lines(context.log, watchdog_pass(*context.watchdog, *context.app_state, labels, now));
    }
}

void start_watchdog(WatchdogContext context) {
    // watchdog_loop gets a default stop token, which never signals, so the detached thread runs
    // for the life of the process.
    threads::start_thread([context = std::move(context)] { watchdog_loop(context); }).detach();
}

} // namespace pendra::watchdog
