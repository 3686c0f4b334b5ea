#include "preview/preview_commands.hpp"

#include <cmath>
#include <limits>

#include "ipc/blocking_command.hpp"
#include "preview/preview_frame.hpp"
#include "pty/session.hpp"
#include "state/state.hpp"

namespace pendra::preview {

using ipc::Json;

ipc::CommandRow dev_preview_capabilities_row(WindowSystemSource source) {
    return ipc::command("dev_preview_capabilities", ipc::Kind::sync,
                        "record DevPreviewCapabilities", [source]() -> Result<Json> {
                            auto system = source();
                            Json answer = Json::object();
                            answer["nativeWindowCapture"] = system.ok();
                            answer["platform"] = "linux";
                            answer["detail"] =
                                system
                                    ? "Captures an on-screen X11 window. Keys and pointer events "
                                      "reach the shared window only while it has the focus and "
                                      "lies under the pointer."
                                    : system.error();
                            return answer;
                        });
}

ipc::CommandRow dev_preview_list_windows_row(WindowSystemSource source,
                                             ProcessTableReader read_table) {
    return ipc::blocking_command(
        "dev_preview_list_windows", "list of record PreviewWindow",
        [source, read_table](std::reference_wrapper<state::AppState> app) -> Result<Json> {
            try {
                std::vector<std::int32_t> roots;
                {
                    std::lock_guard guard(app.get().sessions->mutex);
                    for (const auto &[id, session] : app.get().sessions->value)
                        if (session && session->child_pid != 0)
                            roots.push_back(static_cast<std::int32_t>(session->child_pid));
                }
                auto system = source();
                if (!system)
                    return make_error(system.error());
                auto family = session_descendant_pids(roots, read_table);
                auto windows = (*system)->list_windows();
                if (!windows)
                    return std::move(windows).take_error();
                return preview_window_list(*windows, family);
            } catch (const std::exception &e) {
                return make_error(std::string("Window discovery task failed: ") + e.what());
            }
        },
        ipc::state<state::AppState>("AppState"));
}

ipc::CommandRow dev_preview_capture_window_row(WindowSystemSource source) {
    return ipc::blocking_command(
        "dev_preview_capture_window", "record PreviewFrame",
        [source](std::uint32_t window_id, std::optional<std::uint32_t> max_width,
                 std::optional<std::uint32_t> max_height,
                 std::optional<std::uint8_t> quality) -> Result<Json> {
            try {
                auto system = source();
                if (!system)
                    return make_error(system.error());
                auto picture = (*system)->capture_window(window_id);
                if (!picture)
                    return std::move(picture).take_error();
                auto frame = make_frame(*picture, {max_width, max_height, quality});
                if (!frame)
                    return std::move(frame).take_error();
                Json answer = Json::object();
                answer["mime"] = "image/jpeg";
                answer["width"] = frame->width;
                answer["height"] = frame->height;
                answer["data"] = std::move(frame->base64_jpeg);
                return answer;
            } catch (const std::exception &e) {
                return make_error(std::string("Window capture task failed: ") + e.what());
            }
        },
        ipc::u32("windowId"), ipc::opt_u32("maxWidth"), ipc::opt_u32("maxHeight"),
        ipc::opt_u8("quality"));
}

std::shared_ptr<runtime::OrderedQueue> preview_input_queue() {
    static const auto queue = std::make_shared<runtime::OrderedQueue>();
    return queue;
}

Result<platform::KeyEvent> key_event(std::string_view action, std::uint16_t key_code,
                                     const std::optional<std::string> &text,
                                     std::optional<std::uint64_t> modifiers) {
    if (key_code > 127 || (action != "down" && action != "up"))
        return make_error("Unsupported keyboard event.");
    platform::KeyEvent event;
    event.down = action == "down";
    event.key_code = key_code;
    if (event.down && text)
        event.text = *text;
    event.modifiers = modifiers.value_or(0) & 0xF;
    return event;
}

namespace {

// Rounded half away from zero and held within 32 signed bits; not a number counts as none.
std::int32_t wheel_amount(std::optional<double> pixels) {
    if (!pixels || std::isnan(*pixels))
        return 0;
    double rounded = std::round(*pixels);
    if (rounded <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    if (rounded >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

} // namespace

Result<platform::PointerEvent> pointer_event(std::string_view action, double x, double y,
                                             std::optional<std::uint8_t> button,
                                             std::optional<double> wheel_x,
                                             std::optional<double> wheel_y,
                                             std::optional<std::uint64_t> modifiers) {
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 1 || y < 0 || y > 1)
        return make_error("Pointer coordinates must be normalized between 0 and 1.");
    using Kind = platform::PointerEvent::Kind;
    platform::PointerEvent event;
    if (action == "down")
        event.kind = Kind::down;
    else if (action == "up")
        event.kind = Kind::up;
    else if (action == "move")
        event.kind = Kind::move;
    else if (action == "wheel")
        event.kind = Kind::wheel;
    else
        return make_error("Unsupported pointer action.");
    event.x = x;
    event.y = y;
    event.button = std::min<std::uint8_t>(button.value_or(0), 2);
    event.wheel_x = wheel_amount(wheel_x);
    event.wheel_y = wheel_amount(wheel_y);
    event.modifiers = modifiers.value_or(0) & 0xF;
    return event;
}

} // namespace pendra::preview
