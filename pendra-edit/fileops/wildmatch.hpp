// Glob matching as git's ignore files use it: "*" and "?" never match "/", "[...]" classes
// (ranges, "!" or "^" negation, "[:alpha:]"-style names), "\" escapes, and "**" as a whole
// path component matching any number of folders ("a/**/b", "**/x", "x/**"). Case-sensitive.
#pragma once

#include <string_view>

namespace pendra::edit {

bool wildmatch(std::string_view pattern, std::string_view text);

} // namespace pendra::edit
