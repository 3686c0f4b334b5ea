// Rows of the pane helper commands. Each does its file or process work on the
// blocking pool.
#pragma once

#include "ipc/command_table.hpp"

namespace pendra::pane_files {

ipc::CommandRow read_image_preview_row();
// Takes {data: [bytes], extension} or, without the cost of a JSON number per byte, a raw
// bytes body: the extension's ASCII text, one NUL byte, then the image bytes.
ipc::CommandRow save_pasted_image_row();
ipc::CommandRow read_file_text_row();
ipc::CommandRow save_session_handoff_row();

// Splits a raw save_pasted_image body into extension and image bytes; fails when there is no
// NUL within the first 17 bytes.
Result<std::pair<std::string, std::span<const std::uint8_t>>> split_image_body(std::span<const std::uint8_t> body);

} // namespace pendra::pane_files
