#include "startup/lifecycle.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "commands/secure_input.hpp"
#include "core/app_data_folder.hpp"
#include "fonts/monospace_fonts.hpp"
#include "log/watchdog.hpp"
#include "state/state.hpp"

namespace pendra::startup {

Result<void> setup_application(platform::Shell& shell, const paths::Environment& env, bool start_watchdog) {
    // The app data folder: made with its parents; a failure is passed over (the commands that
    // need the folder report it themselves).
    if (auto folder = paths::app_data_dir(env)) {
        std::error_code error;
        std::filesystem::create_directories(*folder, error);
        if (!error) set_app_data_folder(*folder);
    }
    // The renderer watchdog, on a thread of its own for the rest of the process.
    auto& states = shell.states();
    if (start_watchdog && states.get<state::Watchdog>() && states.get<state::AppState>() && states.get<state::AppLog>()) {
        watchdog::start_watchdog({states.shared<state::Watchdog>(), states.shared<state::AppState>(),
                                  *states.get<state::AppLog>(), [&shell] { return shell.window_labels(); }});
    }
    // Last, the monospace font list, so the settings' font choice is ready when first asked for.
    if (!fonts::monospace_families_if_cached()) std::thread([] { fonts::cached_monospace_families(); }).detach();
    return {};
}

void on_run_event(platform::Shell&, platform::RunEvent event, const paths::Environment& env) {
    if (event != platform::RunEvent::exit_requested && event != platform::RunEvent::exit) return;
    commands::secure_input_state().turn_off_for_exit();
    if (auto folder = paths::mcp_data_dir(env)) {
        std::error_code ignored;
        std::filesystem::remove(*folder / "mcp-endpoint.json", ignored);
    }
}

} // namespace pendra::startup
