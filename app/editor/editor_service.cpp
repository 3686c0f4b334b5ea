#include "editor/editor_service.hpp"

#include "path_text.hpp"

#include <exception>

namespace pendra::editor {

namespace {

const char *const kStatePoisoned = "editor state poisoned";
const char *const kDocumentPoisoned = "document lock poisoned";

} // namespace

void JobQueue::push(std::function<void()> job) {
    bool start = false;
    {
        std::lock_guard guard(lock_);
        pending_.push_back(std::move(job));
        if (!draining_) {
            draining_ = true;
            start = true;
        }
    }
    // The drain holds the queue alive until it has run everything queued.
    if (start)
        spawn_([self = shared_from_this()] { self->drain(); });
}

void JobQueue::drain() {
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) {
                draining_ = false;
                return;
            }
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        next();
    }
}

Result<edit::DocumentInfo> open_document(state::EditorState &editors, const std::string &path,
                                         const Spawner &spawn) {
    std::uint64_t id = 0;
    {
        std::lock_guard guard(editors.registry.mutex);
        if (editors.registry.value.poisoned)
            return make_error(kStatePoisoned);
        id = ++editors.registry.value.last_id;
    }
    // The file is read without any lock held.
    auto opened = edit::open_document(path, id);
    if (!opened)
        return make_error(opened.error());
    auto document = std::make_shared<Document>();
    document->doc = std::move(opened).value();
    document->queue = std::make_shared<JobQueue>(spawn);
    edit::DocumentInfo info = edit::document_info(document->doc);

    std::lock_guard guard(editors.registry.mutex);
    auto &registry = editors.registry.value;
    if (registry.poisoned)
        return make_error(kStatePoisoned);
    try {
        registry.documents.emplace(id, std::move(document));
    } catch (const std::exception &) {
        registry.poisoned = true;
        return make_error(kStatePoisoned);
    }
    return info;
}

Result<std::shared_ptr<Document>> lookup_document(state::EditorState &editors, std::uint64_t id) {
    std::lock_guard guard(editors.registry.mutex);
    const auto &registry = editors.registry.value;
    if (registry.poisoned)
        return make_error(kStatePoisoned);
    auto it = registry.documents.find(id);
    if (it == registry.documents.end()) {
        return make_error("No open document with id " + std::to_string(id));
    }
    return it->second;
}

Result<void> close_document(state::EditorState &editors, std::uint64_t id) {
    std::shared_ptr<Document> removed;
    {
        std::lock_guard guard(editors.registry.mutex);
        auto &registry = editors.registry.value;
        if (registry.poisoned)
            return make_error(kStatePoisoned);
        auto it = registry.documents.find(id);
        if (it == registry.documents.end())
            return ok();
        removed = std::move(it->second);
        registry.documents.erase(it);
    }
    // A command still queued on the document holds its own share and finishes with it.
    return ok();
}

Result<ipc::Json> with_document(Document &document,
                                const std::function<Result<ipc::Json>(edit::Document &)> &work) {
    std::lock_guard guard(document.lock);
    if (document.poisoned)
        return make_error(kDocumentPoisoned);
    try {
        return work(document.doc);
    } catch (const std::exception &e) {
        document.poisoned = true;
        return make_error(std::string(kDocumentPoisoned) + ": " + e.what());
    }
}

ipc::Json info_json(const edit::DocumentInfo &info) {
    ipc::Json out = ipc::Json::object();
    out["id"] = info.id;
    out["path"] = edit::path_to_text(info.path);
    out["language"] = info.language;
    out["lineCount"] = info.line_count;
    out["lineEnding"] = info.line_ending;
    out["readOnly"] = info.read_only;
    out["revision"] = info.revision;
    out["dirty"] = info.dirty;
    return out;
}

ipc::Json edit_result_json(const edit::EditResult &result) {
    ipc::Json out = ipc::Json::object();
    out["revision"] = result.revision;
    out["line"] = result.line;
    out["ch"] = result.ch;
    out["lineCount"] = result.line_count;
    out["dirty"] = result.dirty;
    return out;
}

ipc::Json viewport_json(const edit::ViewportSlice &slice) {
    ipc::Json lines = ipc::Json::array();
    for (const auto &line : slice.lines) {
        ipc::Json runs = ipc::Json::array();
        for (const auto &t : line.runs)
            runs.push_back({t.start, t.len, t.kind});
        ipc::Json entry = ipc::Json::object();
        entry["text"] = line.text;
        entry["runs"] = std::move(runs);
        lines.push_back(std::move(entry));
    }
    ipc::Json out = ipc::Json::object();
    out["revision"] = slice.revision;
    out["top"] = slice.top;
    out["lineCount"] = slice.line_count;
    out["lines"] = std::move(lines);
    out["truncated"] = slice.truncated;
    return out;
}

} // namespace pendra::editor
