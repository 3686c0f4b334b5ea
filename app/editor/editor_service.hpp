// The editor service: the registry of open documents in EditorState and the work the document
// commands do on them. Each document has its own lock and its own queue: commands on one
// document are queued in the order the page dispatched them and run one after another on the
// run time's workers, so edits land in the order they were typed whatever the threads do.
// The registry lock and a document lock are never held together.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"
#include "document.hpp"
#include "highlight/viewport.hpp"
#include "ipc/invocation.hpp"
#include "state/state.hpp"

namespace pendra::editor {

using Spawner = std::function<void(std::function<void()>)>;

// Jobs of one document, run one at a time in the order they were pushed.
class JobQueue : public std::enable_shared_from_this<JobQueue> {
  public:
    explicit JobQueue(Spawner spawn) : spawn_(std::move(spawn)) {}
    // The queue must be owned by a shared_ptr.
    void push(std::function<void()> job);

  private:
    void drain();
    Spawner spawn_;
    std::mutex lock_;
    std::deque<std::function<void()>> pending_;
    bool draining_ = false;
};

struct Document {
    std::mutex lock;
    // Set when work on the document failed abnormally; every later command is refused.
    bool poisoned = false;
    edit::Document doc;
    std::shared_ptr<JobQueue> queue;
};

// Reads the file and registers it under a new id (an id is used up even when the open fails).
Result<edit::DocumentInfo> open_document(state::EditorState &editors, const std::string &path,
                                         const Spawner &spawn);
Result<std::shared_ptr<Document>> lookup_document(state::EditorState &editors, std::uint64_t id);
Result<void> close_document(state::EditorState &editors, std::uint64_t id);

// Runs `work` under the document's lock. An exception out of it marks the document poisoned
// and becomes an error text; it never reaches the caller.
Result<ipc::Json> with_document(Document &document,
                                const std::function<Result<ipc::Json>(edit::Document &)> &work);

ipc::Json info_json(const edit::DocumentInfo &info);
ipc::Json edit_result_json(const edit::EditResult &result);
ipc::Json viewport_json(const edit::ViewportSlice &slice);

} // namespace pendra::editor
