/*
 * Builds the two secure-keyboard-entry rows: one applies the setting to the shared secure-input
 * state on the main thread, the other reports whether the backend currently has secure input
 * switched on.
 */
#include "commands/dispatcher_commands.hpp"

#include "commands/secure_input.hpp"

namespace pendra::commands {

using ipc::Json;
using ipc::Kind;

ipc::CommandRow set_secure_keyboard_entry_row() {
    return ipc::command(
        "set_secure_keyboard_entry", Kind::sync, "null",
        [](platform::Shell& shell, bool enabled) -> Result<Json> {
            // On the main thread this runs at once; from elsewhere it is queued.
            auto apply = [enabled] { secure_input_state().apply_setting(enabled); };
            // Already on the main thread, the setting is applied directly. From any other thread
            // it goes through run_on_main_thread, and a failed hand-off is answered with an error
            // quoting the shell's reason.
            if (shell.on_main_thread()) {
                apply();
                return Json(nullptr);
            }
            auto handed = shell.run_on_main_thread(apply);
            if (!handed) return make_error("run_on_main_thread failed: " + handed.error());
            return Json(nullptr);
        },
        ipc::application(), ipc::boolean("enabled"));
}

ipc::CommandRow is_secure_keyboard_entry_active_row() {
    return ipc::command("is_secure_keyboard_entry_active", Kind::sync, "bool", []() -> Result<Json> {
        // Reports the backend, not the setting: with the setting on while the app is inactive,
        // this answers false.
        return Json(secure_input_state().backend().is_enabled());
    });
}

} // namespace pendra::commands
