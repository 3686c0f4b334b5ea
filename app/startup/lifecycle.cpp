#include "startup/lifecycle.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/secure_input.hpp"
#include "core/app_data_folder.hpp"
#include "core/private_folders.hpp"
#include "core/signal_stack.hpp"
#include "fonts/monospace_fonts.hpp"
#include "log/watchdog.hpp"
#include "mcp_bridge/mcp_endpoint.hpp"
#include "pane_files/pane_files.hpp"
#include "pty/integration_folders.hpp"
#include "pty/private_folder.hpp"
#include "pty/session_service.hpp"
#include "state/state.hpp"
#include "windowing/app_menu.hpp"
#include "windowing/window_commands.hpp"

namespace pendra::startup {

Result<void> setup_application(platform::Shell& shell, const paths::Environment& env, bool start_watchdog) {
    // The app data folder: made with its parents; a failure is passed over (the commands that
    // need the folder report it themselves). It and the other folders of ours in the home
    // folder are private, also when an older version left them open to others.
    if (auto folder = paths::app_data_dir(env)) {
        if (make_private_folders(*folder) == 0) set_app_data_folder(*folder);
    }
    std::vector<std::filesystem::path> ours;
    if (auto config = paths::config_dir(env)) ours.push_back(*config);
    if (auto log = paths::log_file(env)) ours.push_back(log->parent_path());
    for (const auto& folder : ours) {
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) make_private_folders(folder);
    }
    // Integration folders of sessions whose application ended without removing them (a crash,
    // a kill); those of other running instances stay.
    auto host = pty::HostEnvironment::current();
    if (auto base = pty::private_base_folder(host.variable("XDG_RUNTIME_DIR"), host.variable("TMPDIR"))) {
        pty::remove_stale_integration_folders(*base);
    }
    // Pasted images of earlier runs that are more than a day old.
    if (auto base = pty::private_base_folder(std::nullopt, host.variable("TMPDIR"))) {
        pane_files::remove_old_pasted_images(*base / "pendra-pastes", std::chrono::system_clock::now());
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
    // pendra's own MCP server, for the agents the user runs; it reports its own failures.
    mcp_bridge::start_mcp_endpoint(shell, env);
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
    // Another instance may have published its own endpoint since; that file stays.
    mcp_bridge::remove_own_endpoint_file(env);
}

} // namespace pendra::startup
