// Per-workspace transcripts of what agents print (and of bootstrap progress), kept in
// "agent-transcripts/<workspaceId>.log" in the app data folder, plain or sealed in the PDE1
// envelope under the installation's data key, cut back to the last mebibyte behind a marker
// when they would pass two.
//
// A sealed transcript is one envelope over the whole content, so every change rewrites the
// file. Rewriting up to 2 MiB for every 8 KiB chunk an agent prints would make the disk, not
// the agent, set the pace; the writer therefore keeps an open sealed transcript's content in
// memory, applies each append (and each trim) to it exactly as a rewrite would, and seals it to
// disk (temporary sibling, flushed, renamed) at most every kSealedFlushInterval and whenever
// someone reads, clears or flushes it. Plain transcripts are appended to the file directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "secrets/envelope.hpp"

namespace pendra::agents {

inline constexpr std::string_view kTranscriptFolderName = "agent-transcripts";
// A transcript is cut when an append would take it past the cap, and then keeps the last
// mebibyte: enough for the interface to rebuild a screen and its scrollback after a restart.
inline constexpr std::size_t kTranscriptCapBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kTranscriptKeepBytes = 1024 * 1024;
inline constexpr std::string_view kTranscriptTrimMarker = "\r\n[transcript trimmed]\r\n";
// How long sealed output may wait in memory before it reaches the disk: short enough that a
// crash loses little, long enough that a fast agent costs one rewrite per interval, not one
// per chunk.
inline constexpr std::chrono::milliseconds kSealedFlushInterval{200};

// 1 to 128 bytes of letters and digits of any script, '_' and '-': an id can never name
// another folder or file.
bool valid_workspace_id(std::string_view workspace_id);

// The transcript file of a workspace in the given app data folder; creates the transcripts
// folder (owner-only) when missing. "Invalid workspace id",
// "Create transcripts dir error: <cause>".
Result<std::filesystem::path> transcript_path(const std::filesystem::path &data_folder,
                                              std::string_view workspace_id);
// The same in the app data folder recorded at start-up; "App data dir error: <cause>" without
// one.
Result<std::filesystem::path> transcript_path(std::string_view workspace_id);

// Adds bytes to the transcript, sealed when a key is given, plain otherwise. Never fails:
// anything that goes wrong costs at most this chunk. A plain append never touches a sealed
// transcript; a sealed append adopts a plain one. Safe to call from several threads at once.
void append_transcript(const std::filesystem::path &path, std::string_view bytes,
                       const std::optional<secrets::DataKey> &key);

// Writes what is still only in memory of this transcript to disk before it returns.
void flush_transcript(const std::filesystem::path &path);

// The transcript as text (UTF-8 with replacement), after flushing it; the empty text when
// there is no file. "Read transcript error: <cause>", "Decrypt transcript error: <cause>".
// The key is asked for only when the file is sealed.
Result<std::string>
read_transcript_text(const std::filesystem::path &path,
                     const std::function<Result<secrets::DataKey>()> &data_key);

// Deletes the transcript and forgets what of it was held in memory; a missing file is
// success. "Remove transcript error: <cause>".
Result<void> remove_transcript(const std::filesystem::path &path);

} // namespace pendra::agents
