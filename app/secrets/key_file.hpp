// Files that hold key material: read whole, and replaced through a temporary sibling that is
// created new (owner-only), written, flushed to the device and renamed over the target.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/whole_file.hpp"

namespace pendra::secrets {

// Whole files are read through core's read_whole_file (ENOENT for a file that is not there).
using pendra::FileRead;
using pendra::read_whole_file;

// Replaces `target` with `bytes`. The temporary sibling is the target's name with ".tmp"
// appended (data_key.bin.tmp, api_key.bin.tmp), created exclusively with mode 0600; one left
// behind by a crash is removed first. On any failure the temporary file is removed and the
// target is as it was. The error is the system's text.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace pendra::secrets
