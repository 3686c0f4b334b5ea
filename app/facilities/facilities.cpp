#include "facilities/facilities.hpp"

namespace pendra::facilities {

std::vector<std::shared_ptr<platform::Facility>> make_facilities() {
    return {make_app_facility(),   make_event_facility(), make_window_facility(),
            make_webview_facility(), make_shell_facility(), make_http_facility()};
}

} // namespace pendra::facilities
