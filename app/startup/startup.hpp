// The process entry and the start-up of the desktop application, in their fixed order.
// Everything that touches the process (environment, the shell, the relay mode, the crash
// hook) comes in through StartupDeps, so the order is tested with a recording shell.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "platform/platform.hpp"

namespace pendra::config {
struct Context;
}

namespace pendra::startup {

struct StartupDeps {
    paths::Environment env = paths::Environment::process();
    // Sets a variable in the process environment (only before other threads exist).
    std::function<void(const std::string&, const std::string&)> set_env;
    // The stdio relay of the `mcp` mode; returns its exit status.
    std::function<int()> run_mcp_stdio;
    // Installs the crash hook and the library logger (log location may be absent).
    std::function<void(const std::optional<std::filesystem::path>& log_path, std::shared_ptr<std::mutex> lock)>
        install_crash_hook;
    std::function<void(const std::optional<std::filesystem::path>& log_path, std::shared_ptr<std::mutex> lock)>
        install_logger;
    // The shell's facilities, registered in the order given ("shell", "http", "updater").
    std::function<std::vector<std::shared_ptr<platform::Facility>>()> make_facilities;
    // Builds the application context; runs on its own thread with an 8 MiB stack.
    std::function<Result<std::shared_ptr<const config::Context>>()> build_context;
    // Handles the pages' commands; made once the state objects exist.
    std::function<platform::Shell::CommandHandler(platform::Shell&)> make_command_handler;
    platform::Shell::SetupHook setup_hook;
    platform::Shell::RunEventHandler run_event_handler;
    // Ends the process after a fatal start-up error (the default prints and aborts).
    std::function<void(const std::string&)> fatal;
};

// `mcp` alone (byte for byte) runs the relay; anything else starts the application.
bool wants_mcp_relay(const std::vector<std::string>& args);

// Brings the application up on `shell` and serves its event loop; returns its exit status.
int run_app(platform::Shell& shell, StartupDeps deps);

// Runs fn on a new thread with a stack of `stack_bytes` and waits for it.
Result<void> run_on_big_stack(std::size_t stack_bytes, std::function<void()> fn);

} // namespace pendra::startup
