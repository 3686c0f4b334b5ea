// Rows of the development preview's window commands: listing, capture and capabilities. The
// window system comes in as a function, so tests can hand in a display of their own.
#pragma once

#include <functional>
#include <memory>

#include "ipc/command_table.hpp"
#include "platform/window_system.hpp"
#include "preview/window_discovery.hpp"

namespace pendra::preview {

using WindowSystemSource = std::function<Result<std::shared_ptr<platform::WindowSystem>>()>;

ipc::CommandRow dev_preview_capabilities_row(WindowSystemSource source = platform::x11_window_system);
ipc::CommandRow dev_preview_list_windows_row(WindowSystemSource source = platform::x11_window_system,
                                             ProcessTableReader read_table = ps_process_table());
ipc::CommandRow dev_preview_capture_window_row(WindowSystemSource source = platform::x11_window_system);

} // namespace pendra::preview
