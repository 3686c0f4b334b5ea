// Ignore files in git's syntax: comments, "!" to re-include, a trailing "/" for folders only,
// a "/" at the start or in the middle anchoring the pattern to the file's folder, trailing
// blanks dropped unless escaped. Within one file the last matching line decides.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendra::edit {

struct IgnorePattern {
    std::string glob;     // without "!", the leading "/" and the trailing "/"
    bool negated = false; // "!": re-include
    bool folders_only = false;
    bool basename_only = false; // no "/" inside: matched against the last component
};

// How a path fares under a set of rules: ignored, explicitly re-included, or not mentioned.
enum class Verdict { none, ignored, included };

class IgnoreFile {
  public:
    IgnoreFile() = default;
    // The rules of one ignore file, whose folder is base (absolute, no trailing "/").
    IgnoreFile(std::string base, std::string_view text);

    const std::string &base() const { return base_; }
    bool empty() const { return patterns_.empty(); }
    // path: absolute, below base. The last matching pattern decides.
    Verdict check(std::string_view path, bool is_folder) const;

  private:
    std::string base_;
    std::vector<IgnorePattern> patterns_;
};

std::optional<IgnorePattern> parse_ignore_line(std::string_view line);

} // namespace pendra::edit
