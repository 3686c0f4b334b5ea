#include "startup/lifecycle.hpp"

#include <cstdio>
#include <system_error>

#include "commands/secure_input.hpp"
#include "core/app_data_folder.hpp"
#include "core/signal_stack.hpp"
#include "fonts/monospace_fonts.hpp"
#include "log/watchdog.hpp"
#include "pty/integration_folders.hpp"
#include "pty/private_folder.hpp"
#include "pty/session_service.hpp"
#include "state/state.hpp"
#include "windowing/app_menu.hpp"
#include "windowing/window_commands.hpp"

namespace pendra::startup {

Result<void> setup_application(platform::Shell& shell, const paths::Environment& env, bool start_watchdog) {
    // The app data folder: made with its parents; a failure is passed over (the commands that
    // need the folder report it themselves).
    if (auto folder = paths::app_data_dir(env)) {
        std::error_code error;
        std::filesystem::create_directories(*folder, error);
        if (!error) set_app_data_folder(*folder);
    }
    // Integration folders of sessions whose application ended without removing them (a crash,
    // a kill); those of other running instances stay.
    auto host = pty::HostEnvironment::current();
    if (auto base = pty::private_base_folder(host.variable("XDG_RUNTIME_DIR"), host.variable("TMPDIR"))) {
        pty::remove_stale_integration_folders(*base);
    }
    // The renderer watchdog, on a thread of its own for the rest of the process.
    auto& states = shell.states();
    if (start_watchdog && states.get<state::Watchdog>() && states.get<state::AppState>() && states.get<state::AppLog>()) {
        watchdog::start_watchdog({states.shared<state::Watchdog>(), states.shared<state::AppState>(),
                                  *states.get<state::AppLog>(), [&shell] { return shell.window_labels(); }});
    }
    // Every window's background, then the menu in every main window; only a menu that cannot
    // be set makes setup fail.
    for (const auto& label : shell.window_labels()) windowing::apply_vibrancy(label);
    auto menu = shell.set_app_menu(windowing::build_app_menu(), [](platform::Shell& app, std::string_view id) {
        windowing::handle_menu_action(app, id);
    });
    if (!menu) return menu;
    shell.set_key_monitor(windowing::ctrl_tab_monitor);
    // The settings window hides on its close button and shows itself when its page loads.
    shell.set_close_request_handler(windowing::allow_close_request);
    shell.set_page_load_handler(windowing::on_page_load);
    // Secure keyboard entry follows the application's activation from here on.
    auto& secure = commands::secure_input_state();
    if (!secure.flags().observer_installed) {
        secure.mark_observer_installed();
        shell.set_activation_handler(
            [](platform::Shell&, bool active) { commands::secure_input_state().apply_activation(active); });
        secure.apply_activation(shell.focused_window().has_value());
    }
    // Last, the monospace font list, so the settings' font choice is ready when first asked for.
    if (!fonts::monospace_families_if_cached())
        threads::start_thread([] { fonts::cached_monospace_families(); }).detach();
    return {};
}

void on_run_event(platform::Shell& shell, platform::RunEvent event, const paths::Environment& env) {
    if (event != platform::RunEvent::exit_requested && event != platform::RunEvent::exit) return;
    commands::secure_input_state().turn_off_for_exit();
    // The sessions end with the application, and their integration folders with them.
    if (auto* app = shell.states().get<state::AppState>()) pty::close_all_sessions(*app);
    if (auto folder = paths::mcp_data_dir(env)) {
        std::error_code ignored;
        std::filesystem::remove(*folder / "mcp-endpoint.json", ignored);
    }
}

} // namespace pendra::startup
