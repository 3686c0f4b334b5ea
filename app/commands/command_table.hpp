// Every command the pages may call, in registration order.
#pragma once

#include "ipc/command_table.hpp"

namespace pendra::commands {

const ipc::CommandTable& command_table();

} // namespace pendra::commands
