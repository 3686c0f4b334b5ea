// The rows of the agent commands for the command table: the launch, control and probes, and
// the transcript commands.
#pragma once

#include <vector>

#include "ipc/command_table.hpp"

namespace pendra::agents {

// Every agent row, in the order the command table lists them.
std::vector<ipc::CommandRow> agent_rows();

// The row of one of those commands, by name; a name that is not one of them is a bug and throws.
ipc::CommandRow agent_row(std::string_view name);

} // namespace pendra::agents
