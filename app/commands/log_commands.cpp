/*
 * Builds the rows for writing, locating and tailing the application log and for the page
 * heartbeat. Each body takes the AppLog or Watchdog state from the registry, calls the matching
 * log or watchdog helper, and turns its outcome into null, text or the helper's own error.
 */
#include "commands/log_commands.hpp"

#include "config/context.hpp"
#include "log/app_log.hpp"
#include "log/watchdog.hpp"
#include "state/state.hpp"

namespace pendra::commands {

using ipc::Json;
using LogRef = std::reference_wrapper<state::AppLog>;
using WatchdogRef = std::reference_wrapper<state::Watchdog>;

ipc::CommandRow application_log_write_row() {
    return ipc::command(
        "application_log_write", ipc::Kind::sync, "null",
        [](std::string level, std::string source, std::string message, LogRef log) -> Result<Json> {
            // A failed write is answered with the log helper's error unchanged. The level, source
            // and message are passed on as received.
            auto written = app_log::write_log_line(log.get(), level, source, message);
            if (!written) return std::move(written).take_error();
            return Json(nullptr);
        },
        ipc::text("level"), ipc::text("source"), ipc::text("message"),
        ipc::state<state::AppLog>("AppLog"));
}

ipc::CommandRow application_log_path_row() {
    return ipc::command(
        "application_log_path", ipc::Kind::sync, "text | null",
        [](LogRef log) -> Result<Json> {
            auto path = app_log::log_path_text(log.get());
            // An empty result, a log with no file path, is answered as null rather than as an
            // error.
            return path ? Json(*path) : Json(nullptr);
        },
        ipc::state<state::AppLog>("AppLog"));
}

ipc::CommandRow application_log_tail_row() {
    return ipc::command(
        "application_log_tail", ipc::Kind::sync, "text",
        [](LogRef log) -> Result<Json> {
            // A read failure becomes the answer's error; on success the tail text is moved into
            // the answer.
            auto tail = app_log::read_log_tail(log.get());
            if (!tail) return std::move(tail).take_error();
            return Json(std::move(tail).value());
        },
        ipc::state<state::AppLog>("AppLog"));
}

ipc::CommandRow application_heartbeat_row() {
    return ipc::command(
        "application_heartbeat", ipc::Kind::sync, "null",
        [](std::optional<std::vector<std::string>> breadcrumbs, std::optional<bool> hidden,
           ipc::CallingWindow window, WatchdogRef watchdog, LogRef log) -> Result<Json> {
            // The calling window's label, the optional breadcrumbs and hidden flag, and the
            // product version go to the watchdog along with the log. No result of the call is
            // checked, so the answer is always null.
            watchdog::application_heartbeat(watchdog.get(), log.get(), window.label,
                                            std::move(breadcrumbs), hidden,
                                            config::product_version());
            return Json(nullptr);
        },
        ipc::opt_text_list("breadcrumbs"), ipc::opt_boolean("hidden"), ipc::window(),
        ipc::state<state::Watchdog>("Watchdog"), ipc::state<state::AppLog>("AppLog"));
}

} // namespace pendra::commands
