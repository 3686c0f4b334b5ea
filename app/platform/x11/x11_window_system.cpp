// The window system on X11. One display connection, opened on first use and kept, serves every
// call under one lock: Xlib connections are not safe to share between threads otherwise, and a
// window redirected through Composite stays redirected only while the connection that asked for
// it lives.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/window_system.hpp"

namespace pendra::platform {
namespace {

// Xlib reports protocol errors through one process-wide handler, which GTK also installs. Ours
// notes errors on our own connection and hands every other one to the handler it replaced.
std::mutex handler_lock;
std::set<Display*> our_displays;
// Read and reset only under the lock of the window system whose call caused the error.
thread_local int last_error_code = 0;
XErrorHandler previous_handler = nullptr;
bool handler_installed = false;

int note_error(Display* display, XErrorEvent* event) {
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
    if (pid <= 0) return {};
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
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
    explicit X11WindowSystem(Display* display) : display_(display) {
        root_ = DefaultRootWindow(display_);
        net_client_list_stacking_ = XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False);
        net_wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
        net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
        utf8_string_ = XInternAtom(display_, "UTF8_STRING", False);
    }

    Result<std::vector<ScreenWindow>> list_windows() override {
        std::lock_guard guard(lock_);
        std::vector<Window> windows = managed_windows();
        if (windows.empty()) windows = root_children();
        std::vector<ScreenWindow> listed;
        // Both sources give the stacking order bottom to top; callers want front to back.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display_, *it, &attributes)) continue;
            if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
            if (*it > 0xFFFFFFFFul) continue;
            ScreenWindow window;
            window.id = static_cast<std::uint32_t>(*it);
            window.owner_pid = window_pid(*it);
            window.owner = program_name(window.owner_pid);
            if (window.owner.empty()) window.owner = class_name(*it);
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
        XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        XSync(display_, False);
        if (image == nullptr || last_error_code != 0) {
            if (image) XDestroyImage(image);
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

    Result<void> post_pointer(std::uint32_t, const PointerEvent&) override {
        return make_error("Pointer input is not available on this display yet.");
    }
    Result<void> post_key(std::uint32_t, const KeyEvent&) override {
        return make_error("Keyboard input is not available on this display yet.");
    }

  private:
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
        if (top == 0) return 0;
        return static_cast<std::uint8_t>(top == 255 ? value : value * 255 / top);
    }

    std::vector<Window> managed_windows() {
        std::vector<Window> windows;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, root_, net_client_list_stacking_, 0, 1 << 16, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (type == XA_WINDOW && format == 32) {
                auto* ids = reinterpret_cast<unsigned long*>(data);
                windows.assign(ids, ids + count);
            }
            XFree(data);
        }
        return windows;
    }

    std::vector<Window> root_children() {
        std::vector<Window> windows;
        Window root_return = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, root_, &root_return, &parent, &children, &count)) {
            windows.assign(children, children + count);
            if (children) XFree(children);
        }
        return windows;
    }

    Window top_level(Window window) {
        Window current = window;
        while (true) {
            Window root_return = None, parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display_, current, &root_return, &parent, &children, &count))
                return None;
            if (children) XFree(children);
            if (parent == root_ || parent == None) return current;
            current = parent;
        }
    }

    std::int32_t window_pid(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::int32_t pid = 0;
        if (XGetWindowProperty(display_, window, net_wm_pid_, 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (type == XA_CARDINAL && format == 32 && count == 1) {
                unsigned long value = *reinterpret_cast<unsigned long*>(data);
                if (value <= 0x7FFFFFFFul) pid = static_cast<std::int32_t>(value);
            }
            XFree(data);
        }
        return pid;
    }

    std::string title_of(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display_, window, net_wm_name_, 0, 4096, False, utf8_string_,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (type == utf8_string_ && format == 8)
                title.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        if (!title.empty()) return title;
        char* name = nullptr;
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
            if (hint.res_class) name = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        return name;
    }

    std::mutex lock_;
    Display* display_;
    Window root_ = None;
    Atom net_client_list_stacking_ = None;
    Atom net_wm_pid_ = None;
    Atom net_wm_name_ = None;
    Atom utf8_string_ = None;
    std::set<Window> redirected_;
};

} // namespace

Result<std::shared_ptr<WindowSystem>> open_x11_window_system(const char* display_name) {
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    Display* display = XOpenDisplay(display_name);
    if (display == nullptr)
        return make_error("No X display is reachable (DISPLAY is unset or refuses the "
                          "connection); a Wayland session without X cannot share windows.");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XCompositeQueryExtension(display, &event_base, &error_base)) {
        XCloseDisplay(display);
        return make_error("The X display has no Composite extension, so windows cannot be captured.");
    }
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return make_error("The X display has no XTest extension, so input cannot be sent to windows.");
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
    if (shared) return shared;
    auto opened = open_x11_window_system(nullptr);
    if (opened) shared = *opened;
    return opened;
}

} // namespace pendra::platform
