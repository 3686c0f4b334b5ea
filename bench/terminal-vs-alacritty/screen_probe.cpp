// Watches the X screen for the benchmark that sets pendra beside alacritty. Every terminal in
// that run shows its prompt on a block of pure magenta (the shell's prompt asks for it), so
// "the prompt is drawn" is the same test for every program: a magenta pixel on the screen.
//
//   screen_probe launch TIMEOUT_MS -- COMMAND ARGS...   starts COMMAND; prints "<pid> <ms>",
//                                                      the ms until a prompt is drawn
//   screen_probe wait TIMEOUT_MS                        ms until a prompt is drawn
//   screen_probe keys SAMPLES                           XTest presses of "a", each followed by a
//                                                      BackSpace; prints the ms from each "a"
//                                                      until the cells right of the prompt change
//   screen_probe interrupt TIMEOUT_MS                   XTest Ctrl+C; ms until a prompt is drawn
//   screen_probe type TEXT                              types TEXT through XTest, then Return
//
// Times are milliseconds of the monotonic clock, polled as fast as the X server answers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Box {
    int left = 0;
    int top = 0;
    int right = -1;  // inclusive
    int bottom = -1;
};

bool magenta(unsigned long pixel) {
    const unsigned r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return r > 235 && b > 235 && g < 20;
}

/** The box of the lowest band of magenta on the screen, if any is shown. */
std::optional<Box> find_prompt(Display* display) {
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    std::optional<Box> found;
    int lowest = -1;
    for (int y = attributes.height - 1; y >= 0 && lowest < 0; --y)
        for (int x = 0; x < attributes.width; ++x)
            if (magenta(XGetPixel(image, x, y))) {
                lowest = y;
                break;
            }
    if (lowest >= 0) {
        Box box{attributes.width, lowest, -1, lowest};
        for (int y = lowest; y >= 0; --y) {
            bool any = false;
            for (int x = 0; x < attributes.width; ++x)
                if (magenta(XGetPixel(image, x, y))) {
                    any = true;
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                }
            if (!any) break;
            box.top = y;
        }
        found = box;
    }
    XDestroyImage(image);
    return found;
}

std::optional<double> wait_for_prompt(Display* display, Clock::time_point start, double timeout_ms) {
    while (ms_since(start) < timeout_ms) {
        if (find_prompt(display)) return ms_since(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

std::vector<unsigned char> grab(Display* display, const Box& box) {
    Window root = DefaultRootWindow(display);
    const int w = box.right - box.left + 1, h = box.bottom - box.top + 1;
    XImage* image = XGetImage(display, root, box.left, box.top, w, h, AllPlanes, ZPixmap);
    std::vector<unsigned char> out;
    if (!image) return out;
    out.assign(image->data, image->data + static_cast<std::size_t>(image->bytes_per_line) * h);
    XDestroyImage(image);
    return out;
}

void tap(Display* display, KeySym symbol, bool control = false) {
    const KeyCode key = XKeysymToKeycode(display, symbol);
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    if (control) XTestFakeKeyEvent(display, ctrl, True, 0);
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 0);
    if (control) XTestFakeKeyEvent(display, ctrl, False, 0);
    XFlush(display);
}

/** Puts the pointer on the prompt, so the window under it has the keyboard without a manager. */
void point_at(Display* display, const Box& box) {
    XTestFakeMotionEvent(display, -1, (box.left + box.right) / 2, (box.top + box.bottom) / 2, 0);
    XSync(display, False);
}

/** Types printable ASCII (letters, digits, space and . / - _ =) and then Return. */
bool type_line(Display* display, const std::string& text) {
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (char c : text) {
        KeySym symbol = NoSymbol;
        bool shifted = false;
        if (c >= 'a' && c <= 'z') symbol = XK_a + (c - 'a');
        else if (c >= 'A' && c <= 'Z') symbol = XK_a + (c - 'A'), shifted = true;
        else if (c >= '0' && c <= '9') symbol = XK_0 + (c - '0');
        else if (c == ' ') symbol = XK_space;
        else if (c == '.') symbol = XK_period;
        else if (c == '/') symbol = XK_slash;
        else if (c == '-') symbol = XK_minus;
        else if (c == '=') symbol = XK_equal;
        else if (c == '_') symbol = XK_minus, shifted = true;
        else return false;
        if (shifted) XTestFakeKeyEvent(display, shift, True, 0);
        tap(display, symbol);
        if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    tap(display, XK_Return);
    XSync(display, False);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: screen_probe launch TIMEOUT_MS -- COMMAND ARGS... | wait TIMEOUT_MS | keys SAMPLES | "
                 "interrupt TIMEOUT_MS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    const double number = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "screen_probe: cannot open the display\n");
        return 1;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "screen_probe: the display has no XTest\n");
        return 1;
    }
    if (mode == "launch") {
        if (argc < 5 || std::strcmp(argv[3], "--") != 0) return usage();
        const auto start = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            // The program's output must not hold the caller's pipe open after the probe is done.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            execvp(argv[4], argv + 4);
            std::perror("screen_probe: exec");
            _exit(127);
        }
        const auto shown = wait_for_prompt(display, start, number);
        std::printf("%d %s\n", static_cast<int>(child), shown ? std::to_string(*shown).c_str() : "timeout");
        return shown ? 0 : 1;
    }
    if (mode == "wait") {
        const auto shown = wait_for_prompt(display, Clock::now(), number);
        if (!shown) return std::puts("timeout"), 1;
        std::printf("%.1f\n", *shown);
        return 0;
    }
    if (mode == "type") {
        if (const auto prompt = find_prompt(display)) point_at(display, *prompt);
        if (!type_line(display, argv[2])) {
            std::fprintf(stderr, "screen_probe: cannot type %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (mode == "interrupt") {
        // The pointer goes over the window: the terminal fills the screen's top-left.
        XTestFakeMotionEvent(display, -1, 200, 200, 0);
        XSync(display, False);
        const auto start = Clock::now();
        tap(display, XK_c, true);
        const auto shown = wait_for_prompt(display, start, number);
        if (!shown) return std::puts("timeout"), 1;
        std::printf("%.1f\n", *shown);
        return 0;
    }
    if (mode == "keys") {
        const auto prompt = find_prompt(display);
        if (!prompt) {
            std::fprintf(stderr, "screen_probe: no prompt on the screen\n");
            return 1;
        }
        point_at(display, *prompt);
        // The cells right of the prompt block: where the typed letter appears (a field's text
        // appears inside its block, so the block is watched as well).
        const int height = prompt->bottom - prompt->top + 1;
        Box watched{prompt->left, prompt->top, prompt->right + 4 * height, prompt->bottom};
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < static_cast<int>(number); ++i) {
            const auto before = grab(display, watched);
            const auto start = Clock::now();
            tap(display, XK_a);
            double took = -1;
            while (ms_since(start) < 2000) {
                if (grab(display, watched) != before) {
                    took = ms_since(start);
                    break;
                }
            }
            std::printf("%.2f\n", took);
            std::fflush(stdout);
            tap(display, XK_BackSpace);
            const auto erased = Clock::now();
            while (ms_since(erased) < 2000 && grab(display, watched) != before) {
            }
            // A pause of uneven length, so presses do not fall into step with the frame clock.
            std::this_thread::sleep_for(std::chrono::milliseconds(60 + (i * 37) % 50));
        }
        return 0;
    }
    return usage();
}
