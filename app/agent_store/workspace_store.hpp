// The four read-modify-writes of agents.json. Each takes the store lock for its whole load,
// change and save, so commands from several windows never lose each other's changes; the lock
// is the only one taken.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent_store/workspaces_file.hpp"

namespace pendra::agent_store {

struct Store {
    std::mutex &lock;
    paths::Environment env;
};

// Every record in file order; a missing file gives none and creates nothing.
Result<std::vector<AgentWorkspace>> list_workspaces(const Store &store);
// Replaces the first record with the same id in place (every field, so optional fields the
// argument lacks become unset), else appends it; raises the version to at least 1.
Result<void> upsert_workspace(const Store &store, const AgentWorkspace &workspace);
// Applies the patch to the first record with the id and gives it back; "Workspace {} not
// found" (nothing written) when there is none.
Result<AgentWorkspace> patch_workspace(const Store &store, const std::string &id,
                                       const AgentWorkspacePatch &patch);
// Removes every record with the id and saves (also when none was there); after a successful
// save, still under the lock, remove_transcript is called with the id.
Result<void> delete_workspace(const Store &store, const std::string &id,
                              const std::function<void(const std::string &)> &remove_transcript);

} // namespace pendra::agent_store
