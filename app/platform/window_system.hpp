// Other applications' windows, as the development preview sees them: the on-screen top-level
// windows front to back, a picture of one, and input aimed at one. On Linux this is X11
// (x11/x11_window_system.cpp); a display without the needed extensions gives no window system
// and a reason instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pendra::platform {

struct ScreenWindow {
    std::uint32_t id = 0;
    std::int32_t owner_pid = 0; // 0 when the window names no process
    std::string owner;          // the owning program's name; may be empty
    std::string title;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Packed 8-bit red, green, blue, rows without padding.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

struct PointerEvent {
    enum class Kind { down, up, move, wheel };
    Kind kind = Kind::move;
    double x = 0; // fraction of the window's width, 0..1
    double y = 0;
    std::uint8_t button = 0; // 0 primary, 1 secondary, 2 the third
    std::int32_t wheel_x = 0;
    std::int32_t wheel_y = 0;    // positive scrolls down
    std::uint64_t modifiers = 0; // bit 0 Shift, 1 Control, 2 Alt, 3 Super
};

struct KeyEvent {
    bool down = true;
    std::uint16_t key_code = 0; // the viewer's virtual key code, 0..127
    std::string text;           // characters the key produces, on key-down
    std::uint64_t modifiers = 0;
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;
    virtual Result<std::vector<ScreenWindow>> list_windows() = 0;
    virtual Result<RgbImage> capture_window(std::uint32_t id) = 0;
    // Both refuse, posting nothing, unless the window has the input focus and lies under the
    // point the event is aimed at.
    virtual Result<void> post_pointer(std::uint32_t id, const PointerEvent &event) = 0;
    virtual Result<void> post_key(std::uint32_t id, const KeyEvent &event) = 0;
};

// The X11 window system of $DISPLAY (Composite and XTest required), shared by every caller; or
// why there is none.
Result<std::shared_ptr<WindowSystem>> x11_window_system();
// A window system of its own on the named display (nullptr: $DISPLAY).
Result<std::shared_ptr<WindowSystem>> open_x11_window_system(const char *display_name);

} // namespace pendra::platform
