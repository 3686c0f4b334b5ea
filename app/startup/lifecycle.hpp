// What runs when the event loop is ready (the setup hook) and when the application exits.
#pragma once

#include "core/paths.hpp"
#include "platform/platform.hpp"

namespace pendra::startup {

// Once, on the main thread, after the configured windows exist.
// Removes the integration folders that ended processes left behind, and starts the renderer
// watchdog unless start_watchdog is false (tests).
Result<void> setup_application(platform::Shell& shell, const paths::Environment& env, bool start_watchdog = true);

// Exit request and exit alike: secure keyboard entry off if we switched it on, every terminal
// session closed (their integration folders removed), then the MCP endpoint file removed,
// ignoring failures. Never holds an exit back.
void on_run_event(platform::Shell& shell, platform::RunEvent event, const paths::Environment& env);

} // namespace pendra::startup
