// Rows of the settings commands, all asynchronous. The interface owns the meaning of every
// setting; these rows only store `settings.json` as opaque text and hand out the user's
// configuration file. Each maker returns its row; the command table adds them.
#pragma once

#include "core/paths.hpp"
#include "ipc/command_table.hpp"

namespace pendra::commands {

// load_config {} -> the text of settings.json; "Read error: {}" when it is missing or unreadable.
ipc::CommandRow load_config_row();
// save_config {config} -> null; replaces settings.json with the text and sends
// pendra://settings-changed with that text to every window, the sender included.
ipc::CommandRow save_config_row();
// load_pendra_config {} -> the text of the configuration file, or null when there is none.
ipc::CommandRow load_pendra_config_row();

// The same rows over a given environment, for tests; the rows above read the process's
// environment at each call.
ipc::CommandRow load_config_row(paths::Environment env);
ipc::CommandRow save_config_row(paths::Environment env);
ipc::CommandRow load_pendra_config_row(paths::Environment env);

} // namespace pendra::commands
