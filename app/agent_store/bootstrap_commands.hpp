// Rows of agent_bootstrap_detect and agent_bootstrap_run. The run's lines go to the workspace's
// transcript (sealed when asked and a data key can be had) and out as agent:output events.
#pragma once

#include "ipc/command_table.hpp"

namespace pendra::agent_store {

ipc::CommandRow agent_bootstrap_detect_row();
ipc::CommandRow agent_bootstrap_run_row();

} // namespace pendra::agent_store
