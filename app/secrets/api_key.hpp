// The user's AI provider key, sealed under the data key in api_key.bin in the app data folder.
// An earlier release kept it in plain text as a secret-service item (account ai-api-key); the
// first read moves such an item into the sealed file, and every write removes it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/paths.hpp"
#include "core/result.hpp"
#include "secrets/envelope.hpp"
#include "secrets/secret_store.hpp"

namespace pendra::secrets {

inline constexpr std::string_view kApiKeyFileName = "api_key.bin";
inline constexpr std::string_view kApiKeyChangedEvent = "pendra://api-key-changed";

struct ApiKeyPlaces {
    // The app data folder is resolved from here at every call.
    paths::Environment env;
    // The data key; called only when something is to be sealed or opened.
    std::function<Result<DataKey>()> data_key;
    SecretStore* store = nullptr;
    // Held for the whole of every read and write, so a read never sees half of a write and the
    // move runs once. Taken before the data key's own lock, never after it.
    std::mutex* lock = nullptr;
};

// The stored key, or nothing when none is stored (no file, an empty file, an empty key).
// Errors: "app data dir: {}", "create app data dir: {}", "read api_key: {}", "data key: {}",
// "decrypt: {}", "api_key utf8: {}". A failed move of the older item is not reported: the
// item stays and the next read tries again.
Result<std::optional<std::string>> get_api_key_secret(const ApiKeyPlaces& places);

// Stores a non-empty key (true) or removes the file for nothing or the empty text (false).
// Errors: the folder's, "data key: {}", "encrypt: {}", "write api_key: {}",
// "remove api_key: {}"; after a failure the file is as it was.
Result<bool> set_api_key_secret(const ApiKeyPlaces& places, const std::optional<std::string>& value);

// The process's places: the process environment, the process's data key, the desktop secret
// service and one lock.
const ApiKeyPlaces& process_api_key_places();

} // namespace pendra::secrets
