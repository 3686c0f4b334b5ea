// Rows of the development preview's window commands: listing, capture and capabilities. The
// window system comes in as a function, so tests can hand in a display of their own.
#pragma once

#include <functional>
#include <memory>

#include "ipc/blocking_command.hpp"
#include "ipc/command_table.hpp"
#include "platform/window_system.hpp"
#include "preview/window_discovery.hpp"
#include "runtime/ordered_queue.hpp"

namespace pendra::preview {

using WindowSystemSource = std::function<Result<std::shared_ptr<platform::WindowSystem>>()>;

ipc::CommandRow
dev_preview_capabilities_row(WindowSystemSource source = platform::x11_window_system);
ipc::CommandRow
dev_preview_list_windows_row(WindowSystemSource source = platform::x11_window_system,
                             ProcessTableReader read_table = ps_process_table());
ipc::CommandRow
dev_preview_capture_window_row(WindowSystemSource source = platform::x11_window_system);

// Checked values of the viewer's input records; errors as the viewer reads them.
Result<platform::KeyEvent> key_event(std::string_view action, std::uint16_t key_code,
                                     const std::optional<std::string> &text,
                                     std::optional<std::uint64_t> modifiers);
Result<platform::PointerEvent> pointer_event(std::string_view action, double x, double y,
                                             std::optional<std::uint8_t> button,
                                             std::optional<double> wheel_x,
                                             std::optional<double> wheel_y,
                                             std::optional<std::uint64_t> modifiers);

// The one queue of the preview's input: keys and pointer events reach the window in the order
// the page sent them, a key-up never before its key-down, typing never before the click.
std::shared_ptr<runtime::OrderedQueue> preview_input_queue();

// The input rows take the record's argument description, whose reader lives with the command table.
template <typename InputSpec>
ipc::CommandRow
dev_preview_inject_key_row(InputSpec input, WindowSystemSource source = platform::x11_window_system,
                           std::shared_ptr<runtime::OrderedQueue> queue = preview_input_queue()) {
    return ipc::ordered_blocking_command(
        "dev_preview_inject_key", "null", std::move(queue),
        [source](auto record) -> Result<ipc::Json> {
            auto event = key_event(record.action, record.key_code, record.text, record.modifiers);
            if (!event)
                return std::move(event).take_error();
            try {
                auto system = source();
                if (!system)
                    return make_error(system.error());
                if (auto posted = (*system)->post_key(record.window_id, *event); !posted)
                    return std::move(posted).take_error();
                return ipc::Json(nullptr);
            } catch (const std::exception &e) {
                return make_error(std::string("Keyboard injection task failed: ") + e.what());
            }
        },
        std::move(input));
}

template <typename InputSpec>
ipc::CommandRow dev_preview_inject_pointer_row(
    InputSpec input, WindowSystemSource source = platform::x11_window_system,
    std::shared_ptr<runtime::OrderedQueue> queue = preview_input_queue()) {
    return ipc::ordered_blocking_command(
        "dev_preview_inject_pointer", "null", std::move(queue),
        [source](auto record) -> Result<ipc::Json> {
            auto event = pointer_event(record.action, record.x, record.y, record.button,
                                       record.wheel_x, record.wheel_y, record.modifiers);
            if (!event)
                return std::move(event).take_error();
            try {
                auto system = source();
                if (!system)
                    return make_error(system.error());
                if (auto posted = (*system)->post_pointer(record.window_id, *event); !posted)
                    return std::move(posted).take_error();
                return ipc::Json(nullptr);
            } catch (const std::exception &e) {
                return make_error(std::string("Pointer injection task failed: ") + e.what());
            }
        },
        std::move(input));
}

} // namespace pendra::preview
