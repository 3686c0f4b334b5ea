// Files that hold key material: read whole, and replaced through a temporary sibling that is
// created new (owner-only), written, flushed to the device and renamed over the target.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/atomic_file.hpp"
#include "core/whole_file.hpp"

namespace pendra::secrets {

// Whole files are read through core's read_whole_file (ENOENT for a file that is not there).
using pendra::FileRead;
using pendra::read_whole_file;

// Key files are replaced through core's write_file_atomically (0600, flushed, renamed).
using pendra::write_file_atomically;

} // namespace pendra::secrets
