/*
 * Makes the rows that store the interface's settings text and read the user's configuration file.
 * Each row captures an environment by value and, at each call, works out its file from that
 * environment. Any failure in finding, reading or writing the file is returned unchanged as the
 * row's error. The makers without arguments pass the process environment.
 */
#include "commands/settings_commands.hpp"

#include "platform/platform.hpp"
#include "settings/settings_files.hpp"

namespace pendra::commands {

using ipc::Json;
using ShellRef = std::reference_wrapper<platform::Shell>;

ipc::CommandRow load_config_row(paths::Environment env) {
    // The row names the application like save_config does, as the command table lists it; the
    // settings folder itself comes from the environment.
    return ipc::command(
        "load_config", ipc::Kind::async, "text",
        [env = std::move(env)](ShellRef) -> Result<Json> {
            auto file = settings::settings_file(env);
            if (!file) return std::move(file).take_error();
            auto text = settings::read_settings(*file);
            if (!text) return std::move(text).take_error();
            // The stored text is handed back as a JSON string, unparsed.
            return Json(std::move(text).value());
        },
        ipc::application());
}

ipc::CommandRow save_config_row(paths::Environment env) {
    return ipc::command(
        "save_config", ipc::Kind::async, "null",
        [env = std::move(env)](std::string config, ShellRef shell) -> Result<Json> {
            auto file = settings::settings_file(env);
            if (!file) return std::move(file).take_error();
            // The event is sent only after the write succeeds, so no window hears of text that is
            // not on disk; a failed write returns before any emit.
            if (auto written = settings::write_settings(*file, config); !written) {
                return std::move(written).take_error();
            }
            // Every window, the sender included: a window recognises its own text and skips it.
            shell.get().emit(platform::kAllWindows, settings::kSettingsChangedEvent, Json(config));
            return Json(nullptr);
        },
        ipc::text("config"), ipc::application());
}

ipc::CommandRow load_pendra_config_row(paths::Environment env) {
    return ipc::command("load_pendra_config", ipc::Kind::async, "text | null",
                        [env = std::move(env)]() -> Result<Json> {
                            auto text = settings::read_config_file(env);
                            if (!text) return std::move(text).take_error();
                            // read_config_file yields an optional inside the result: an empty one
                            // means there is no file, which answers null rather than an error.
                            return *text ? Json(std::move(**text)) : Json(nullptr);
                        });
}

ipc::CommandRow load_config_row() { return load_config_row(paths::Environment::process()); }
ipc::CommandRow save_config_row() { return save_config_row(paths::Environment::process()); }
ipc::CommandRow load_pendra_config_row() {
    return load_pendra_config_row(paths::Environment::process());
}

} // namespace pendra::commands
