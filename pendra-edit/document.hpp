// An open file in memory: its text on a rope, the facts recorded when it was opened, the undo
// and redo stacks and the highlighting cache. Positions are (line, ch) counted in code points.
//
// Every function here works on one document and takes no lock; the caller serialises access.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "highlight/lexer.hpp"
#include "outcome.hpp"
#include "rope.hpp"

namespace pendra::edit {

using Clock = std::chrono::steady_clock;

// Files above this size are refused at open.
inline constexpr std::uint64_t kMaxFileBytes = 64ull * 1024 * 1024;
// A NUL byte this early marks a file as not text.
inline constexpr std::size_t kBinarySniffBytes = 8192;
// Keystrokes closer together than this are undone together.
inline constexpr auto kTypingGroupWindow = std::chrono::milliseconds(1500);

// At `pos`, `removed` was replaced by `inserted`.
struct UndoEntry {
    std::string removed;
    std::string inserted;
    Clock::time_point stamp;
    std::uint64_t pos = 0;
    // Cached so that a long run of typing is not counted again at every keystroke.
    std::size_t inserted_chars = 0;
    bool inserted_has_lf = false;
};

// What a file's status says about its content: a save refuses to replace a file whose identity
// is no longer the one recorded, whichever way it changed. The modification time alone misses
// changes that carry an older time (a file moved over it, `cp -p`, `touch -r`, unpacked
// archives); the change time and the inode cannot be set back by a program.
struct DiskIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const DiskIdentity &) const = default;
};

struct Document {
    std::uint64_t id = 0;
    std::string path;
    std::string language;
    Rope text;
    LineLexer lexer;
    // Entry i is the lexer state at the start of line i, for a prefix of the lines.
    std::vector<std::uint32_t> line_states{0};
    // States cached before the last changes for the lines below them, entry k for line
    // stale_states_first + k of the current text. Their lines are unchanged, so once lexing
    // again from a change reaches one of them with the same state, it and all after it are
    // right again and join line_states without being lexed.
    std::vector<std::uint32_t> stale_states;
    std::size_t stale_states_first = 0;
    std::vector<UndoEntry> undo_stack;
    std::vector<UndoEntry> redo_stack;
    std::uint64_t revision = 0;
    bool crlf = false;
    bool read_only = false;
    bool dirty = false;
    std::optional<std::uint64_t> disk_mtime_ms;
    // The file's identity as read at open and after each save; none when unreadable.
    std::optional<DiskIdentity> disk_identity;
};

struct Position {
    std::size_t line = 0;
    std::size_t ch = 0;
    bool operator==(const Position &) const = default;
};

struct Edit {
    std::uint64_t start_line = 0;
    std::uint64_t start_ch = 0;
    std::uint64_t end_line = 0;
    std::uint64_t end_ch = 0;
    std::string text;
};

struct DocumentInfo {
    std::uint64_t id = 0;
    std::string path;
    std::string language;
    std::size_t line_count = 1;
    std::string line_ending; // "crlf" or "lf"
    bool read_only = false;
    std::uint64_t revision = 0;
    bool dirty = false;
};

struct EditResult {
    std::uint64_t revision = 0;
    std::size_t line = 0;
    std::size_t ch = 0;
    std::size_t line_count = 1;
    bool dirty = false;
};

// Reads a file into a new document, or says why it cannot be edited.
Outcome<Document> open_document(const std::string &path, std::uint64_t id);
// Builds a document from text already in memory (valid UTF-8), as open does after reading.
Document document_from_text(std::string path, std::uint64_t id, std::string text);

std::size_t line_count(const Document &doc);
std::string line_text(const Document &doc, std::size_t line);
std::string text_range(const Document &doc, std::size_t start_line, std::size_t start_ch,
                       std::size_t end_line, std::size_t end_ch);
// A text that ends with a line break has no counted line after it, yet its end is
// (line_count, 0); that position, and any later line, maps to the end of the text so that the
// two conversions agree.
std::size_t position_to_char(const Document &doc, std::size_t line, std::size_t ch);
Position char_to_position(const Document &doc, std::size_t index);
// Whether the file is no longer the one the document last read or wrote (any change of its
// identity, also one that moves its modification time backwards). A file that cannot be read,
// or was deleted, counts as unchanged: saving writes it anew.
bool changed_on_disk(const Document &doc);
DocumentInfo document_info(const Document &doc);

// Modification time in milliseconds since the Unix epoch (links followed); none when the
// status cannot be read or the time lies before the epoch.
std::optional<std::uint64_t> file_mtime_ms(const std::string &path);
// The identity of the file the path names (links followed); none when its status is unreadable.
std::optional<DiskIdentity> file_identity(const std::string &path);
// Every CR immediately followed by LF becomes one LF; a lone CR stays.
std::string normalize_line_endings(std::string_view text);
std::size_t count_chars(std::string_view utf8);
// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The edit primitive: replaces `len` characters at `start` and returns what it took out.
std::string replace_range(Document &doc, std::size_t start, std::size_t len, std::string_view text);
Outcome<EditResult> apply_edit(Document &doc, const Edit &edit, Clock::time_point now);
std::optional<EditResult> undo(Document &doc, Clock::time_point now);
std::optional<EditResult> redo(Document &doc, Clock::time_point now);

} // namespace pendra::edit
