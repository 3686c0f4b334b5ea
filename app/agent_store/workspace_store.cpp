/*
 * Carries out the four store operations on agents.json, each as one locked load, change and save.
 * open_store takes the store's mutex, resolves the file path from the environment and loads the
 * document. It returns all three together, so the lock stays held as long as the caller keeps the
 * Opened value. Each operation then edits the vector in memory and calls save_workspaces before
 * returning, which releases the lock. A failure at any step returns its error text at once and
 * skips the save; list_workspaces never saves.
 */
#include "agent_store/workspace_store.hpp"

#include <algorithm>
#include <system_error>

namespace pendra::agent_store {
namespace {

// The lock, or the text a caller answers with: std::mutex reports a failure to lock (a
// resource limit, a deadlock the library detected) by throwing, which must not cross the
// command boundary.
Result<std::unique_lock<std::mutex>> take(std::mutex &lock) {
    try {
        // Blocks until the mutex is free, so a caller on another thread waits here through the
        // whole load, change and save of the current holder.
        return std::unique_lock<std::mutex>(lock);
    } catch (const std::system_error &error) {
        return make_error(std::string("Workspaces lock: ") + error.what());
    }
}

// Members are destroyed in reverse order, so the guard unlocks last, after the document and path
// are gone.
struct Opened {
    std::unique_lock<std::mutex> guard;
    std::filesystem::path path;
    WorkspacesFile file;
};

// The common opening: the lock, the path, the loaded document.
Result<Opened> open_store(const Store &store) {
    // The lock comes first, so the path lookup and the load never run while another operation is
    // in the middle of its save.
    auto guard = take(store.lock);
    if (!guard)
        return std::move(guard).take_error();
    auto path = workspaces_file_path(store.env);
    if (!path)
        return std::move(path).take_error();
    auto file = load_workspaces(*path);
    if (!file)
        return std::move(file).take_error();
    // Moving the guard into Opened keeps the mutex locked after this function returns.
    return Opened{std::move(guard).value(), std::move(path).value(), std::move(file).value()};
}

} // namespace

Result<std::vector<AgentWorkspace>> list_workspaces(const Store &store) {
    auto opened = open_store(store);
    if (!opened)
        return std::move(opened).take_error();
    // Moves the records out; the guard inside opened unlocks when this function returns.
    return std::move(opened->file.workspaces);
}

Result<void> upsert_workspace(const Store &store, const AgentWorkspace &workspace) {
    auto opened = open_store(store);
    if (!opened)
        return std::move(opened).take_error();
    WorkspacesFile &file = opened->file;
    // A missing file loads as version 0, the value the delete test finds written. Any upsert lifts
    // that to 1, while a higher version such as 3 stays as it is.
    file.version = std::max<std::uint32_t>(file.version, 1);
    auto found =
        std::find_if(file.workspaces.begin(), file.workspaces.end(),
                     [&](const AgentWorkspace &existing) { return existing.id == workspace.id; });
    // Only the first match is replaced; later records with the same id stay as they were.
    if (found != file.workspaces.end())
        *found = workspace;
    else
        file.workspaces.push_back(workspace);
    return save_workspaces(opened->path, file);
}

Result<AgentWorkspace> patch_workspace(const Store &store, const std::string &id,
                                       const AgentWorkspacePatch &patch) {
    auto opened = open_store(store);
    if (!opened)
        return std::move(opened).take_error();
    WorkspacesFile &file = opened->file;
    auto found = std::find_if(file.workspaces.begin(), file.workspaces.end(),
                              [&](const AgentWorkspace &existing) { return existing.id == id; });
    if (found == file.workspaces.end())
        return make_error("Workspace " + id + " not found");
    apply_patch(*found, patch);
    // Copied before the save, so the answer is the record exactly as it was written.
    AgentWorkspace updated = *found;
    if (auto saved = save_workspaces(opened->path, file); !saved)
        return std::move(saved).take_error();
    return updated;
}

Result<void> delete_workspace(const Store &store, const std::string &id,
                              const std::function<void(const std::string &)> &remove_transcript) {
    auto opened = open_store(store);
    if (!opened)
        return std::move(opened).take_error();
    // Every record with the id is removed. With none, the unchanged document is still saved, which
    // creates the file if it did not exist.
    std::erase_if(opened->file.workspaces,
                  [&](const AgentWorkspace &existing) { return existing.id == id; });
    if (auto saved = save_workspaces(opened->path, opened->file); !saved)
        return saved;
    // Runs only after a successful save and while the lock is still held; an empty function is
    // skipped.
    if (remove_transcript)
        remove_transcript(id);
    return ok();
}

} // namespace pendra::agent_store
