#include "document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os_error.hpp"

namespace pendra::edit {

namespace {

bool ends_with_break(const Document &doc) {
    const std::size_t n = doc.text.chars();
    return n > 0 && is_line_break(doc.text.char_at(n - 1));
}

// Where line `line` (below the line count) ends, before its trailing CR and LF characters.
std::size_t line_content_end(const Document &doc, std::size_t line) {
    const std::size_t start = doc.text.line_start(line);
    std::size_t end =
        line + 1 <= doc.text.breaks() ? doc.text.line_start(line + 1) : doc.text.chars();
    while (end > start) {
        const char32_t c = doc.text.char_at(end - 1);
        if (c != U'\n' && c != U'\r')
            break;
        --end;
    }
    return end;
}

std::string format_megabytes(std::uint64_t size) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(size) / 1048576.0);
    return buffer;
}

std::optional<std::uint64_t> mtime_of(const struct stat &st) {
    if (st.st_mtim.tv_sec < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

DiskIdentity identity_of(const struct stat &st) {
    DiskIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

EditResult result_at(const Document &doc, std::size_t caret) {
    const Position p = char_to_position(doc, caret);
    return {doc.revision, p.line, p.ch, line_count(doc), doc.dirty};
}

// Shared by undo and redo: reverts the newest entry of `from` and records the reversal on `to`.
std::optional<EditResult> revert(Document &doc, std::vector<UndoEntry> &from,
                                 std::vector<UndoEntry> &to, Clock::time_point now) {
    if (from.empty())
        return std::nullopt;
    UndoEntry entry = std::move(from.back());
    from.pop_back();
    std::string taken = replace_range(doc, entry.pos, entry.inserted_chars, entry.removed);
    const std::size_t removed_chars = count_chars(entry.removed);
    UndoEntry reversal;
    reversal.removed = std::move(taken);
    reversal.inserted_has_lf = entry.removed.find('\n') != std::string::npos;
    reversal.inserted = std::move(entry.removed);
    reversal.inserted_chars = removed_chars;
    reversal.stamp = now;
    reversal.pos = entry.pos;
    to.push_back(std::move(reversal));
    doc.dirty = true;
    return result_at(doc, entry.pos + removed_chars);
}

} // namespace

std::size_t count_chars(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto *s = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < length) {
        // Runs of ASCII are checked eight bytes at a time.
        if (i + 8 <= length) {
            std::uint64_t word = 0;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        // ICU's decoder rejects overlong forms, surrogates and code points above U+10FFFF.
        const std::int64_t end = std::min<std::int64_t>(length, i + 4);
        std::int32_t at = 0;
        UChar32 c = 0;
        U8_NEXT(s + i, at, static_cast<std::int32_t>(end - i), c);
        if (c < 0)
            return false;
        i += at;
    }
    return true;
}

std::string normalize_line_endings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::uint64_t> file_mtime_ms(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return mtime_of(st);
}

std::optional<DiskIdentity> file_identity(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return identity_of(st);
}

Document document_from_text(std::string path, std::uint64_t id, std::string text) {
    Document doc;
    doc.id = id;
    doc.crlf = text.find("\r\n") != std::string::npos;
    if (doc.crlf)
        text = normalize_line_endings(text);
    LanguageChoice choice = language_for_path(path);
    doc.language = std::move(choice.name);
    doc.lexer = choice.lexer;
    doc.path = std::move(path);
    doc.text = Rope(text);
    return doc;
}

namespace {

// A file is read a window at a time: each window is checked, its CR LF pairs folded and its
// text cut into the rope's pieces before the next is read, so no whole copy of the file is ever
// held beside the rope (that doubled the memory of opening a large file and cost a copy).
constexpr std::size_t kOpenWindow = 4u << 20;
constexpr std::size_t kOpenPiece = 1024;

enum class ReadFailure { none, too_large, read_error, binary, not_utf8 };

struct ReadText {
    ReadFailure failure = ReadFailure::none;
    int error = 0;           // with read_error
    std::uint64_t total = 0; // bytes read
    std::vector<std::string> pieces;
    bool crlf = false;
};

bool is_continuation_byte(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

void cut_into_pieces(std::string_view window, ReadText &out) {
    std::size_t at = 0;
    while (at < window.size()) {
        std::size_t end = std::min(window.size(), at + kOpenPiece);
        while (end < window.size() && is_continuation_byte(static_cast<unsigned char>(window[end])))
            ++end;
        // A CR stays with the LF after it, so the pair is folded inside one piece.
        if (end < window.size() && window[end - 1] == '\r' && window[end] == '\n')
            ++end;
        const std::string_view piece = window.substr(at, end - at);
        if (piece.find("\r\n") != std::string_view::npos) {
            out.crlf = true;
            out.pieces.push_back(normalize_line_endings(piece));
        } else {
            out.pieces.emplace_back(piece);
        }
        at = end;
    }
}

ReadText read_in_windows(int fd, std::uint64_t expected) {
    ReadText out;
    out.pieces.reserve(static_cast<std::size_t>(expected / kOpenPiece + 1));
    std::string buffer(kOpenWindow, '\0');
    std::size_t have = 0;
    bool eof = false, sniffed = false;
    while (true) {
        while (!eof && have < buffer.size()) {
            const ssize_t got = ::read(fd, buffer.data() + have, buffer.size() - have);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                out.failure = ReadFailure::read_error;
                out.error = errno;
                return out;
            }
            if (got == 0) {
                eof = true;
                break;
            }
            have += static_cast<std::size_t>(got);
            out.total += static_cast<std::uint64_t>(got);
            // One byte past the limit is enough to know a file that grew since its status was
            // read is now too large.
            if (out.total > kMaxFileBytes) {
                out.failure = ReadFailure::too_large;
                out.pieces.clear();
                return out;
            }
        }
        if (out.failure != ReadFailure::none) { // only the size is still of interest
            have = 0;
            if (eof)
                break;
            continue;
        }
        if (!sniffed) {
            sniffed = true;
            if (std::string_view(buffer.data(), std::min(have, kBinarySniffBytes)).find('\0') !=
                std::string_view::npos)
                out.failure = ReadFailure::binary;
        }
        std::size_t cut = have;
        if (!eof && have > 0) {
            // The last character may be incomplete, and a final CR may pair with the next LF:
            // both wait for the next window.
            cut = have - 1;
            while (cut > 0 && is_continuation_byte(static_cast<unsigned char>(buffer[cut])))
                --cut;
            if (cut > 0 && buffer[cut - 1] == '\r')
                --cut;
        }
        const std::string_view window(buffer.data(), cut);
        if (out.failure == ReadFailure::none && !is_valid_utf8(window))
            out.failure = ReadFailure::not_utf8;
        if (out.failure == ReadFailure::none)
            cut_into_pieces(window, out);
        else
            out.pieces.clear();
        std::memmove(buffer.data(), buffer.data() + cut, have - cut);
        have -= cut;
        if (eof && have == 0)
            break;
    }
    return out;
}

} // namespace

Outcome<Document> open_document(const std::string &path, std::uint64_t id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Failure{"Cannot open " + path + ": " + os_error_text(errno)};
    }
    if (S_ISDIR(st.st_mode))
        return Failure{path + " is a directory"};
    auto too_large = [&](std::uint64_t size) {
        return Failure{path + " is " + format_megabytes(size) + " MB. Files above " +
                       std::to_string(kMaxFileBytes / 1048576) + " MB are not supported yet."};
    };
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
        return too_large(st.st_size);

    // Only a regular file is read. Opening without blocking keeps a named pipe (or a device)
    // from holding the worker until something writes to it; the type is then checked on the
    // descriptor itself, so a file swapped after the status above is caught too.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Failure{"Cannot read " + path + ": " + os_error_text(errno)};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return Failure{"Cannot read " + path + ": " + os_error_text(error)};
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Failure{path + " is a directory"};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failure{path + " is not a regular file"};
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return too_large(st.st_size);
    }
    ReadText read = read_in_windows(fd, static_cast<std::uint64_t>(st.st_size));
    // The identity is read after the content, so a change made during the read is seen later.
    struct stat after {};
    const bool identity_read = ::fstat(fd, &after) == 0;
    ::close(fd);
    switch (read.failure) {
    case ReadFailure::too_large:
        return too_large(read.total);
    case ReadFailure::read_error:
        return Failure{"Cannot read " + path + ": " + os_error_text(read.error)};
    case ReadFailure::binary:
        return Failure{path + " looks like a binary file"};
    case ReadFailure::not_utf8:
        return Failure{path + " is not valid UTF-8"};
    case ReadFailure::none:
        break;
    }
    Document doc = document_from_text(path, id, std::string());
    doc.text = Rope(std::move(read.pieces));
    doc.crlf = read.crlf;
    doc.disk_mtime_ms = file_mtime_ms(path);
    if (identity_read)
        doc.disk_identity = identity_of(after);
    doc.read_only = (st.st_mode & 0222) == 0;
    return doc;
}

std::size_t line_count(const Document &doc) {
    const std::size_t breaks = doc.text.breaks();
    if (breaks == 0)
        return 1;
    return ends_with_break(doc) ? breaks : breaks + 1;
}

std::string line_text(const Document &doc, std::size_t line) {
    if (line >= line_count(doc))
        return {};
    return doc.text.slice(doc.text.line_start(line), line_content_end(doc, line));
}

std::string text_range(const Document &doc, std::size_t start_line, std::size_t start_ch,
                       std::size_t end_line, std::size_t end_ch) {
    const std::size_t count = line_count(doc);
    if (start_line >= count)
        return {};
    const std::size_t last = std::min(end_line, count - 1);
    if (last < start_line)
        return {};
    auto end_column = [&](std::size_t line, std::size_t begin) {
        const std::size_t length = line_content_end(doc, line) - begin;
        return (line == last && end_ch <= length) ? end_ch : length;
    };
    const std::size_t first_begin = doc.text.line_start(start_line);
    const std::size_t first_end = end_column(start_line, first_begin);
    std::string out;
    if (start_ch < first_end)
        out = doc.text.slice(first_begin + start_ch, first_begin + first_end);
    if (last == start_line)
        return out;
    out.push_back('\n');
    // The later lines are cut out in one piece and their breaks rewritten in one pass, so a
    // range of many short lines costs one walk over its bytes rather than lookups per line.
    const std::size_t last_begin = doc.text.line_start(last);
    const std::string middle = doc.text.slice(doc.text.line_start(start_line + 1), last_begin);
    out.reserve(out.size() + middle.size());
    for (std::size_t i = 0; i < middle.size(); ++i) {
        const char c = middle[i];
        if (c == '\r') {
            // CR alone ends a line; before LF it is half of one break (kept off the text).
            if (i + 1 >= middle.size() || middle[i + 1] != '\n')
                out.push_back('\n');
            continue;
        }
        out.push_back(c);
        // The other breaks stay as the last character of their line, which is then joined by
        // LF like every other.
        if (c == '\xC2' && i + 1 < middle.size() && middle[i + 1] == '\x85') {
            out.push_back(middle[++i]);
        } else if (c == '\xE2' && i + 2 < middle.size() && middle[i + 1] == '\x80' &&
                   (middle[i + 2] == '\xA8' || middle[i + 2] == '\xA9')) {
            out.push_back(middle[++i]);
            out.push_back(middle[++i]);
        } else if (c != '\v' && c != '\f') {
            continue;
        }
        out.push_back('\n');
    }
    out += doc.text.slice(last_begin, last_begin + end_column(last, last_begin));
    return out;
}

std::size_t position_to_char(const Document &doc, std::size_t line, std::size_t ch) {
    const std::size_t count = line_count(doc);
    if (line >= count && ends_with_break(doc))
        return doc.text.chars();
    const std::size_t last = std::min(line, count - 1);
    const std::size_t start = doc.text.line_start(last);
    return start + std::min(ch, line_content_end(doc, last) - start);
}

Position char_to_position(const Document &doc, std::size_t index) {
    index = std::min(index, doc.text.chars());
    const std::size_t line = doc.text.line_of(index);
    return {line, index - doc.text.line_start(line)};
}

bool changed_on_disk(const Document &doc) {
    if (!doc.disk_identity)
        return false;
    const auto now = file_identity(doc.path);
    return now && *now != *doc.disk_identity;
}

DocumentInfo document_info(const Document &doc) {
    return {doc.id,        doc.path,     doc.language, line_count(doc), doc.crlf ? "crlf" : "lf",
            doc.read_only, doc.revision, doc.dirty};
}

std::string replace_range(Document &doc, std::size_t start, std::size_t len,
                          std::string_view text) {
    const std::size_t total = doc.text.chars();
    start = std::min(start, total);
    const std::size_t end = std::min(start + std::min(len, total - start), total);
    // Lines above the change keep their cached start states. Those below the change's last line
    // are kept aside: they are lexed again only until a state matches the kept one.
    const std::size_t line = doc.text.line_of(start);
    const std::size_t last_line = doc.text.line_of(end);
    const std::size_t breaks_before = doc.text.breaks();
    auto &stale = doc.stale_states;
    if (doc.line_states.size() > last_line + 1) {
        stale.assign(doc.line_states.begin() + static_cast<std::ptrdiff_t>(last_line + 1),
                     doc.line_states.end());
        doc.stale_states_first = last_line + 1;
    } else if (!stale.empty() && doc.stale_states_first <= last_line) {
        const std::size_t drop = last_line + 1 - doc.stale_states_first;
        stale.erase(stale.begin(),
                    stale.begin() + static_cast<std::ptrdiff_t>(std::min(drop, stale.size())));
        doc.stale_states_first = last_line + 1;
    }
    if (doc.line_states.size() > line + 1)
        doc.line_states.resize(line + 1);

    std::string removed = doc.text.slice(start, end);
    doc.text.remove(start, end);
    doc.text.insert(start, text);
    doc.revision += 1;
    doc.stale_states_first = doc.stale_states_first + doc.text.breaks() - breaks_before;
    return removed;
}

Outcome<EditResult> apply_edit(Document &doc, const Edit &edit, Clock::time_point now) {
    if (doc.read_only)
        return Failure{doc.path + " is read-only"};
    // A pasted CR LF would be written back as CR CR LF in a CR LF file.
    const std::string text = normalize_line_endings(edit.text);
    const std::size_t start = position_to_char(doc, edit.start_line, edit.start_ch);
    const std::size_t end = position_to_char(doc, edit.end_line, edit.end_ch);
    const std::size_t len = end >= start ? end - start : 0;
    std::string removed = replace_range(doc, start, len, text);
    const std::size_t text_chars = count_chars(text);
    const bool text_has_lf = text.find('\n') != std::string::npos;

    bool merged = false;
    if (removed.empty() && !text_has_lf && !doc.undo_stack.empty()) {
        UndoEntry &last = doc.undo_stack.back();
        const auto elapsed = std::max(Clock::duration::zero(), now - last.stamp);
        if (last.removed.empty() && !last.inserted_has_lf &&
            last.pos + last.inserted_chars == start && elapsed < kTypingGroupWindow) {
            last.inserted += text;
            last.inserted_chars += text_chars;
            last.stamp = now;
            merged = true;
        }
    }
    if (!merged) {
        UndoEntry entry;
        entry.removed = std::move(removed);
        entry.inserted = text;
        entry.inserted_chars = text_chars;
        entry.inserted_has_lf = text_has_lf;
        entry.stamp = now;
        entry.pos = start;
        doc.undo_stack.push_back(std::move(entry));
    }
    doc.redo_stack.clear();
    doc.dirty = true;
    return result_at(doc, start + text_chars);
}

std::optional<EditResult> undo(Document &doc, Clock::time_point now) {
    return revert(doc, doc.undo_stack, doc.redo_stack, now);
}

std::optional<EditResult> redo(Document &doc, Clock::time_point now) {
    return revert(doc, doc.redo_stack, doc.undo_stack, now);
}

} // namespace pendra::edit
