// The rows of the ten document commands. The command table adds each row once.
//
//   editor_open             path                                     -> DocumentInfo
//   editor_info             id                                       -> DocumentInfo
//   editor_viewport         id, top, count                           -> ViewportSlice
//   editor_changed_on_disk  id                                       -> bool
//   editor_text_range       id, startLine, startCh, endLine, endCh   -> text
//   editor_apply            id, edit                                 -> EditResult
//   editor_undo / redo      id                                       -> EditResult or null
//   editor_save             id, overwrite (bool, optional)           -> DocumentInfo
//   editor_close            id                                       -> null
//
// All take EditorState from the shell. editor_open runs as a task. The commands on an open
// document are synchronous rows whose body only looks the document up and queues the work on
// the document's own queue, on the dispatching thread: a document sees its commands in the
// order the page sent them, and the answer follows once the work is done. editor_save's
// `overwrite` saves over a file that changed on disk after the user has been told so.
#pragma once

#include "commands/argument_records.hpp"
#include "editor/editor_service.hpp"
#include "ipc/command_table.hpp"

namespace pendra::editor {

ipc::CommandRow editor_open_row();
// The same row with the runner that document queues use (tests).
ipc::CommandRow editor_open_row(Spawner spawn);
ipc::CommandRow editor_info_row();
ipc::CommandRow editor_viewport_row();
ipc::CommandRow editor_changed_on_disk_row();
ipc::CommandRow editor_text_range_row();
// The edit record's reader comes from the command table's argument records.
ipc::CommandRow editor_apply_row(ipc::arg::Payload<commands::Edit> edit);
ipc::CommandRow editor_undo_row();
ipc::CommandRow editor_redo_row();
ipc::CommandRow editor_save_row();
ipc::CommandRow editor_close_row();

} // namespace pendra::editor
