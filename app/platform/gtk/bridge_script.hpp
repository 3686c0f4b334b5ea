// The page side of the bridge (bridge.js), with the window's token and label filled in.
#pragma once

#include <string>
#include <string_view>

namespace pendra::platform::gtk {

std::string bridge_script(std::string_view token, std::string_view label);

} // namespace pendra::platform::gtk
