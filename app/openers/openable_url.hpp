// Which addresses may be handed to the system's default handler.
#pragma once

#include <string_view>

#include "core/result.hpp"

namespace pendra::openers {

// http, https and mailto addresses, and file links to this machine that name neither an
// executable file nor a .desktop launcher (either would run a program rather than show a
// document). Blanks and control characters are refused anywhere, so the address is one word
// that no handler can read as an option or as two arguments.
Result<void> check_openable_url(std::string_view url);

} // namespace pendra::openers
