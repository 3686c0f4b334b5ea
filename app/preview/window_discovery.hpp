// Which on-screen windows the preview may offer, and whether a terminal session started them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ipc/json_reader.hpp"
#include "platform/window_system.hpp"

namespace pendra::preview {

using PidSet = std::unordered_set<std::int32_t>;

// The output of `ps -axo pid=,ppid=`, or nothing when ps cannot be run.
using ProcessTableReader = std::function<std::optional<std::string>()>;
ProcessTableReader ps_process_table();

// The roots and every process whose parent chain reaches one. The table is read only when
// there are roots.
PidSet session_descendant_pids(const std::vector<std::int32_t> &roots,
                               const ProcessTableReader &read_table);

// Front to back, without windows under 160 x 120 or without an owner name; each marked when
// its owner is in the family.
ipc::json_reader::Json preview_window_list(const std::vector<platform::ScreenWindow> &windows,
                                           const PidSet &family);

} // namespace pendra::preview
