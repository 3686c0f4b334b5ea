// The settings window, window vibrancy and restart, and their command rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ipc/command_table.hpp"
#include "platform/platform.hpp"

namespace pendra::windowing {

// The one settings window: the settings view of the application page, opaque, made hidden and
// shown by its page load.
WindowOptions settings_window_options();

// Shows, restores and focuses the settings window, making it on first use. Errors name the
// step that failed ("Failed to show settings window: ...").
Result<void> open_settings_window(platform::Shell &shell);
// Hides the settings window when there is one.
Result<void> close_settings_window(platform::Shell &shell);

// The settings window's close button hides it, so its page and the settings view's state stay
// loaded; every other window closes. Installed as the shell's close-request handler.
bool allow_close_request(platform::Shell &shell, std::string_view label);
// Every page load of the settings window shows and focuses it (also after a reload while hidden).
void on_page_load(platform::Shell &shell, std::string_view label, platform::Shell::PageLoad event,
                  std::string_view url);

// The desktop's translucent background behind a window. X11 and Wayland give an application no
// blur of what lies behind its window, so there is nothing to add: the window keeps the
// background it was made with, and the call reports nothing.
void apply_vibrancy(std::string_view label);

// What restart_app starts: the executable as found at start-up and the same arguments.
struct RestartTarget {
    std::string executable;
    std::vector<std::string> args;
};
void set_restart_target(RestartTarget target);
RestartTarget restart_target();

// Starts the target anew; on success closes every terminal session and ends this process with
// status 0 through end_process (which does not return in the application). A new process that
// cannot be started is answered "failed to restart app: <cause>" and this one keeps running.
Result<void> restart_app(platform::Shell &shell, const RestartTarget &target,
                         const std::function<void(int)> &end_process);

ipc::CommandRow apply_window_vibrancy_row();
ipc::CommandRow restart_app_row();
ipc::CommandRow open_settings_window_row();
ipc::CommandRow close_settings_window_row();

} // namespace pendra::windowing
