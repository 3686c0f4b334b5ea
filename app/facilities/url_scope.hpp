// Which URLs the HTTP facility may request: the `url` patterns of its scopes (glob patterns,
// `*` for any run of characters), matched against the URL as libcurl reads it, so the text
// that is checked is the text that is requested.
#pragma once

#include <string>

#include "core/result.hpp"
#include "platform/platform.hpp"

namespace pendra::facilities {

// The normalised URL when an allow entry matches it and no deny entry does; otherwise
// "url not allowed on the configured scope: <url>".
Result<std::string> url_in_scope(const platform::ScopeLists& scopes, const std::string& url);

} // namespace pendra::facilities
