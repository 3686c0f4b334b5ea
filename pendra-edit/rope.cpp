#include "rope.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace pendra::edit {

namespace {

// Chunks are cut at about 1 KiB when text is loaded, so typing has room to grow a chunk in
// place; a chunk that would pass 2 KiB is split through the tree instead.
constexpr std::size_t kLoadChunk = 1024;
constexpr std::size_t kMaxChunk = 2048;

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Sizes of a stretch of text. `breaks` counts a CR at the very end as a break; joining with a
// stretch that starts with LF takes that back.
struct Sizes {
    std::size_t bytes = 0;
    std::size_t chars = 0;
    std::size_t breaks = 0;
    bool first_lf = false;
    bool last_cr = false;
};

Sizes join(const Sizes &a, const Sizes &b) {
    if (a.chars == 0)
        return b;
    if (b.chars == 0)
        return a;
    Sizes s;
    s.bytes = a.bytes + b.bytes;
    s.chars = a.chars + b.chars;
    s.breaks = a.breaks + b.breaks - ((a.last_cr && b.first_lf) ? 1 : 0);
    s.first_lf = a.first_lf;
    s.last_cr = b.last_cr;
    return s;
}

// Whether the code point starting at byte i of s is a break other than CR (CR needs a look
// ahead). VT, FF and LF are one byte; NEL is C2 85; LS and PS are E2 80 A8 and E2 80 A9.
bool break_at(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b == '\n' || b == '\v' || b == '\f')
        return true;
    if (b == 0xC2)
        return i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85;
    if (b == 0xE2) {
        return i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9);
    }
    return false;
}

Sizes measure(std::string_view s) {
    Sizes m;
    m.bytes = s.size();
    const std::size_t n = s.size();
    // Most text has no CR and none of the breaks beyond ASCII: then a loop the compiler can run
    // on many bytes at once counts characters and LF, VT and FF breaks.
    std::size_t continuations = 0, simple_breaks = 0;
    bool unusual = false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        continuations += (b & 0xC0) == 0x80;
        simple_breaks += (b == '\n') | (b == '\v') | (b == '\f');
        unusual |= (b == '\r') | (b == 0xC2) | (b == 0xE2);
    }
    if (!unusual) {
        m.chars = n - continuations;
        m.breaks = simple_breaks;
        m.first_lf = n > 0 && s[0] == '\n';
        return m;
    }
    for (std::size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++m.chars;
            if (b == '\r') {
                if (i + 1 >= n || s[i + 1] != '\n')
                    ++m.breaks;
            } else if (b == '\n' || b == '\v' || b == '\f') {
                ++m.breaks;
            }
        } else if (!is_continuation(b)) {
            ++m.chars;
            if (break_at(s, i))
                ++m.breaks;
        }
    }
    m.first_lf = n > 0 && s[0] == '\n';
    m.last_cr = n > 0 && s[n - 1] == '\r';
    return m;
}

// Byte offset of code point k of s (s.size() when k reaches the end).
std::size_t byte_offset(std::string_view s, std::size_t k) {
    std::size_t i = 0;
    while (k > 0 && i < s.size()) {
        ++i;
        while (i < s.size() && is_continuation(static_cast<unsigned char>(s[i])))
            ++i;
        --k;
    }
    return i;
}

// Index (in code points) just after the k-th break of s (k >= 1), given whether an LF follows s.
std::size_t nth_break_end(std::string_view s, std::size_t k, bool next_lf) {
    std::size_t chars = 0;
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (is_continuation(b))
            continue;
        ++chars;
        bool ends = false;
        if (b == '\r') {
            ends = (i + 1 < n) ? s[i + 1] != '\n' : !next_lf;
        } else {
            ends = break_at(s, i);
        }
        if (ends && --k == 0)
            return chars;
    }
    return chars;
}

} // namespace

bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

struct Rope::Node {
    std::string text; // never empty
    Sizes own;
    Sizes sum;
    std::uint32_t priority = 0;
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
};

namespace {

using NodePtr = std::unique_ptr<Rope::Node>;

const Sizes kNone{};
const Sizes &sizes(const NodePtr &n) {
    return n ? n->sum : kNone;
}

void update(Rope::Node &n) {
    n.sum = join(join(sizes(n.left), n.own), sizes(n.right));
}

std::uint32_t next_priority(std::uint64_t &seed) {
    // splitmix64: cheap, and good enough to keep the tree balanced.
    std::uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

NodePtr merge(NodePtr a, NodePtr b) {
    if (!a)
        return b;
    if (!b)
        return a;
    if (a->priority >= b->priority) {
        a->right = merge(std::move(a->right), std::move(b));
        update(*a);
        return a;
    }
    b->left = merge(std::move(a), std::move(b->left));
    update(*b);
    return b;
}

// Splits into the first i characters and the rest. A chunk cut in two keeps its priority in
// both halves, so both trees stay heap-ordered.
std::pair<NodePtr, NodePtr> split(NodePtr t, std::size_t i) {
    if (!t)
        return {};
    const std::size_t a = sizes(t->left).chars;
    const std::size_t c = t->own.chars;
    if (i <= a) {
        auto [l, r] = split(std::move(t->left), i);
        t->left = std::move(r);
        update(*t);
        return {std::move(l), std::move(t)};
    }
    if (i >= a + c) {
        auto [l, r] = split(std::move(t->right), i - a - c);
        t->right = std::move(l);
        update(*t);
        return {std::move(t), std::move(r)};
    }
    const std::size_t off = byte_offset(t->text, i - a);
    auto rest = std::make_unique<Rope::Node>();
    rest->text = t->text.substr(off);
    t->text.resize(off);
    t->text.shrink_to_fit();
    rest->priority = t->priority;
    rest->right = std::move(t->right);
    t->own = measure(t->text);
    rest->own = measure(rest->text);
    update(*t);
    update(*rest);
    return {std::move(t), std::move(rest)};
}

// A balanced tree over chunks of valid UTF-8 text, heap-ordered by random priorities handed out
// level by level from the highest down.
NodePtr build_from(std::vector<std::string> &&chunks, std::uint64_t &seed) {
    if (chunks.empty())
        return nullptr;
    std::vector<std::vector<Rope::Node *>> levels;
    std::function<NodePtr(std::size_t, std::size_t, std::size_t)> make =
        [&](std::size_t lo, std::size_t hi, std::size_t level) -> NodePtr {
        if (lo >= hi)
            return nullptr;
        const std::size_t mid = lo + (hi - lo) / 2;
        auto node = std::make_unique<Rope::Node>();
        node->text = std::move(chunks[mid]);
        node->own = measure(node->text);
        if (levels.size() <= level)
            levels.resize(level + 1);
        levels[level].push_back(node.get());
        node->left = make(lo, mid, level + 1);
        node->right = make(mid + 1, hi, level + 1);
        update(*node);
        return node;
    };
    NodePtr root = make(0, chunks.size(), 0);
    std::vector<std::uint32_t> priorities(chunks.size());
    for (auto &p : priorities)
        p = next_priority(seed);
    std::sort(priorities.begin(), priorities.end(), std::greater<>());
    std::size_t next = 0;
    for (auto &level : levels) {
        for (auto *node : level)
            node->priority = priorities[next++];
    }
    return root;
}

NodePtr build(std::string_view text, std::uint64_t &seed) {
    std::vector<std::string> chunks;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.size(), at + kLoadChunk);
        while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end])))
            ++end;
        chunks.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return build_from(std::move(chunks), seed);
}

// Inserts into an existing chunk when it has room; false when the tree must be split instead.
bool insert_in_place(Rope::Node *t, std::size_t i, std::string_view s) {
    if (!t)
        return false;
    const std::size_t a = sizes(t->left).chars;
    const std::size_t c = t->own.chars;
    bool done = false;
    if (i <= a && t->left) {
        done = insert_in_place(t->left.get(), i, s);
    } else if (i <= a + c) {
        if (t->own.bytes + s.size() > kMaxChunk)
            return false;
        t->text.insert(byte_offset(t->text, i - a), s);
        t->own = measure(t->text);
        done = true;
    } else {
        done = insert_in_place(t->right.get(), i - a - c, s);
    }
    if (done)
        update(*t);
    return done;
}

// Removes [s, e) when it lies inside one chunk that keeps at least one character.
bool remove_in_place(Rope::Node *t, std::size_t s, std::size_t e) {
    if (!t)
        return false;
    const std::size_t a = sizes(t->left).chars;
    const std::size_t c = t->own.chars;
    bool done = false;
    if (e <= a) {
        done = remove_in_place(t->left.get(), s, e);
    } else if (s >= a + c) {
        done = remove_in_place(t->right.get(), s - a - c, e - a - c);
    } else if (s >= a && e <= a + c && e - s < c) {
        const std::size_t from = byte_offset(t->text, s - a);
        const std::size_t to = from + byte_offset(std::string_view(t->text).substr(from), e - s);
        t->text.erase(from, to - from);
        t->own = measure(t->text);
        done = true;
    }
    if (done)
        update(*t);
    return done;
}

// Sizes of the first i characters of a subtree.
Sizes prefix(const Rope::Node *t, std::size_t i) {
    if (!t || i == 0)
        return {};
    const Sizes &left = sizes(t->left);
    if (i <= left.chars)
        return prefix(t->left.get(), i);
    i -= left.chars;
    if (i <= t->own.chars) {
        std::string_view text(t->text);
        return join(left, measure(text.substr(0, byte_offset(text, i))));
    }
    return join(join(left, t->own), prefix(t->right.get(), i - t->own.chars));
}

std::size_t find_line_start(const Rope::Node *t, std::size_t k, bool next_lf) {
    const Sizes &left = sizes(t->left);
    const bool own_first_lf = t->own.first_lf;
    const std::size_t left_breaks = left.breaks - ((left.last_cr && own_first_lf) ? 1 : 0);
    if (k <= left_breaks)
        return find_line_start(t->left.get(), k, own_first_lf);
    k -= left_breaks;
    const bool after_own_lf = t->right ? t->right->sum.first_lf : next_lf;
    const std::size_t own_breaks = t->own.breaks - ((t->own.last_cr && after_own_lf) ? 1 : 0);
    if (k <= own_breaks)
        return left.chars + nth_break_end(t->text, k, after_own_lf);
    k -= own_breaks;
    return left.chars + t->own.chars + find_line_start(t->right.get(), k, next_lf);
}

void collect(const Rope::Node *t, std::size_t s, std::size_t e, std::string &out) {
    if (!t || s >= e)
        return;
    const std::size_t a = sizes(t->left).chars;
    const std::size_t c = t->own.chars;
    if (s < a)
        collect(t->left.get(), s, std::min(e, a), out);
    if (e > a && s < a + c) {
        std::string_view text(t->text);
        const std::size_t from = byte_offset(text, std::max(s, a) - a);
        const std::size_t to = byte_offset(text, std::min(e, a + c) - a);
        out.append(text.substr(from, to - from));
    }
    if (e > a + c)
        collect(t->right.get(), std::max(s, a + c) - a - c, e - a - c, out);
}

// In-order walk from character `from`; returns false once the callback asked to stop.
bool walk(const Rope::Node *t, std::size_t from, const std::function<bool(std::string_view)> &fn) {
    if (!t)
        return true;
    const std::size_t a = sizes(t->left).chars;
    const std::size_t c = t->own.chars;
    if (from < a && !walk(t->left.get(), from, fn))
        return false;
    if (from < a + c) {
        std::string_view text(t->text);
        const std::size_t skip = from > a ? byte_offset(text, from - a) : 0;
        if (!fn(text.substr(skip)))
            return false;
    }
    return walk(t->right.get(), from > a + c ? from - a - c : 0, fn);
}

std::size_t height(const Rope::Node *t) {
    return t ? 1 + std::max(height(t->left.get()), height(t->right.get())) : 0;
}

} // namespace

Rope::Rope() = default;
Rope::Rope(std::string_view utf8) {
    root_ = build(utf8, seed_);
}
Rope::Rope(std::vector<std::string> &&pieces) {
    root_ = build_from(std::move(pieces), seed_);
}
Rope::~Rope() = default;
Rope::Rope(Rope &&) noexcept = default;
Rope &Rope::operator=(Rope &&) noexcept = default;

std::size_t Rope::chars() const {
    return sizes(root_).chars;
}
std::size_t Rope::bytes() const {
    return sizes(root_).bytes;
}
std::size_t Rope::breaks() const {
    return sizes(root_).breaks;
}

std::size_t Rope::line_start(std::size_t line) const {
    if (line == 0)
        return 0;
    if (line > breaks())
        return chars();
    return find_line_start(root_.get(), line, false);
}

std::size_t Rope::line_of(std::size_t index) const {
    index = std::min(index, chars());
    Sizes before = prefix(root_.get(), index);
    // A CR just before the index that pairs with an LF at the index has not ended the line.
    if (before.last_cr && index < chars() && char_at(index) == U'\n')
        return before.breaks - 1;
    return before.breaks;
}

char32_t Rope::char_at(std::size_t index) const {
    const Node *t = root_.get();
    while (t) {
        const std::size_t a = sizes(t->left).chars;
        if (index < a) {
            t = t->left.get();
            continue;
        }
        index -= a;
        if (index < t->own.chars) {
            std::string_view text(t->text);
            auto i = static_cast<std::int32_t>(byte_offset(text, index));
            UChar32 c = 0;
            U8_NEXT_UNSAFE(text.data(), i, c);
            return static_cast<char32_t>(c);
        }
        index -= t->own.chars;
        t = t->right.get();
    }
    return 0;
}

std::string Rope::slice(std::size_t start, std::size_t end) const {
    std::string out;
    end = std::min(end, chars());
    if (start < end)
        collect(root_.get(), start, end, out);
    return out;
}

void Rope::insert(std::size_t index, std::string_view utf8) {
    if (utf8.empty())
        return;
    index = std::min(index, chars());
    if (insert_in_place(root_.get(), index, utf8))
        return;
    auto [left, right] = split(std::move(root_), index);
    root_ = merge(merge(std::move(left), build(utf8, seed_)), std::move(right));
}

void Rope::remove(std::size_t start, std::size_t end) {
    end = std::min(end, chars());
    if (start >= end)
        return;
    if (remove_in_place(root_.get(), start, end))
        return;
    auto [left, rest] = split(std::move(root_), start);
    auto [gone, right] = split(std::move(rest), end - start);
    root_ = merge(std::move(left), std::move(right));
}

void Rope::for_each_piece(std::size_t from, const std::function<bool(std::string_view)> &fn) const {
    if (from >= chars())
        return;
    walk(root_.get(), from, fn);
}

void Rope::for_each_line(std::size_t first, const std::function<bool(std::string_view)> &fn) const {
    if (first > 0 && first > breaks())
        return;
    const std::size_t from = line_start(first);
    if (from >= chars()) {
        // An empty text still has its one empty line.
        if (chars() == 0 && first == 0)
            fn({});
        return;
    }
    std::string line;
    bool pending_cr = false; // the line so far ends in CR; an LF may still follow
    bool stopped = false;
    walk(root_.get(), from, [&](std::string_view piece) {
        std::size_t start = 0;
        const std::size_t n = piece.size();
        if (pending_cr) {
            pending_cr = false;
            if (n > 0 && piece[0] == '\n') {
                line.push_back('\n');
                start = 1;
            }
            if (!fn(line))
                return !(stopped = true);
            line.clear();
        }
        std::size_t i = start;
        while (i < n) {
            auto b = static_cast<unsigned char>(piece[i]);
            if (b == '\r') {
                if (i + 1 == n) {
                    line.append(piece.substr(start, i + 1 - start));
                    pending_cr = true;
                    return true;
                }
                const std::size_t end = piece[i + 1] == '\n' ? i + 2 : i + 1;
                line.append(piece.substr(start, end - start));
                if (!fn(line))
                    return !(stopped = true);
                line.clear();
                start = i = end;
                continue;
            }
            if (b == '\n' || b == '\v' || b == '\f' ||
                ((b == 0xC2 || b == 0xE2) && break_at(piece, i))) {
                const std::size_t end = i + (b < 0x80 ? 1 : b == 0xC2 ? 2 : 3);
                line.append(piece.substr(start, end - start));
                if (!fn(line))
                    return !(stopped = true);
                line.clear();
                start = i = end;
                continue;
            }
            ++i;
        }
        line.append(piece.substr(start));
        return true;
    });
    if (stopped)
        return;
    if (pending_cr || !line.empty())
        fn(line);
}

std::string Rope::to_string() const {
    std::string out;
    out.reserve(bytes());
    for_each_piece(0, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

std::size_t Rope::depth() const {
    return height(root_.get());
}

} // namespace pendra::edit
