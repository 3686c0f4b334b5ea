/*
 * Opens, hides and guards the settings window, holds the restart target, restarts the application,
 * and wraps these as IPC command rows. The settings window is made hidden once and from then on is
 * only hidden and shown: allow_close_request turns its close into a hide, and on_page_load shows
 * and focuses it, so open_settings_window creates it only on first use. The restart target lives
 * in a mutex-guarded cell that set_restart_target writes and restart_target copies out;
 * restart_app_row reads it on each call.
 */
#include "windowing/window_commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/os_error.hpp"
#include "core/process_start.hpp"
#include "ipc/args.hpp"
#include "pty/session_service.hpp"
#include "state/state.hpp"

namespace pendra::windowing {

using Json = platform::Json;

namespace {

// Guards target_cell; reads return a copy, so no caller holds the lock after the call.
std::mutex target_lock;
RestartTarget target_cell;

bool is_settings(std::string_view label) {
    return label == platform::kSettingsWindowLabel;
}

} // namespace

WindowOptions settings_window_options() {
    WindowOptions options;
    options.label = std::string(platform::kSettingsWindowLabel);
    options.url = "index.html#settings";
    options.title = "Settings";
    options.width = 560;
    options.height = 640;
    options.center = true;
    options.visible = false;
    options.transparent = false;
    options.background_color = Rgba{0x25, 0x25, 0x25, 0xff};
    options.hidden_title = true;
    options.title_bar_overlay = true;
    return options;
}

Result<void> open_settings_window(platform::Shell &shell) {
    // Linux has no application-wide Hide to undo, so showing the window itself is enough.
    auto labels = shell.window_labels();
    bool exists =
        std::find(labels.begin(), labels.end(), platform::kSettingsWindowLabel) != labels.end();
    if (!exists) {
        // A newly made window is hidden and returns at once; its page load is what shows and
        // focuses it.
        auto made = shell.create_window(settings_window_options());
        if (!made)
            return make_error("Failed to create settings window: " + made.error());
        return {};
    }
    auto label = platform::kSettingsWindowLabel;
    // Restore, show and focus run in this order, and the first failing step ends the call with an
    // error that names it.
    if (auto done = shell.unminimize_window(label); !done)
        return make_error("Failed to restore settings window: " + done.error());
    if (auto done = shell.show_window(label); !done)
        return make_error("Failed to show settings window: " + done.error());
    if (auto done = shell.focus_window(label); !done)
        return make_error("Failed to focus settings window: " + done.error());
    return {};
}

Result<void> close_settings_window(platform::Shell &shell) {
    auto labels = shell.window_labels();
    // Having no settings window to hide is not an error.
    if (std::find(labels.begin(), labels.end(), platform::kSettingsWindowLabel) == labels.end())
        return {};
    if (auto done = shell.hide_window(platform::kSettingsWindowLabel); !done)
        return make_error("Failed to hide settings window: " + done.error());
    return {};
}

bool allow_close_request(platform::Shell &shell, std::string_view label) {
    if (!is_settings(label))
        return true;
    (void)shell.hide_window(label);
    return false;
}

void on_page_load(platform::Shell &shell, std::string_view label, platform::Shell::PageLoad,
                  std::string_view) {
    if (!is_settings(label))
        return;
    (void)shell.show_window(label);
    (void)shell.focus_window(label);
}

void apply_vibrancy(std::string_view) {}

void set_restart_target(RestartTarget target) {
    std::lock_guard guard(target_lock);
    target_cell = std::move(target);
}

RestartTarget restart_target() {
    std::lock_guard guard(target_lock);
    return target_cell;
}

Result<void> restart_app(platform::Shell &shell, const RestartTarget &target,
                         const std::function<void(int)> &end_process) {
    // An empty executable is refused before any process is started.
    if (target.executable.empty())
        return make_error("failed to restart app: the executable is not known");
    ProcessStart start;
    start.argv.push_back(target.executable);
    start.argv.insert(start.argv.end(), target.args.begin(), target.args.end());
    // The new instance owns nothing of this one: no descriptor, no ignored signal.
    start.close_other_descriptors = true;
    start.default_signal_actions = true;
    auto started = start_process(start);
    // The failure is reported as the OS text for the returned error number.
    if (!started.ok())
        return make_error("failed to restart app: " + os_error_text(started.error_number));
    // The terminal sessions end with this instance (their integration folders removed); the
    // exit steps are not run, so a file the new instance writes at once is not taken from it.
    if (auto *app = shell.states().get<state::AppState>())
        pty::close_all_sessions(*app);
    // Flushes every stdio stream because the end_process used by the command row is _exit, which
    // does not flush them.
    std::fflush(nullptr);
    end_process(0);
    return {};
}

ipc::CommandRow apply_window_vibrancy_row() {
    return ipc::command(
        "apply_window_vibrancy", ipc::Kind::sync, "null",
        [](ipc::CallingWindow window) -> Result<Json> {
            apply_vibrancy(window.label);
            return Json(nullptr);
        },
        ipc::webview_window());
}

ipc::CommandRow restart_app_row() {
    return ipc::command(
        "restart_app", ipc::Kind::sync, "never",
        [](std::reference_wrapper<platform::Shell> shell) -> Result<Json> {
            auto restarted =
                restart_app(shell.get(), restart_target(), [](int status) { ::_exit(status); });
            if (!restarted)
                return std::move(restarted).take_error();
            return Json(nullptr);
        },
        ipc::application());
}

ipc::CommandRow open_settings_window_row() {
    return ipc::command(
        "open_settings_window", ipc::Kind::sync, "null",
        [](std::reference_wrapper<platform::Shell> shell) -> Result<Json> {
            auto opened = open_settings_window(shell.get());
            if (!opened)
                return std::move(opened).take_error();
            return Json(nullptr);
        },
        ipc::application());
}

ipc::CommandRow close_settings_window_row() {
    return ipc::command(
        "close_settings_window", ipc::Kind::sync, "null",
        [](std::reference_wrapper<platform::Shell> shell) -> Result<Json> {
            auto closed = close_settings_window(shell.get());
            if (!closed)
                return std::move(closed).take_error();
            return Json(nullptr);
        },
        ipc::application());
}

} // namespace pendra::windowing
