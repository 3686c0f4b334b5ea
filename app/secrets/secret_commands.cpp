#include "secrets/secret_commands.hpp"

#include "platform/platform.hpp"
#include "secrets/base64.hpp"
#include "secrets/data_key.hpp"

namespace pendra::secrets {

using ipc::Json;
using ShellRef = std::reference_wrapper<platform::Shell>;

ipc::CommandRow get_data_key_row(std::function<Result<DataKey>()> data_key) {
    return ipc::command("get_data_key", ipc::Kind::sync, "text",
                        [data_key = std::move(data_key)]() -> Result<Json> {
                            auto key = data_key();
                            if (!key) return std::move(key).take_error();
                            return Json(base64_encode(std::string_view(
                                reinterpret_cast<const char*>(key->data()), key->size())));
                        });
}

ipc::CommandRow get_api_key_secret_row(const ApiKeyPlaces& places) {
    return ipc::command(
        "get_api_key_secret", ipc::Kind::sync, "text | null",
        [places](ShellRef) -> Result<Json> {
            auto key = get_api_key_secret(places);
            if (!key) return std::move(key).take_error();
            return *key ? Json(std::move(**key)) : Json(nullptr);
        },
        ipc::application());
}

ipc::CommandRow set_api_key_secret_row(const ApiKeyPlaces& places) {
    return ipc::command(
        "set_api_key_secret", ipc::Kind::sync, "null",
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
