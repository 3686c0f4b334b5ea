#include "secrets/secret_commands.hpp"

#include "ipc/blocking_command.hpp"
#include "platform/platform.hpp"
#include "secrets/base64.hpp"
#include "secrets/data_key.hpp"

namespace pendra::secrets {

using ipc::Json;
using ShellRef = std::reference_wrapper<platform::Shell>;

// The key commands may wait on the system keyring (a D-Bus call that can start its daemon or
// ask the user to unlock it), so they run on the blocking pool rather than on the thread that
// draws the windows and dispatches every other command.
ipc::CommandRow get_data_key_row(std::function<Result<DataKey>()> data_key) {
    return ipc::blocking_command("get_data_key", "text",
                        [data_key = std::move(data_key)]() -> Result<Json> {
                            auto key = data_key();
                            if (!key) return std::move(key).take_error();
                            return Json(base64_encode(std::string_view(
                                reinterpret_cast<const char*>(key->data()), key->size())));
                        });
}

ipc::CommandRow get_api_key_secret_row(const ApiKeyPlaces& places) {
    return ipc::blocking_command(
        "get_api_key_secret", "text | null",
        [places](ShellRef) -> Result<Json> {
            auto key = get_api_key_secret(places);
            if (!key) return std::move(key).take_error();
            return *key ? Json(std::move(**key)) : Json(nullptr);
        },
        ipc::application());
}

ipc::CommandRow set_api_key_secret_row(const ApiKeyPlaces& places) {
    return ipc::blocking_command(
        "set_api_key_secret", "null",
        [places](std::optional<std::string> value, ShellRef shell) -> Result<Json> {
            auto stored = set_api_key_secret(places, value);
            if (!stored) return std::move(stored).take_error();
            // Sent after the lock is released; a window that cannot be reached misses nothing
            // it could act on.
            shell.get().emit(platform::kAllWindows, kApiKeyChangedEvent, Json(*stored));
            return Json(nullptr);
        },
        ipc::opt_text("value"), ipc::application());
}

ipc::CommandRow get_data_key_row() {
    return get_data_key_row([] { return load_or_create_data_key(); });
}
ipc::CommandRow get_api_key_secret_row() { return get_api_key_secret_row(process_api_key_places()); }
ipc::CommandRow set_api_key_secret_row() { return set_api_key_secret_row(process_api_key_places()); }

} // namespace pendra::secrets
