// The text of a document: a balanced tree (a treap) of UTF-8 chunks. Every node keeps the
// sizes of its subtree (bytes, code points, line breaks), so finding a line, a character or a
// slice walks one path from the root instead of scanning the text.
//
// Line breaks are LF, VT, FF, CR alone, CR LF as one, NEL, LS and PS. A CR at the end of a
// subtree may turn out to be the first half of a CR LF pair; the subtree sizes remember their
// first and last characters so that joining two subtrees counts such a pair once.
//
// The text must be valid UTF-8; callers check it before it gets here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pendra::edit {

// Whether the code point ends a line (CR only when no LF follows; callers check that).
bool is_line_break(char32_t c);

class Rope {
  public:
    Rope();
    explicit Rope(std::string_view utf8);
    // The text made of these pieces in order, each non-empty valid UTF-8 of at most 2 KiB, taken
    // over as they are: a large file is loaded piece by piece without a second whole copy.
    explicit Rope(std::vector<std::string> &&pieces);
    ~Rope();
    Rope(Rope &&) noexcept;
    Rope &operator=(Rope &&) noexcept;
    Rope(const Rope &) = delete;
    Rope &operator=(const Rope &) = delete;

    std::size_t chars() const;
    std::size_t bytes() const;
    // Number of line breaks in the whole text (CR LF counts once).
    std::size_t breaks() const;

    // Character index where line `line` starts: 0 for line 0, the index after the line-th break
    // otherwise, chars() when there are fewer breaks.
    std::size_t line_start(std::size_t line) const;
    // The line holding a character index (clamped to chars()): the number of breaks that end
    // at or before it. An index right after a break belongs to the next line.
    std::size_t line_of(std::size_t index) const;
    // The code point at an index below chars().
    char32_t char_at(std::size_t index) const;
    // The text between two character indexes (clamped; empty when end <= start).
    std::string slice(std::size_t start, std::size_t end) const;

    // Inserts valid UTF-8 at a character index (clamped).
    void insert(std::size_t index, std::string_view utf8);
    // Removes the characters between two indexes (clamped).
    void remove(std::size_t start, std::size_t end);

    // The text's pieces in order, from the piece holding character `from` on (the first piece
    // starts exactly at `from`). The callback returns false to stop.
    void for_each_piece(std::size_t from, const std::function<bool(std::string_view)> &fn) const;
    // Lines in order from line `first`, each with its break (the last one may have none).
    // The callback returns false to stop.
    void for_each_line(std::size_t first, const std::function<bool(std::string_view)> &fn) const;

    std::string to_string() const;

    // Tree height; for tests that check the tree stays shallow.
    std::size_t depth() const;

    struct Node;

  private:
    std::unique_ptr<Node> root_;
    std::uint64_t seed_ = 0x9E3779B97F4A7C15ull;
};

} // namespace pendra::edit
