/*
 * Turns ignore-file text into patterns and judges a path against the patterns of one file. The
 * constructor splits the text on "\n" and keeps, in order, every line that parse_ignore_line
 * accepts. check strips the file's folder from an absolute path and scans those patterns from last
 * to first, so the last matching line wins. A path not strictly below the folder, or a file with
 * no patterns, gets Verdict::none.
 */
#include "fileops/ignore_rules.hpp"

#include "fileops/wildmatch.hpp"

namespace pendra::edit {

std::optional<IgnorePattern> parse_ignore_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
        return std::nullopt;
    // Trailing spaces go, unless the last one is escaped with a backslash.
    while (!line.empty() && line.back() == ' ') {
        std::size_t backslashes = 0;
        for (std::size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i)
            ++backslashes;
        if (backslashes % 2 == 1)
            break;
        line.remove_suffix(1);
    }
    if (line.empty())
        return std::nullopt;
    IgnorePattern pattern;
    if (line.front() == '!') {
        pattern.negated = true;
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
        pattern.folders_only = true;
        line.remove_suffix(1);
    }
    if (line.empty())
        return std::nullopt;
    // Decided before the leading "/" goes, so "/z" becomes the anchored glob "z", while "z" alone
    // matches a last component at any depth.
    pattern.basename_only = line.find('/') == std::string_view::npos;
    if (line.front() == '/')
        line.remove_prefix(1);
    if (line.empty())
        return std::nullopt;
    pattern.glob = std::string(line);
    return pattern;
}

IgnoreFile::IgnoreFile(std::string base, std::string_view text) : base_(std::move(base)) {
    while (!text.empty()) {
        auto end = text.find('\n');
        if (auto pattern = parse_ignore_line(text.substr(0, end)))
            patterns_.push_back(std::move(*pattern));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

Verdict IgnoreFile::check(std::string_view path, bool is_folder) const {
    if (patterns_.empty())
        return Verdict::none;
    // The path relative to this file's folder.
    std::string_view relative = path;
    if (base_ == "/") {
        relative.remove_prefix(1);
    } else {
        // The "/" after base keeps base "/repo" from claiming "/repox/a".
        if (relative.size() <= base_.size() || relative.substr(0, base_.size()) != base_ ||
            relative[base_.size()] != '/')
            return Verdict::none;
        relative.remove_prefix(base_.size() + 1);
    }
    auto slash = relative.rfind('/');
    std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
        if (it->folders_only && !is_folder)
            continue;
        bool hit = it->basename_only ? wildmatch(it->glob, name) : wildmatch(it->glob, relative);
        if (hit)
            return it->negated ? Verdict::included : Verdict::ignored;
    }
    return Verdict::none;
}

} // namespace pendra::edit
