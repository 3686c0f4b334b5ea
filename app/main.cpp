// pendra's process entry: the `mcp` relay, or the desktop application on GTK.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acl/acl.hpp"
#include "assets/asset_table.hpp"
#include "commands/command_table.hpp"
#include "config/context.hpp"
#include "facilities/facilities.hpp"
#include "ipc/dispatcher.hpp"
#include "log/crash_hook.hpp"
#include "log/glib_bridge.hpp"
#include "log/log_startup.hpp"
#include "mcp_bridge/mcp_endpoint.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/linux/session_bus.hpp"
#include "platform/linux/webview_environment.hpp"
#include "runtime/runtime.hpp"
#include "startup/lifecycle.hpp"
#include "startup/startup.hpp"
#include "windowing/window_commands.hpp"

using namespace pendra;

namespace {

int run_mcp_stdio() { return mcp_bridge::run_mcp_relay(paths::Environment::process()); }

// Options for tests and automation: --automation (driven by WebKitWebDriver) and
// --data-dir <folder> (where the webview keeps its storage). Every other argument is ignored.
struct ShellFlags {
    bool automation = false;
    std::optional<std::filesystem::path> data_dir;
    // Tests only (honoured with --automation): what restart_app starts instead of this executable.
    std::optional<std::string> restart_executable;
};

ShellFlags read_flags(const std::vector<std::string>& args) {
    ShellFlags flags;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--automation") flags.automation = true;
        else if (args[i] == "--data-dir" && i + 1 < args.size()) flags.data_dir = args[++i];
        else if (args[i] == "--restart-executable" && i + 1 < args.size()) flags.restart_executable = args[++i];
    }
    return flags;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (startup::wants_mcp_relay(args)) return run_mcp_stdio();

    // Writes to a page that went away must fail with EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Before the toolkit and the webview start their processes, which inherit this environment.
    std::string bus_problem = platform::settle_session_bus();
    platform::apply_webview_variables();

    auto env = paths::Environment::process();
    ShellFlags flags = read_flags(args);
    // A restart starts this same file again (found now, so a later rename does not matter)
    // with the same arguments.
    std::error_code exe_error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", exe_error);
    windowing::set_restart_target({exe_error ? std::string(argv[0]) : executable.string(), args});
    if (flags.automation && flags.restart_executable) {
        windowing::set_restart_target({*flags.restart_executable, args});
    }
    std::filesystem::path data_dir = flags.data_dir
                                         ? *flags.data_dir
                                         : paths::app_data_dir(env).value_or(std::filesystem::temp_directory_path() /
                                                                            "pendra-webview") /
                                               "webview";
    // Kept until the process ends: detached threads (the watchdog) may still ask it things.
    auto* shell = platform::gtk::make_gtk_shell({data_dir, flags.automation}).release();

    startup::StartupDeps deps;
    deps.env = env;
    deps.set_env = [](const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); };
    deps.run_mcp_stdio = run_mcp_stdio;
    deps.install_crash_hook = [](const auto& path, auto lock) {
        app_log::install_crash_hook(state::AppLog{path, std::move(lock)}, config::product_version());
    };
    deps.install_logger = [bus_problem](const auto& path, auto lock) {
        if (app_log::install_library_logger(state::AppLog{path, std::move(lock)})) app_log::install_glib_log_writer();
        // Notifications and the keyring need the bus; the toolkit still looks for one on its own.
        if (!bus_problem.empty()) log::warn("platform.bus", bus_problem);
    };
    deps.make_facilities = [] { return facilities::make_facilities(); };
    deps.build_context = []() -> Result<std::shared_ptr<const config::Context>> {
        auto context = config::build_context(&assets::embedded_assets());
        if (!context) return std::move(context).take_error();
        return std::shared_ptr<const config::Context>(std::make_shared<config::Context>(std::move(context).value()));
    };
    deps.make_command_handler = [](platform::Shell& app) -> platform::Shell::CommandHandler {
        auto dispatcher = std::make_shared<ipc::Dispatcher>(
            commands::command_table(), app.states(),
            [](std::function<void()> task) { runtime::Runtime::shared().spawn(std::move(task)); });
        return [dispatcher](ipc::Invocation& invocation) { return dispatcher->dispatch(invocation); };
    };
    deps.setup_hook = [env](platform::Shell& app) { return startup::setup_application(app, env); };
    deps.run_event_handler = [env](platform::Shell& app, platform::RunEvent event) {
        startup::on_run_event(app, event, env);
    };
    // Shell commands are checked against the resolved permission tables, in every mode: the
    // automation mode only lets WebDriver drive the windows, it grants the pages nothing.
    const auto& acl = acl::application_acl();
    shell->set_access_check([&acl](std::string_view key, std::string_view window, std::string_view webview,
                                   bool local) -> Result<platform::ScopeLists> {
        return acl::check(acl, key, window, webview, local);
    });
    return startup::run_app(*shell, std::move(deps));
}
