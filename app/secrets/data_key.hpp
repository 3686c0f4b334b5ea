// The installation's data key: 32 random bytes kept in data_key.bin (owner-only) in the app
// data folder, with a copy in the desktop's secret service (service com.pendra.app, account
// data-key-v1, as base64), loaded once per process and cached.
//
// Losing the key makes everything sealed under it unreadable for good, so a new key is made
// only when both places definitely hold none: the file is absent (ENOENT) and the secret
// service answers "no such item". Any other failure (an unreadable or damaged file with no
// usable copy, a locked keyring, a missing or failing service) is an error, and nothing is
// written.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/result.hpp"
#include "secrets/envelope.hpp"
#include "secrets/secret_store.hpp"

namespace pendra::secrets {

inline constexpr std::string_view kDataKeyFileName = "data_key.bin";

// The process-wide cache and the lock held for the whole of a load, so two threads never
// make two keys. A failed load leaves the cache empty and the next call tries again.
struct DataKeyVault {
    std::mutex lock;
    std::optional<DataKey> cached;
};

// Where the key is looked for: the app data folder (none when the home folder was not found
// at start-up: the key then lives in the secret service only) and the secret service.
struct DataKeyPlaces {
    std::optional<std::filesystem::path> folder;
    SecretStore* store = nullptr;
};

// File first, then the secret service, then a new key; errors read "data key: {}".
Result<DataKey> load_or_create_data_key(DataKeyVault& vault, const DataKeyPlaces& places);

// The process's key: the app data folder recorded at start-up and the desktop secret service.
Result<DataKey> load_or_create_data_key();
DataKeyVault& process_data_key_vault();

} // namespace pendra::secrets
