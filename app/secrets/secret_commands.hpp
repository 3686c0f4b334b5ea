// Rows of the secrets commands, all answered synchronously on the dispatching thread.
#pragma once

#include "ipc/command_table.hpp"
#include "secrets/api_key.hpp"

namespace pendra::secrets {

// get_data_key {} -> the data key as standard base64 (44 characters); "data key: {}".
ipc::CommandRow get_data_key_row(std::function<Result<DataKey>()> data_key);
// get_api_key_secret {} -> the stored AI key, or null.
ipc::CommandRow get_api_key_secret_row(const ApiKeyPlaces& places);
// set_api_key_secret {value} -> null; on success sends pendra://api-key-changed to every
// window with true (stored) or false (removed).
ipc::CommandRow set_api_key_secret_row(const ApiKeyPlaces& places);

// The rows over the process's data key, environment and secret service.
ipc::CommandRow get_data_key_row();
ipc::CommandRow get_api_key_secret_row();
ipc::CommandRow set_api_key_secret_row();

} // namespace pendra::secrets
