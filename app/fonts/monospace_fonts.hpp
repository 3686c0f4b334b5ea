// The installed monospace font families, for the terminal's font setting.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ipc/command_table.hpp"

namespace pendra::fonts {

// Every family fontconfig lists with a font of monospace spacing (FC_MONO): ascending by
// byte-wise comparison, without duplicates. Empty when fontconfig cannot be set up.
std::vector<std::string> list_monospace_families();

// The process-wide list: computed with list_monospace_families and offered to the cache,
// which keeps the first list offered and is never cleared. Answers the cached list.
std::vector<std::string> cached_monospace_families();
// The cached list, or nothing while no computation has finished.
std::optional<std::vector<std::string>> monospace_families_if_cached();

// list_monospace_fonts {} -> list of text, never an error; answered from the cache, or
// computed on the task's own worker the first time.
ipc::CommandRow list_monospace_fonts_row();

} // namespace pendra::fonts
