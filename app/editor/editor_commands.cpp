/*
 * Builds the command rows for the document editor. editor_open is an async command that opens the
 * file with a Spawner, and editor_close acts on EditorState directly on the dispatching thread.
 * Every other row goes through queued_row. That helper checks the id, the extra arguments and the
 * state on the dispatching thread, then moves the invocation into a job on the document's queue.
 * The job runs the operation inside with_document and resolves or rejects the invocation once it
 * is done.
 */
#include "editor/editor_commands.hpp"

#include "path_text.hpp"

#include "runtime/runtime.hpp"
#include "save.hpp"

namespace pendra::editor {

using ipc::Json;
using EditorRef = std::reference_wrapper<state::EditorState>;

namespace {

// Every row names EditorState under the same key through this helper.
auto editor_state() {
    return ipc::state<state::EditorState>("EditorState");
}

// A synchronous row over one open document: `id`, then `specs`, then EditorState. The body
// extracts the arguments and looks the document up where the dispatch order is still known,
// then queues `op` (document, arguments...) -> Result<Json> on the document's queue.
template <typename Op, typename... Specs>
ipc::CommandRow queued_row(std::string_view name, std::string_view result, Op op, Specs... specs) {
    // The argument list is id, then the specs in order, then EditorState; run extracts them in
    // that same order.
    auto id_arg = ipc::u64("id");
    auto state_arg = editor_state();
    ipc::CommandRow row;
    row.name = name;
    row.kind = ipc::Kind::sync;
    row.result = result;
    row.args.push_back(id_arg.info());
    (row.args.push_back(specs.info()), ...);
    row.args.push_back(state_arg.info());
    // The specs are stored as a tuple so extract_all can fill slots by index.
    row.run = [=, specs = std::make_tuple(specs...)](ipc::Invocation &invocation) {
        auto id = id_arg.extract(invocation);
        if (!id)
            return invocation.reject(id.error());
        using Slots = std::tuple<std::optional<typename Specs::value_type>...>;
        // The slots live in a shared_ptr because the queued job reads them after run has returned.
        auto slots = std::make_shared<Slots>();
        // A false result ends the body without a reject here, unlike the id, state and lookup
        // failures below.
        if (!ipc::detail::extract_all(invocation, *slots, specs,
                                      std::index_sequence_for<Specs...>{})) {
            return;
        }
        auto editors = state_arg.extract(invocation);
        if (!editors)
            return invocation.reject(editors.error());
        auto document = lookup_document(editors->get(), *id);
        if (!document)
            return invocation.reject(document.error());
        // The invocation is moved into a shared_ptr so the copyable job can own it and answer once
        // the queue reaches it.
        auto owned = std::make_shared<ipc::Invocation>(std::move(invocation));
        auto target = std::move(document).value();
        target->queue->push([owned, target, slots, op] {
            auto outcome = with_document(*target, [&](edit::Document &doc) -> Result<Json> {
                // Each optional slot is dereferenced and passed as the operation's argument after
                // the document.
                return std::apply([&](auto &...slot) { return op(doc, *slot...); }, *slots);
            });
            if (outcome)
                owned->resolve(std::move(outcome).value());
            else
                owned->reject(outcome.error());
        });
    };
    return row;
}

// undo and redo give no result when there is nothing to undo or redo, which becomes the null in
// "EditResult | null".
Json edit_result_or_null(const std::optional<edit::EditResult> &result) {
    return result ? edit_result_json(*result) : Json(nullptr);
}

} // namespace

ipc::CommandRow editor_open_row(Spawner spawn) {
    return ipc::command(
        "editor_open", ipc::Kind::async, "record DocumentInfo",
        [spawn](std::string path, EditorRef editors) -> Result<Json> {
            // The page names the file as path_to_text wrote it; a name that is not UTF-8 comes
            // back as its own bytes.
            auto info = open_document(editors.get(), edit::path_from_text(path), spawn);
            // The error passes through lossy_utf8, so a file name that is not UTF-8 can still
            // appear in the message text.
            if (!info)
                return make_error(edit::lossy_utf8(info.error()));
            return info_json(*info);
        },
        ipc::text("path"), editor_state());
}

// This default runs every job on the shared runtime.
ipc::CommandRow editor_open_row() {
    return editor_open_row(
        [](std::function<void()> job) { runtime::Runtime::shared().spawn(std::move(job)); });
}

ipc::CommandRow editor_info_row() {
    return queued_row(
        "editor_info", "record DocumentInfo",
        [](edit::Document &doc) -> Result<Json> { return info_json(edit::document_info(doc)); });
}

ipc::CommandRow editor_viewport_row() {
    return queued_row(
        "editor_viewport", "record ViewportSlice",
        [](edit::Document &doc, std::uint64_t top, std::uint64_t count) -> Result<Json> {
            // top and count are passed unchanged; any clipping to the document is left to
            // edit::viewport.
            return viewport_json(edit::viewport(doc, top, count));
        },
        ipc::u64("top"), ipc::u64("count"));
}

ipc::CommandRow editor_changed_on_disk_row() {
    return queued_row("editor_changed_on_disk", "bool", [](edit::Document &doc) -> Result<Json> {
        return Json(edit::changed_on_disk(doc));
    });
}

ipc::CommandRow editor_text_range_row() {
    return queued_row(
        "editor_text_range", "text",
        [](edit::Document &doc, std::uint64_t start_line, std::uint64_t start_ch,
           std::uint64_t end_line, std::uint64_t end_ch) -> Result<Json> {
            return Json(edit::text_range(doc, start_line, start_ch, end_line, end_ch));
        },
        ipc::u64("startLine"), ipc::u64("startCh"), ipc::u64("endLine"), ipc::u64("endCh"));
}

ipc::CommandRow editor_apply_row(ipc::arg::Payload<commands::Edit> edit_arg) {
    return queued_row(
        "editor_apply", "record EditResult",
        [](edit::Document &doc, const commands::Edit &e) -> Result<Json> {
            // The edit record's fields become the range and text of the edit, stamped with the
            // current time.
            auto result = edit::apply_edit(
                doc, {e.start_line, e.start_ch, e.end_line, e.end_ch, e.text}, edit::Clock::now());
            if (!result)
                return make_error(result.error());
            return edit_result_json(*result);
        },
        edit_arg);
}

ipc::CommandRow editor_undo_row() {
    return queued_row("editor_undo", "record EditResult | null",
                      [](edit::Document &doc) -> Result<Json> {
                          return edit_result_or_null(edit::undo(doc, edit::Clock::now()));
                      });
}

ipc::CommandRow editor_redo_row() {
    return queued_row("editor_redo", "record EditResult | null",
                      [](edit::Document &doc) -> Result<Json> {
                          return edit_result_or_null(edit::redo(doc, edit::Clock::now()));
                      });
}

ipc::CommandRow editor_save_row() {
    return queued_row(
        "editor_save", "record DocumentInfo",
        [](edit::Document &doc, const std::optional<bool> &overwrite) -> Result<Json> {
            // A missing overwrite means false, so saving over a file that changed on disk needs
            // the page to send true.
            auto info = edit::save_document(doc, overwrite.value_or(false));
            if (!info)
                return make_error(info.error());
            return info_json(*info);
        },
        ipc::opt_boolean("overwrite"));
}

// close runs directly on the dispatching thread instead of on the document's queue.
ipc::CommandRow editor_close_row() {
    return ipc::command(
        "editor_close", ipc::Kind::sync, "null",
        [](std::uint64_t id, EditorRef editors) -> Result<Json> {
            auto closed = close_document(editors.get(), id);
            if (!closed)
                return std::move(closed).take_error();
            return Json(nullptr);
        },
        ipc::u64("id"), editor_state());
}

} // namespace pendra::editor
