// Replacing a whole file so that a crash, a kill or a full disk leaves either the old bytes or
// the new ones, never a mix: a temporary sibling created new (owner-only), written, flushed to
// the device and renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace pendra {

// Replaces `target` with `bytes`, mode 0600. The temporary sibling is the target's name with
// ".tmp" appended, created exclusively and never through a link; one left behind by a crash is
// removed first. On any failure the temporary file is removed and the target is as it was. The
// error is the system's text.
Result<void> write_file_atomically(const std::filesystem::path &target, std::string_view bytes);

} // namespace pendra
