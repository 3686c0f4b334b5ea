// The window system on X11. One display connection, opened on first use and kept, serves every
// call under one lock: Xlib connections are not safe to share between threads otherwise, and a
// window redirected through Composite stays redirected only while the connection that asked for
// it lives.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>

#include "core/utf8.hpp"
#include "platform/window_system.hpp"

namespace pendra::platform {
namespace {

// Xlib reports protocol errors through one process-wide handler, which GTK also installs. Ours
// notes errors on our own connection and hands every other one to the handler it replaced.
std::mutex handler_lock;
std::set<Display *> our_displays;
// Read and reset only under the lock of the window system whose call caused the error.
thread_local int last_error_code = 0;
XErrorHandler previous_handler = nullptr;
bool handler_installed = false;

int note_error(Display *display, XErrorEvent *event) {
    {
        std::lock_guard guard(handler_lock);
        if (our_displays.contains(display)) {
            last_error_code = event->error_code;
            return 0;
        }
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

std::string program_name(std::int32_t pid) {
    if (pid <= 0)
        return {};
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The viewer's virtual key codes (the Macintosh keyboard's, 0..127) and the keys they name.
KeySym keysym_for_code(std::uint16_t code) {
    static const std::pair<std::uint16_t, KeySym> kKeys[] = {
        {0, XK_a},          {1, XK_s},           {2, XK_d},
        {3, XK_f},          {4, XK_h},           {5, XK_g},
        {6, XK_z},          {7, XK_x},           {8, XK_c},
        {9, XK_v},          {11, XK_b},          {12, XK_q},
        {13, XK_w},         {14, XK_e},          {15, XK_r},
        {16, XK_y},         {17, XK_t},          {18, XK_1},
        {19, XK_2},         {20, XK_3},          {21, XK_4},
        {22, XK_6},         {23, XK_5},          {24, XK_equal},
        {25, XK_9},         {26, XK_7},          {27, XK_minus},
        {28, XK_8},         {29, XK_0},          {30, XK_bracketright},
        {31, XK_o},         {32, XK_u},          {33, XK_bracketleft},
        {34, XK_i},         {35, XK_p},          {36, XK_Return},
        {37, XK_l},         {38, XK_j},          {39, XK_apostrophe},
        {40, XK_k},         {41, XK_semicolon},  {42, XK_backslash},
        {43, XK_comma},     {44, XK_slash},      {45, XK_n},
        {46, XK_m},         {47, XK_period},     {48, XK_Tab},
        {49, XK_space},     {50, XK_grave},      {51, XK_BackSpace},
        {53, XK_Escape},    {55, XK_Super_L},    {56, XK_Shift_L},
        {57, XK_Caps_Lock}, {58, XK_Alt_L},      {59, XK_Control_L},
        {76, XK_KP_Enter},  {96, XK_F5},         {97, XK_F6},
        {98, XK_F7},        {99, XK_F3},         {100, XK_F8},
        {101, XK_F9},       {103, XK_F11},       {109, XK_F10},
        {111, XK_F12},      {115, XK_Home},      {116, XK_Page_Up},
        {117, XK_Delete},   {118, XK_F4},        {119, XK_End},
        {120, XK_F2},       {121, XK_Page_Down}, {122, XK_F1},
        {123, XK_Left},     {124, XK_Right},     {125, XK_Down},
        {126, XK_Up},
    };
    for (const auto &[key_code, symbol] : kKeys)
        if (key_code == code)
            return symbol;
    return NoSymbol;
}

class X11WindowSystem final : public WindowSystem {
  public:
    ~X11WindowSystem() override {
        {
            std::lock_guard guard(handler_lock);
            our_displays.erase(display_);
        }
        XCloseDisplay(display_);
    }
    explicit X11WindowSystem(Display *display) : display_(display) {
        root_ = DefaultRootWindow(display_);
        net_client_list_stacking_ = XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False);
        net_wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
        net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
        utf8_string_ = XInternAtom(display_, "UTF8_STRING", False);
    }

    Result<std::vector<ScreenWindow>> list_windows() override {
        std::lock_guard guard(lock_);
        std::vector<Window> windows = managed_windows();
        if (windows.empty())
            windows = root_children();
        std::vector<ScreenWindow> listed;
        // Both sources give the stacking order bottom to top; callers want front to back.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display_, *it, &attributes))
                continue;
            if (attributes.map_state != IsViewable || attributes.c_class != InputOutput)
                continue;
            if (*it > 0xFFFFFFFFul)
                continue;
            ScreenWindow window;
            window.id = static_cast<std::uint32_t>(*it);
            window.owner_pid = window_pid(*it);
            window.owner = program_name(window.owner_pid);
            if (window.owner.empty())
                window.owner = class_name(*it);
            window.title = title_of(*it);
            window.width = static_cast<std::uint32_t>(std::max(attributes.width, 0));
            window.height = static_cast<std::uint32_t>(std::max(attributes.height, 0));
            listed.push_back(std::move(window));
        }
        XSync(display_, False);
        last_error_code = 0;
        return listed;
    }

    Result<RgbImage> capture_window(std::uint32_t id) override {
        std::lock_guard guard(lock_);
        const Window window = id;
        last_error_code = 0;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window, &attributes) || last_error_code != 0 ||
            attributes.map_state != IsViewable)
            return make_error("Could not capture that window. Keep the window open and on screen.");
        if (attributes.width <= 0 || attributes.height <= 0)
            return make_error("The selected window has no drawable content.");
        // Redirected, the window keeps its own copy of its contents, so windows above it do not
        // show in the picture. The top-level window is redirected once and stays so.
        Window top = top_level(window);
        if (top != None && redirected_.insert(top).second) {
            XCompositeRedirectWindow(display_, top, CompositeRedirectAutomatic);
            XSync(display_, False);
        }
        last_error_code = 0;
        XImage *image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        XSync(display_, False);
        if (image == nullptr || last_error_code != 0) {
            if (image)
                XDestroyImage(image);
            return make_error("Could not capture that window. Keep the window open and on screen.");
        }
        RgbImage picture;
        picture.width = static_cast<std::uint32_t>(image->width);
        picture.height = static_cast<std::uint32_t>(image->height);
        picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
        const int red_shift = shift_of(image->red_mask);
        const int green_shift = shift_of(image->green_mask);
        const int blue_shift = shift_of(image->blue_mask);
        std::size_t at = 0;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                picture.pixels[at++] = channel(pixel, image->red_mask, red_shift);
                picture.pixels[at++] = channel(pixel, image->green_mask, green_shift);
                picture.pixels[at++] = channel(pixel, image->blue_mask, blue_shift);
            }
        }
        XDestroyImage(image);
        return picture;
    }

    // Reads the window's attributes; false when it is gone or not shown. Call with lock_ held.
    bool viewable(Window window, XWindowAttributes &attributes) {
        last_error_code = 0;
        return XGetWindowAttributes(display_, window, &attributes) && last_error_code == 0 &&
               attributes.map_state == IsViewable;
    }

    Result<void> post_pointer(std::uint32_t id, const PointerEvent &event) override {
        std::lock_guard guard(lock_);
        const Window window = id;
        XWindowAttributes attributes{};
        if (!viewable(window, attributes))
            return make_error("The selected window is no longer on screen.");
        const int local_x = static_cast<int>(
            std::min(std::clamp(event.x, 0.0, 1.0) * attributes.width, attributes.width - 1.0));
        const int local_y = static_cast<int>(
            std::min(std::clamp(event.y, 0.0, 1.0) * attributes.height, attributes.height - 1.0));
        int root_x = 0, root_y = 0;
        Window child = None;
        if (!XTranslateCoordinates(display_, window, root_, local_x, local_y, &root_x, &root_y,
                                   &child))
            return make_error("The selected window is no longer on screen.");
        if (auto checked = check_target(window, root_x, root_y, true); !checked)
            return checked;

        XTestFakeMotionEvent(display_, -1, root_x, root_y, CurrentTime);
        auto modifiers = press_modifiers(event.modifiers);
        if (event.kind == PointerEvent::Kind::down || event.kind == PointerEvent::Kind::up) {
            unsigned int button = event.button == 0 ? 1 : event.button == 1 ? 3 : 2;
            XTestFakeButtonEvent(display_, button, event.kind == PointerEvent::Kind::down,
                                 CurrentTime);
        } else if (event.kind == PointerEvent::Kind::wheel) {
            click_wheel(event.wheel_y, 5, 4);
            click_wheel(event.wheel_x, 7, 6);
        }
        release_modifiers(modifiers);
        XSync(display_, False);
        return ok();
    }

    Result<void> post_key(std::uint32_t id, const KeyEvent &event) override {
        std::lock_guard guard(lock_);
        const Window window = id;
        XWindowAttributes attributes{};
        if (!viewable(window, attributes))
            return make_error("The selected window is no longer on screen.");
        if (auto checked = check_target(window, 0, 0, false); !checked)
            return checked;

        if (event.down && !event.text.empty()) {
            auto modifiers = press_modifiers(event.modifiers & ~std::uint64_t{1});
            type_text(event.text);
            release_modifiers(modifiers);
            XSync(display_, False);
            return ok();
        }
        KeySym symbol = keysym_for_code(event.key_code);
        if (symbol == NoSymbol) {
            if (!event.down)
                return ok(); // the matching down typed text, or had no key either
            return make_error("That key has no counterpart on this display.");
        }
        KeyCode code = XKeysymToKeycode(display_, symbol);
        if (code == 0)
            return make_error("That key has no counterpart on this display.");
        auto modifiers = press_modifiers(event.modifiers);
        XTestFakeKeyEvent(display_, code, event.down, CurrentTime);
        release_modifiers(modifiers);
        XSync(display_, False);
        return ok();
    }

  private:
    // The window must hold the keyboard focus (itself or a window inside it) and, for pointer
    // events, be the window under the point: otherwise the event would reach another program.
    Result<void> check_target(Window window, int root_x, int root_y, bool check_point) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        if (focus == None || focus == PointerRoot || !is_inside(focus, window))
            return make_error(
                "The selected window does not have the keyboard focus; nothing was sent.");
        if (!check_point)
            return ok();
        Window current = root_;
        Window deepest = root_;
        while (current != None) {
            int x = 0, y = 0;
            Window child = None;
            if (!XTranslateCoordinates(display_, root_, current, root_x, root_y, &x, &y, &child))
                break;
            deepest = current;
            current = child;
        }
        if (!is_inside(deepest, window))
            return make_error(
                "The selected window is not the one under that point; nothing was sent.");
        return ok();
    }

    // Whether `inner` is `outer` or lies inside it.
    bool is_inside(Window inner, Window outer) {
        Window current = inner;
        while (current != None && current != root_) {
            if (current == outer)
                return true;
            Window root_return = None, parent = None;
            Window *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display_, current, &root_return, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            current = parent;
        }
        return false;
    }

    // Bit 0 Shift, bit 1 Control, bit 2 Alt, bit 3 Super; pressed before the event and released
    // after it, so nothing stays held between calls.
    std::vector<KeyCode> press_modifiers(std::uint64_t bits) {
        static constexpr KeySym kModifierKeys[] = {XK_Shift_L, XK_Control_L, XK_Alt_L, XK_Super_L};
        std::vector<KeyCode> pressed;
        for (int bit = 0; bit < 4; ++bit) {
            if ((bits & (std::uint64_t{1} << bit)) == 0)
                continue;
            KeyCode code = XKeysymToKeycode(display_, kModifierKeys[bit]);
            if (code == 0)
                continue;
            XTestFakeKeyEvent(display_, code, True, CurrentTime);
            pressed.push_back(code);
        }
        return pressed;
    }
    void release_modifiers(const std::vector<KeyCode> &pressed) {
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
            XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    }

    // One wheel click for every 40 pixels, at least one for any movement, at most 50 a call.
    void click_wheel(std::int32_t pixels, unsigned int positive_button,
                     unsigned int negative_button) {
        if (pixels == 0)
            return;
        const double magnitude = std::abs(static_cast<double>(pixels));
        const int clicks = std::clamp(static_cast<int>(std::lround(magnitude / 40.0)), 1, 50);
        const unsigned int button = pixels > 0 ? positive_button : negative_button;
        for (int i = 0; i < clicks; ++i) {
            XTestFakeButtonEvent(display_, button, True, CurrentTime);
            XTestFakeButtonEvent(display_, button, False, CurrentTime);
        }
    }

    // Every character as its own key press. A character no key produces is put on a spare key
    // code.
    void type_text(const std::string &text) {
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(display_, &min_code, &max_code);
        for (std::size_t at = 0; at < text.size();) {
            auto step = utf8::decode(text, at);
            at += step.length;
            if (!step.valid)
                continue;
            const char32_t cp = step.code_point;
            KeySym symbol = cp == '\n'   ? XK_Return
                            : cp == '\t' ? XK_Tab
                            : (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF)
                                ? KeySym(cp)
                                : KeySym(0x1000000 + cp);
            KeyCode code = XKeysymToKeycode(display_, symbol);
            bool shifted = false;
            if (code != 0) {
                shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != symbol &&
                          XkbKeycodeToKeysym(display_, code, 0, 1) == symbol;
            } else {
                code = borrowed_keycode(symbol, min_code, max_code);
                if (code == 0)
                    continue;
            }
            KeyCode shift = shifted ? XKeysymToKeycode(display_, XK_Shift_L) : 0;
            if (shift)
                XTestFakeKeyEvent(display_, shift, True, CurrentTime);
            XTestFakeKeyEvent(display_, code, True, CurrentTime);
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
            if (shift)
                XTestFakeKeyEvent(display_, shift, False, CurrentTime);
            XSync(display_, False);
        }
    }

    // A key code without symbols, given the character for as long as the receiving program may
    // still look the press up; the least recently given one is taken back when none is free.
    KeyCode borrowed_keycode(KeySym symbol, int min_code, int max_code) {
        KeyCode code = spare_keycode(min_code, max_code);
        if (code == 0 && !borrowed_.empty()) {
            code = borrowed_.front();
            borrowed_.erase(borrowed_.begin());
        }
        if (code == 0)
            return 0;
        KeySym pair[2] = {symbol, symbol};
        XChangeKeyboardMapping(display_, code, 2, pair, 1);
        XSync(display_, False);
        borrowed_.push_back(code);
        return code;
    }

    KeyCode spare_keycode(int min_code, int max_code) {
        int per_code = 0;
        KeySym *map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                          max_code - min_code + 1, &per_code);
        if (map == nullptr)
            return 0;
        KeyCode found = 0;
        for (int code = max_code; code >= min_code && found == 0; --code) {
            bool empty = true;
            for (int i = 0; i < per_code; ++i)
                if (map[(code - min_code) * per_code + i] != NoSymbol)
                    empty = false;
            if (empty)
                found = static_cast<KeyCode>(code);
        }
        XFree(map);
        return found;
    }

    static int shift_of(unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1ul) == 0) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    }
    static std::uint8_t channel(unsigned long pixel, unsigned long mask, int shift) {
        unsigned long value = (pixel & mask) >> shift;
        unsigned long top = mask >> shift;
        if (top == 0)
            return 0;
        return static_cast<std::uint8_t>(top == 255 ? value : value * 255 / top);
    }

    std::vector<Window> managed_windows() {
        std::vector<Window> windows;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display_, root_, net_client_list_stacking_, 0, 1 << 16, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (type == XA_WINDOW && format == 32) {
                auto *ids = reinterpret_cast<unsigned long *>(data);
                windows.assign(ids, ids + count);
            }
            XFree(data);
        }
        return windows;
    }

    std::vector<Window> root_children() {
        std::vector<Window> windows;
        Window root_return = None, parent = None;
        Window *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, root_, &root_return, &parent, &children, &count)) {
            windows.assign(children, children + count);
            if (children)
                XFree(children);
        }
        return windows;
    }

    Window top_level(Window window) {
        Window current = window;
        while (true) {
            Window root_return = None, parent = None;
            Window *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display_, current, &root_return, &parent, &children, &count))
                return None;
            if (children)
                XFree(children);
            if (parent == root_ || parent == None)
                return current;
            current = parent;
        }
    }

    std::int32_t window_pid(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        std::int32_t pid = 0;
        if (XGetWindowProperty(display_, window, net_wm_pid_, 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (type == XA_CARDINAL && format == 32 && count == 1) {
                unsigned long value = *reinterpret_cast<unsigned long *>(data);
                if (value <= 0x7FFFFFFFul)
                    pid = static_cast<std::int32_t>(value);
            }
            XFree(data);
        }
        return pid;
    }

    std::string title_of(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        std::string title;
        if (XGetWindowProperty(display_, window, net_wm_name_, 0, 4096, False, utf8_string_, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (type == utf8_string_ && format == 8)
                title.assign(reinterpret_cast<char *>(data), count);
            XFree(data);
        }
        if (!title.empty())
            return title;
        char *name = nullptr;
        if (XFetchName(display_, window, &name) && name) {
            title = name;
            XFree(name);
        }
        return title;
    }

    std::string class_name(Window window) {
        XClassHint hint{};
        std::string name;
        if (XGetClassHint(display_, window, &hint)) {
            if (hint.res_class)
                name = hint.res_class;
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
        }
        return name;
    }

    std::mutex lock_;
    Display *display_;
    Window root_ = None;
    Atom net_client_list_stacking_ = None;
    Atom net_wm_pid_ = None;
    Atom net_wm_name_ = None;
    Atom utf8_string_ = None;
    std::set<Window> redirected_;
    std::vector<KeyCode> borrowed_;
};

} // namespace

Result<std::shared_ptr<WindowSystem>> open_x11_window_system(const char *display_name) {
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    Display *display = XOpenDisplay(display_name);
    if (display == nullptr)
        return make_error("No X display is reachable (DISPLAY is unset or refuses the "
                          "connection); a Wayland session without X cannot share windows.");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XCompositeQueryExtension(display, &event_base, &error_base)) {
        XCloseDisplay(display);
        return make_error(
            "The X display has no Composite extension, so windows cannot be captured.");
    }
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return make_error(
            "The X display has no XTest extension, so input cannot be sent to windows.");
    }
    {
        std::lock_guard guard(handler_lock);
        our_displays.insert(display);
        if (!handler_installed) {
            previous_handler = XSetErrorHandler(note_error);
            handler_installed = true;
        }
    }
    return std::shared_ptr<WindowSystem>(std::make_shared<X11WindowSystem>(display));
}

Result<std::shared_ptr<WindowSystem>> x11_window_system() {
    static std::mutex opening;
    static std::shared_ptr<WindowSystem> shared;
    std::lock_guard guard(opening);
    if (shared)
        return shared;
    auto opened = open_x11_window_system(nullptr);
    if (opened)
        shared = *opened;
    return opened;
}

} // namespace pendra::platform
