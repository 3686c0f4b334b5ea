// The shell's own facilities that pages reach as "plugin:<facility>|<command>", after the
// access check of the permission tables:
//   app      product name, version, identifier, the webview engine's version
//   event    listen, unlisten, emit, emit_to (the page side of events)
//   window   the calling window's getters, focus, close, destroy, dragging
//   webview  new windows with options, the webview getters
//   shell    open (mail, telephone and web addresses only), spawn and kill (scoped programs)
//   http     fetch scoped by URL pattern, with a streamed body and cancelling
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace pendra::facilities {

std::shared_ptr<platform::Facility> make_app_facility();
std::shared_ptr<platform::Facility> make_event_facility();
std::shared_ptr<platform::Facility> make_window_facility();
std::shared_ptr<platform::Facility> make_webview_facility();
std::shared_ptr<platform::Facility> make_shell_facility();
std::shared_ptr<platform::Facility> make_http_facility();

// Whether shell open takes the address: a mail, telephone or web address.
bool openable_address(std::string_view address);

// All of them, in registration order.
std::vector<std::shared_ptr<platform::Facility>> make_facilities();

} // namespace pendra::facilities
