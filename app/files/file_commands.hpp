// Rows of the file tree's and go-to-file's commands: folder listings, the project root, the
// ignore-aware file listing, and create, rename, duplicate and delete. Each runs on the blocking
// pool, since a walk or a deep delete can take a while.
#pragma once

#include "ipc/command_table.hpp"

namespace pendra::files {

ipc::CommandRow list_files_row();
ipc::CommandRow list_dir_row();
ipc::CommandRow workspace_root_row();
ipc::CommandRow resolve_dir_row();
ipc::CommandRow rename_path_row();
ipc::CommandRow create_entry_row();
ipc::CommandRow duplicate_path_row();
ipc::CommandRow delete_path_row();

} // namespace pendra::files
