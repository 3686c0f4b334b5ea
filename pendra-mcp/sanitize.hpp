// Cleaning of every text the server sends out. Pane text is whatever programs printed, so
// control, invisible and direction-changing characters are made visible as "<U+XXXX>" before
// a model reads them; tab, line feed and the joiners that real text needs are kept.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pendra::mcp_server {

std::string sanitize_pane_text(std::string_view text);

// Texts inside a JSON value (object keys included) cleaned; everything else unchanged.
nlohmann::json sanitize_value(const nlohmann::json &value);

} // namespace pendra::mcp_server
