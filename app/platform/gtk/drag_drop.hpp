// Files dragged from the desktop over a window: the web view reports "enter", "over", "leave"
// and "drop" (with the dropped files' paths from text/uri-list) through `sink`, positions in
// physical pixels. The web view still handles the drag itself; these reports come beside it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

typedef struct _WebKitWebView WebKitWebView;

namespace pendra::platform::gtk {

// Receives {type, position: {x, y}} and, for a drop, {paths: [...]}.
using DragDropSink = std::function<void(const nlohmann::ordered_json &)>;

// Connects the reports for the view's whole life (the state is freed with the view).
void attach_drag_drop(WebKitWebView *view, DragDropSink sink);

} // namespace pendra::platform::gtk
