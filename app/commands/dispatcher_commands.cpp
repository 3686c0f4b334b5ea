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
        return Json(secure_input_state().backend().is_enabled());
    });
}

ipc::CommandRow dev_preview_capabilities_row() {
    // What this build can do on Linux: window capture and input injection for the preview
    // are not part of it yet, so it says so instead of promising them.
    return ipc::command("dev_preview_capabilities", Kind::sync, "record DevPreviewCapabilities", []() -> Result<Json> {
        Json answer = Json::object();
        answer["nativeWindowCapture"] = false;
        answer["platform"] = "linux";
        answer["detail"] = "Window capture and input injection for the preview are not available in this build.";
        return answer;
    });
}

} // namespace pendra::commands
