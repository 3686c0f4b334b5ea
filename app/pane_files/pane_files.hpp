// File work the terminal pane cannot do inside the webview: previews of local images, pasted
// and dropped images written to files whose paths are typed into the shell, small text files
// for attachments, and hand-off notes. Plain functions over the file system; the command rows
// in pane_file_commands.hpp read the page's arguments and call these.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pendra::pane_files {

inline constexpr std::uintmax_t kMaxPreviewBytes = 26'214'400; // 25 MiB, inclusive
inline constexpr std::size_t kMaxPastedImageBytes = 20'971'520; // 20 MiB, inclusive
inline constexpr std::uintmax_t kMaxTextFileBytes = 102'400;    // 100 KiB, inclusive
inline constexpr std::size_t kMaxHandoffBytes = 524'288;        // 512 KiB, inclusive
inline constexpr int kMaxHandoffsPerName = 999; // notes a day for one folder; then an error

// The lower-cased extension of the path's last component ("" for none: no dot, only a
// leading dot, "..", or an extension that is not valid UTF-8).
std::string lower_extension(std::string_view path);
// The MIME type of an image extension (already lower case), or nothing.
std::optional<std::string_view> image_mime_type(std::string_view extension);
// Standard base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The first n Unicode scalar values of the text (the whole text when it is shorter).
std::string first_chars(std::string_view text, std::size_t n);
// The hand-off file stem: [A-Za-z0-9_-] kept, everything else "-", leading and trailing "-"
// removed, cut to 64 characters, "session" when nothing is left.
std::string safe_file_name(std::string_view name);

// "data:<mime>;base64,<bytes>" for an image file of at most 25 MiB.
Result<std::string> read_image_preview(const std::filesystem::path &path);

// The extension a pasted image is saved under: the given one when it is one of the accepted
// eight exactly, else "png".
std::string_view pasted_image_extension(std::string_view extension);
// The folder pasted images go to: "pendra-pastes" inside this user's private folder of the
// temporary folder (temp_dir when absolute, else /tmp), both mode 0700 and owned by this user.
Result<std::filesystem::path> pastes_folder(const std::optional<std::string> &temp_dir);
// Writes the bytes to a new file "paste-<uuid>.<ext>" (mode 0600, created exclusively, never
// through a link) in the folder and returns its path.
Result<std::string> save_pasted_image(std::span<const std::uint8_t> data, std::string_view extension,
                                      const std::filesystem::path &folder);
// A pasted image is read by the program it was pasted into within moments; older ones are
// removed at start so that the folder does not grow for ever.
inline constexpr std::chrono::hours kPastedImageLifetime{24};
// Removes the pasted images ("paste-*" files and links, never followed) in the folder last
// changed more than kPastedImageLifetime before `now`; anything else there stays. Returns how
// many were removed; a missing folder removes nothing.
std::size_t remove_old_pasted_images(const std::filesystem::path &folder, std::chrono::system_clock::time_point now);

// The contents of a UTF-8 text file of at most 100 KiB.
Result<std::string> read_file_text(const std::filesystem::path &path);

// Writes a hand-off note to <home>/.config/pendra/handoffs/<safe name>.md; home is nothing
// when it could not be found.
Result<std::string> save_session_handoff(std::string_view name, std::string_view contents,
                                         const std::optional<std::string> &home);


} // namespace pendra::pane_files
