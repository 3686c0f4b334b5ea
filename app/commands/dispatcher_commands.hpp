// The commands the dispatcher answers itself: secure keyboard entry (set and query).
#pragma once

#include "ipc/command_table.hpp"

namespace pendra::commands {

ipc::CommandRow set_secure_keyboard_entry_row();
ipc::CommandRow is_secure_keyboard_entry_active_row();

} // namespace pendra::commands
