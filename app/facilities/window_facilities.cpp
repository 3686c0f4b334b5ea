// The window and webview facilities: the calling window's getters and the few changes the
// interface makes (focus, close, destroy, dragging, new windows).
#include "facilities/facilities.hpp"
#include "facilities/facility_table.hpp"

namespace pendra::facilities {
namespace {

using H = TableFacility::Handler;
using platform::Shell;
using platform::WindowInfo;

// The window a command is about: `label` when given, else the calling window.
struct Target {
    Shell* shell;
    std::string label;
};

std::optional<Target> target(ipc::Invocation& inv) {
    auto args = extract(inv, ipc::opt_text("label"), ipc::application(), ipc::window());
    if (!args) return std::nullopt;
    auto& [label, shell, window] = *args;
    return Target{&shell.get(), label.value_or(window.label)};
}

Json position(const platform::Rect& r) { return {{"x", r.x}, {"y", r.y}}; }
Json size(const platform::Rect& r) { return {{"width", r.width}, {"height", r.height}}; }

Json monitor_json(const std::optional<platform::MonitorInfo>& monitor) {
    if (!monitor) return nullptr;
    return {{"name", monitor->name},
            {"position", position(monitor->area)},
            {"size", size(monitor->area)},
            {"workArea", {{"position", position(monitor->work_area)}, {"size", size(monitor->work_area)}}},
            {"scaleFactor", monitor->scale_factor}};
}

// A getter over the window's info.
H getter(Json (*read)(const WindowInfo&)) {
    return [read](ipc::Invocation& inv, const platform::ScopeLists&) {
        auto t = target(inv);
        if (!t) return;
        auto info = t->shell->window_info(t->label);
        if (!info) return inv.reject(info.error());
        inv.resolve(read(*info));
    };
}

// A change of the window.
H change(Result<void> (Shell::*apply)(std::string_view)) {
    return [apply](ipc::Invocation& inv, const platform::ScopeLists&) {
        auto t = target(inv);
        if (!t) return;
        auto done = (t->shell->*apply)(t->label);
        if (!done) return inv.reject(done.error());
        inv.resolve(nullptr);
    };
}

// Labels: letters, digits and "-/:_", as for events.
bool valid_label(std::string_view label) {
    if (label.empty()) return false;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The options of a new window. Its page must be one of the application's own: a path of the
// embedded interface, or an address on the application's scheme.
Result<WindowOptions> read_window_options(const Json& value) {
    namespace jr = ipc::json_reader;
    if (!value.is_object()) return jr::invalid_type(value, "struct WindowOptions");
    WindowOptions options;
    auto label = jr::field<std::string>(value, "label", jr::read_text);
    if (!label) return std::move(label).take_error();
    if (!valid_label(*label)) {
        return make_error("invalid window label `" + *label + "`: use letters, digits and the characters -, /, : and _");
    }
    options.label = *label;
    options.url = value.value("url", std::string("index.html"));
    constexpr std::string_view kOurs = "pendra://app/";
    if (options.url.starts_with(kOurs)) options.url = options.url.substr(kOurs.size());
    if (options.url.find(':') != std::string::npos || options.url.starts_with("//")) {
        return make_error("a window shows only the application's own pages, not `" + options.url + "`");
    }
    auto number = [&](const char* key, double& out) -> Result<void> {
        if (!value.contains(key) || value[key].is_null()) return {};
        auto read = jr::read_f64(value[key]);
        if (!read) return make_error(std::string(key) + ": " + read.error());
        out = *read;
        return {};
    };
    auto flag = [&](const char* key, bool& out) -> Result<void> {
        if (!value.contains(key) || value[key].is_null()) return {};
        auto read = jr::read_bool(value[key]);
        if (!read) return make_error(std::string(key) + ": " + read.error());
        out = *read;
        return {};
    };
    double x = 0, y = 0;
    for (auto result : {number("width", options.width), number("height", options.height), number("x", x),
                        number("y", y), flag("center", options.center), flag("visible", options.visible),
                        flag("focus", options.focus), flag("resizable", options.resizable),
                        flag("fullscreen", options.fullscreen), flag("decorations", options.decorations),
                        flag("transparent", options.transparent), flag("hiddenTitle", options.hidden_title)}) {
        if (!result) return std::move(result).take_error();
    }
    if (value.contains("x") && value.contains("y")) {
        options.x = x;
        options.y = y;
    }
    if (value.contains("title") && value["title"].is_string()) options.title = value["title"].get<std::string>();
    if (value.value("titleBarStyle", std::string()) == "Overlay") options.title_bar_overlay = true;
    double min_width = 0, min_height = 0;
    if (value.contains("minWidth") && number("minWidth", min_width)) options.min_width = min_width;
    if (value.contains("minHeight") && number("minHeight", min_height)) options.min_height = min_height;
    return options;
}

void create_window(ipc::Invocation& inv, const platform::ScopeLists&) {
    auto args = extract(inv, ipc::arg::Payload<WindowOptions>{"options", "record WindowOptions", read_window_options},
                        ipc::application());
    if (!args) return;
    auto& [options, shell] = *args;
    auto made = shell.get().create_window(options);
    if (!made) return inv.reject(made.error());
    inv.resolve(nullptr);
}

void all_windows(ipc::Invocation& inv, const platform::ScopeLists&) {
    auto args = extract(inv, ipc::application());
    if (!args) return;
    inv.resolve(std::get<0>(*args).get().window_labels());
}

H monitor_of(std::optional<platform::MonitorInfo> (*pick)(const Shell&, const std::string&)) {
    return [pick](ipc::Invocation& inv, const platform::ScopeLists&) {
        auto t = target(inv);
        if (t) inv.resolve(monitor_json(pick(*t->shell, t->label)));
    };
}

void monitor_from_point(ipc::Invocation& inv, const platform::ScopeLists&) {
    auto args = extract(inv, ipc::arg::Payload<double>{"x", "float64", ipc::json_reader::read_f64},
                        ipc::arg::Payload<double>{"y", "float64", ipc::json_reader::read_f64}, ipc::application());
    if (!args) return;
    auto& [x, y, shell] = *args;
    for (const auto& monitor : shell.get().monitors()) {
        const auto& a = monitor.area;
        if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) return inv.resolve(monitor_json(monitor));
    }
    inv.resolve(nullptr);
}

} // namespace

std::shared_ptr<platform::Facility> make_window_facility() {
    std::vector<std::pair<std::string, H>> handlers = {
        {"create", create_window},
        {"close", change(&Shell::close_window)},
        {"destroy", change(&Shell::destroy_window)},
        {"set_focus", change(&Shell::focus_window)},
        {"start_dragging", change(&Shell::start_dragging)},
        {"internal_toggle_maximize", change(&Shell::toggle_maximize)},
        {"get_all_windows", all_windows},
        {"scale_factor", getter([](const WindowInfo& i) { return Json(i.scale_factor); })},
        {"inner_position", getter([](const WindowInfo& i) { return position(i.inner); })},
        {"outer_position", getter([](const WindowInfo& i) { return position(i.outer); })},
        {"inner_size", getter([](const WindowInfo& i) { return size(i.inner); })},
        {"outer_size", getter([](const WindowInfo& i) { return size(i.outer); })},
        {"is_fullscreen", getter([](const WindowInfo& i) { return Json(i.fullscreen); })},
        {"is_minimized", getter([](const WindowInfo& i) { return Json(i.minimized); })},
        {"is_maximized", getter([](const WindowInfo& i) { return Json(i.maximized); })},
        {"is_focused", getter([](const WindowInfo& i) { return Json(i.focused); })},
        {"is_decorated", getter([](const WindowInfo& i) { return Json(i.decorated); })},
        {"is_resizable", getter([](const WindowInfo& i) { return Json(i.resizable); })},
        // GTK offers maximising exactly for resizable windows, and minimising always.
        {"is_maximizable", getter([](const WindowInfo& i) { return Json(i.resizable); })},
        {"is_minimizable", getter([](const WindowInfo&) { return Json(true); })},
        {"is_closable", getter([](const WindowInfo& i) { return Json(i.closable); })},
        {"is_visible", getter([](const WindowInfo& i) { return Json(i.visible); })},
        {"is_enabled", getter([](const WindowInfo& i) { return Json(i.enabled); })},
        {"is_always_on_top", getter([](const WindowInfo& i) { return Json(i.always_on_top); })},
        {"title", getter([](const WindowInfo& i) { return Json(i.title); })},
        {"theme", getter([](const WindowInfo& i) { return Json(i.dark_theme ? "dark" : "light"); })},
        {"current_monitor",
         monitor_of([](const Shell& s, const std::string& label) { return s.window_monitor(label); })},
        {"primary_monitor", monitor_of([](const Shell& s, const std::string&) { return s.primary_monitor(); })},
        {"available_monitors",
         [](ipc::Invocation& inv, const platform::ScopeLists&) {
             auto args = extract(inv, ipc::application());
             if (!args) return;
             Json list = Json::array();
             for (const auto& monitor : std::get<0>(*args).get().monitors()) list.push_back(monitor_json(monitor));
             inv.resolve(std::move(list));
         }},
        {"monitor_from_point", monitor_from_point},
        {"cursor_position",
         [](ipc::Invocation& inv, const platform::ScopeLists&) {
             auto args = extract(inv, ipc::application());
             if (!args) return;
             auto at = std::get<0>(*args).get().cursor_position();
             if (!at) return inv.reject("the pointer's position is not known");
             inv.resolve(Json{{"x", at->first}, {"y", at->second}});
         }},
    };
    return std::make_shared<TableFacility>("window", std::move(handlers));
}

std::shared_ptr<platform::Facility> make_webview_facility() {
    std::vector<std::pair<std::string, H>> handlers = {
        {"create_webview_window", create_window},
        // Every window holds one webview with the window's own label.
        {"get_all_webviews",
         [](ipc::Invocation& inv, const platform::ScopeLists&) {
             auto args = extract(inv, ipc::application());
             if (!args) return;
             Json list = Json::array();
             for (const auto& label : std::get<0>(*args).get().window_labels()) {
                 list.push_back({{"label", label}, {"windowLabel", label}});
             }
             inv.resolve(std::move(list));
         }},
        // The webview fills its window: it starts at the window's inner origin.
        {"webview_position", getter([](const WindowInfo&) { return Json{{"x", 0.0}, {"y", 0.0}}; })},
        {"webview_size", getter([](const WindowInfo& i) { return size(i.inner); })},
        {"internal_toggle_devtools",
         [](ipc::Invocation& inv, const platform::ScopeLists&) {
             inv.reject("plugin:webview|internal_toggle_devtools: not available in this build");
         }},
    };
    return std::make_shared<TableFacility>("webview", std::move(handlers));
}

} // namespace pendra::facilities
