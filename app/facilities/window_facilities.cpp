// The window and webview facilities: the calling window's getters and the few changes the
// interface makes (focus, close, destroy, dragging, new windows).
#include <cmath>

#include "core/excerpt.hpp"
#include "facilities/facilities.hpp"
#include "facilities/facility_table.hpp"

namespace pendra::facilities {
namespace {

using H = TableFacility::Handler;
using platform::Shell;
using platform::WindowInfo;

// Labels: letters, digits and "-/:_", as for events, and short (the interface's own are
// "main-" and a time stamp).
constexpr std::size_t kLongestLabel = 256;

// Accepts only a non-empty label of at most 256 bytes made of ASCII letters, digits and the four
// characters -, /, : and _. Every other byte fails it, including each byte of a multi-byte UTF-8
// character. For example, "main-17" passes, "main 17" fails on the space, and a 257-byte label
// fails before any character is looked at.
bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > kLongestLabel) return false;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The window a command is about: `label` when given, else the calling window. A label no
// window can have is not looked for (and not repeated whole in the answer).
struct Target {
    // Not owned: it points at the shell that the invocation's application argument refers to.
    Shell* shell;
    std::string label;
};

// Reads the optional label, the application and the calling window in one extract. It returns
// nullopt both when extraction fails and when the label is refused; in the second case the call
// has been rejected here, so every caller simply returns on nullopt.
std::optional<Target> target(ipc::Invocation& inv) {
    auto args = extract(inv, ipc::opt_text("label"), ipc::application(), ipc::window());
    if (!args) return std::nullopt;
    auto& [label, shell, window] = *args;
    if (label && !valid_label(*label)) {
        inv.reject("window not found: " + excerpt(*label));
        return std::nullopt;
    }
    // With no label, the call is about its own window, so a call from the window "main" looks up
    // "main".
    return Target{&shell.get(), label.value_or(window.label)};
}

// These split a Rect into the {x, y} and {width, height} objects that the monitor, window and
// webview answers share.
Json position(const platform::Rect& r) { return {{"x", r.x}, {"y", r.y}}; }
Json size(const platform::Rect& r) { return {{"width", r.width}, {"height", r.height}}; }

// No monitor gives JSON null, so the caller resolves with null rather than rejecting. The area and
// work area are both reported in the same shapes.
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
    // The lambda captures only a function pointer, which is why the captureless lambdas in the
    // handler table can be passed to getter.
    return [read](ipc::Invocation& inv, const platform::ScopeLists&) {
        auto t = target(inv);
        if (!t) return;
        // The label is looked up at call time. A window closed since the page learnt its label
        // makes the call reject with the shell's error instead of answering old values.
        auto info = t->shell->window_info(t->label);
        if (!info) return inv.reject(info.error());
        inv.resolve(read(*info));
    };
}

// A change of the window.
H change(Result<void> (Shell::*apply)(std::string_view)) {
    // A single wrapper serves close, destroy, focus, dragging and maximise. Each gets the target's
    // label and resolves with null when the shell reports success.
    return [apply](ipc::Invocation& inv, const platform::ScopeLists&) {
        auto t = target(inv);
        if (!t) return;
        // This calls the chosen Shell member on the target, for example &Shell::close_window for
        // "close".
        auto done = (t->shell->*apply)(t->label);
        if (!done) return inv.reject(done.error());
        inv.resolve(nullptr);
    };
}

// Sizes and positions go to the windowing system as ints, and X11 keeps coordinates in 16
// bits: a value outside that (or not finite) would be cut to something else, so it is refused.
constexpr double kLargestSize = 32767;
constexpr double kSmallestPosition = -32768;

// A value that is not a number keeps read_f64's own error. Only a number out of range, or not
// finite, gets the message below, which names the accepted range.
Result<double> read_coordinate(const Json& value, double low, double high, std::string_view expected) {
    auto number = ipc::json_reader::read_f64(value);
    if (!number) return number;
    // The isfinite test comes first because NaN compares false with both bounds and would
    // otherwise pass the range check.
    if (!std::isfinite(*number) || *number < low || *number > high) {
        return make_error("invalid value: " + ipc::json_reader::describe(value) + ", expected " + std::string(expected));
    }
    return number;
}

// A width of 32767 is accepted and 40000 is refused; 0 is allowed.
Result<double> read_size(const Json& value) {
    return read_coordinate(value, 0, kLargestSize, "a size from 0 to 32767");
}

// For x, -32768 is accepted and -32769 is refused; the upper bound is the same as for sizes.
Result<double> read_position(const Json& value) {
    return read_coordinate(value, kSmallestPosition, kLargestSize, "a position from -32768 to 32767");
}

// The options of a new window, each read by the checked reader: a value of the wrong type or
// out of range refuses the window with the key named, rather than being dropped. Its page
// must be one of the application's own: a path of the embedded interface, or an address on
// the application's scheme.
Result<WindowOptions> read_window_options(const Json& value) {
    namespace jr = ipc::json_reader;
    // A payload that is not an object is refused, naming the record type, before any field is
    // read.
    if (!value.is_object()) return jr::invalid_type(value, "struct WindowOptions");
    WindowOptions options;
    jr::RecordReader fields(value, true);
    // The field reads are not checked one by one: failed() below is asked once, after all of them.
    fields.required("label", jr::read_text, options.label);
    fields.optional_into("url", jr::read_text, options.url);
    fields.optional_into("title", jr::read_text, options.title);
    fields.optional_into("width", read_size, options.width);
    fields.optional_into("height", read_size, options.height);
    // x and y are held apart from options so that one given without the other can be dropped
    // below.
    std::optional<double> x, y;
    fields.optional("x", read_position, x);
    fields.optional("y", read_position, y);
    fields.optional_into("center", jr::read_bool, options.center);
    fields.optional_into("visible", jr::read_bool, options.visible);
    fields.optional_into("focus", jr::read_bool, options.focus);
    fields.optional_into("resizable", jr::read_bool, options.resizable);
    fields.optional_into("fullscreen", jr::read_bool, options.fullscreen);
    fields.optional_into("decorations", jr::read_bool, options.decorations);
    fields.optional_into("transparent", jr::read_bool, options.transparent);
    fields.optional_into("hiddenTitle", jr::read_bool, options.hidden_title);
    // Any text is accepted here, but only "Overlay" has an effect, at the end of this function.
    std::optional<std::string> title_bar_style;
    fields.optional("titleBarStyle", jr::read_text, title_bar_style);
    fields.optional("minWidth", read_size, options.min_width);
    fields.optional("minHeight", read_size, options.min_height);
    // The label and URL checks below run only when every field has read correctly.
    if (fields.failed()) return fields.finish(std::move(options));

    if (!valid_label(options.label)) {
        return make_error("invalid window label `" + excerpt(options.label) +
                          "`: use letters, digits and the characters -, /, : and _");
    }
    constexpr std::string_view kOurs = "pendra://app/";
    if (options.url.starts_with(kOurs)) options.url = options.url.substr(kOurs.size());
    if (options.url.find(':') != std::string::npos || options.url.starts_with("//") ||
        options.url.find('\0') != std::string::npos) {
        return make_error("a window shows only the application's own pages, not `" + excerpt(options.url) + "`");
    }
    // A position is used only as a pair.
    if (x && y) {
        // With only x or only y given, neither reaches options.
        options.x = x;
        options.y = y;
    }
    // An absent style compares unequal here, so title_bar_overlay keeps its default.
    if (title_bar_style == "Overlay") options.title_bar_overlay = true;
    return options;
}

// Shared by window.create and webview.create_webview_window, so both go through
// read_window_options. The call resolves with null, not with the new window, and a shell failure
// is passed on as its error.
void create_window(ipc::Invocation& inv, const platform::ScopeLists&) {
    auto args = extract(inv, ipc::arg::Payload<WindowOptions>{"options", "record WindowOptions", read_window_options},
                        ipc::application());
    if (!args) return;
    auto& [options, shell] = *args;
    auto made = shell.get().create_window(options);
    if (!made) return inv.reject(made.error());
    inv.resolve(nullptr);
}

// Answers the shell's window labels as it lists them.
void all_windows(ipc::Invocation& inv, const platform::ScopeLists&) {
    auto args = extract(inv, ipc::application());
    if (!args) return;
    inv.resolve(std::get<0>(*args).get().window_labels());
}

// The pick function chooses the monitor: the window's own monitor or the primary one. A pick that
// finds none resolves with null.
H monitor_of(std::optional<platform::MonitorInfo> (*pick)(const Shell&, const std::string&)) {
    return [pick](ipc::Invocation& inv, const platform::ScopeLists&) {
        auto t = target(inv);
        // A refused label has already been rejected inside target, so this does nothing more on
        // nullopt.
        if (t) inv.resolve(monitor_json(pick(*t->shell, t->label)));
    };
}

void monitor_from_point(ipc::Invocation& inv, const platform::ScopeLists&) {
    auto args = extract(inv, ipc::arg::Payload<double>{"x", "float64", ipc::json_reader::read_f64},
                        ipc::arg::Payload<double>{"y", "float64", ipc::json_reader::read_f64}, ipc::application());
    if (!args) return;
    auto& [x, y, shell] = *args;
    // The first monitor in the shell's order whose area contains the point wins. The test is
    // half-open: with a monitor at x 0 and width 1920, x 1919.5 is on it and x 1920 is not. Unlike
    // sizes, x and y are not range-checked.
    for (const auto& monitor : shell.get().monitors()) {
        const auto& a = monitor.area;
        if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) return inv.resolve(monitor_json(monitor));
    }
    inv.resolve(nullptr);
}

} // namespace

// Maps each window command name to its handler under the "window" facility. Most entries reuse
// getter or change, each with a small reader or Shell member.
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
             // Lists every monitor in the shell's order; with none, it answers an empty array.
             for (const auto& monitor : std::get<0>(*args).get().monitors()) list.push_back(monitor_json(monitor));
             inv.resolve(std::move(list));
         }},
        {"monitor_from_point", monitor_from_point},
        {"cursor_position",
         [](ipc::Invocation& inv, const platform::ScopeLists&) {
             auto args = extract(inv, ipc::application());
             if (!args) return;
             auto at = std::get<0>(*args).get().cursor_position();
             // cursor_position gives no value when the shell cannot tell, and that case rejects
             // rather than resolving with null.
             if (!at) return inv.reject("the pointer's position is not known");
             inv.resolve(Json{{"x", at->first}, {"y", at->second}});
         }},
    };
    return std::make_shared<TableFacility>("window", std::move(handlers));
}

// create_webview_window shares create_window, so a webview window gets the same option and page
// checks as window.create.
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
             // This rejects on every call, whatever the arguments.
             inv.reject("plugin:webview|internal_toggle_devtools: not available in this build");
         }},
    };
    return std::make_shared<TableFacility>("webview", std::move(handlers));
}

} // namespace pendra::facilities
