// The desktop's secret service, addressed by service and account. The data key keeps a copy
// there and an older release kept the AI key there. Callers must tell "no such item" apart
// from every failure: only a definite "no such item" may lead to a new data key, so a locked,
// absent or failing service is an error, never an empty answer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pendra::secrets {

inline constexpr std::string_view kSecretService = "com.pendra.app";
inline constexpr std::string_view kDataKeyAccount = "data-key-v1";
// Where an earlier release kept the AI key in plain text; moved into api_key.bin once.
inline constexpr std::string_view kLegacyApiKeyAccount = "ai-api-key";

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // The item's text; nothing when the service definitely holds no such item. A locked
    // keyring, a missing service or any other failure is an error.
    virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
    // Creates the item or replaces its text.
    virtual Result<void> write(std::string_view account, std::string_view text) = 0;
    // Deletes the item; an item that is not there counts as deleted.
    virtual Result<void> remove(std::string_view account) = 0;
};

// The desktop's secret service on the session bus (org.freedesktop.secrets, through libsecret),
// items under service kSecretService. It never prompts: a locked keyring is reported as an
// error and left locked.
std::shared_ptr<SecretStore> desktop_secret_store();

} // namespace pendra::secrets
