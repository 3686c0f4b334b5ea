// Rows of the workspace store commands: agent_workspace_list, agent_workspace_upsert,
// agent_workspace_patch and agent_workspace_delete. Each runs its read-modify-write of
// agents.json on the blocking pool under AppState's store lock.
#pragma once

#include "ipc/command_table.hpp"

namespace pendra::agent_store {

ipc::CommandRow agent_workspace_list_row();
ipc::CommandRow agent_workspace_upsert_row();
ipc::CommandRow agent_workspace_patch_row();
ipc::CommandRow agent_workspace_delete_row();

} // namespace pendra::agent_store
