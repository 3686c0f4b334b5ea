// Watches the X screen for the benchmark that sets pendra beside alacritty. Every terminal in
// that run shows its prompt on a block of pure magenta (the shell's prompt asks for it), so
// "the prompt is drawn" is the same test for every program: a magenta pixel on the screen.
//
//   screen_probe launch TIMEOUT_MS -- COMMAND ARGS...   starts COMMAND; prints "<pid> <ms>",
//                                                      the ms until a prompt is drawn
//   screen_probe launch TIMEOUT_MS --watch SECONDS -- COMMAND ARGS...
//                                                      the same, and watches the main threads
//                                                      of COMMAND and of its web processes until
//                                                      SECONDS after the prompt; prints also the
//                                                      longest busy stretch of each (see below)
//   screen_probe wait TIMEOUT_MS                        ms until a prompt is drawn
//   screen_probe keys SAMPLES [epoch]                   XTest presses of "a", each followed by a
//                                                      BackSpace; prints the ms from each "a"
//                                                      until the cells right of the prompt change
//                                                      (with "epoch", also the wall-clock ms of
//                                                      the press, to line up with other clocks)
//   screen_probe interrupt TIMEOUT_MS                   XTest Ctrl+C; ms until a prompt is drawn
//   screen_probe type TEXT                              types TEXT through XTest, then Return
//
// Times are milliseconds of the monotonic clock, polled as fast as the X server answers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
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

// Pure magenta, or magenta darkened by a translucent layer over it (pendra's first start shows
// its welcome guide over the terminal, dimming the prompt under it).
bool magenta(unsigned long pixel) {
    const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return r > 110 && b > 110 && std::abs(r - b) < 24 && g * 8 < r;
}

/**
 * The box of the lowest band of magenta on the screen, if any is shown; only the top-left
 * `area` pixels square are looked at when it is given.
 */
std::optional<Box> find_prompt(Display* display, int area = 0) {
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    if (area > 0) {
        attributes.width = std::min(attributes.width, area);
        attributes.height = std::min(attributes.height, area);
    }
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

// Each look copies pixels out of the X server, which also draws the program being watched
// and serves one client at a time. A starting program's first prompt is at the top left of
// the screen (no window manager places windows), so only that corner is copied, and the looks
// leave the server at least as long free as they take.
constexpr int kStartArea = 480;

std::optional<double> wait_for_prompt(Display* display, Clock::time_point start, double timeout_ms,
                                      int area = 0) {
    while (ms_since(start) < timeout_ms) {
        const auto look = Clock::now();
        if (find_prompt(display, area)) return ms_since(start);
        const double took = ms_since(look);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(std::max(2.0, took) * 1000)));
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

// A main thread's longest busy stretch, seen from outside the process: the thread counts as
// busy from one sample (every millisecond) to the next when it was running or waiting for a
// processor at both and never went to sleep in between (its voluntary context switches did
// not move). An event loop sleeps whenever it has nothing to do, so a stretch is one task or
// several back to back; a task that waits on a lock or another thread splits in two, so the
// figure is a lower bound of the longest task. Samples are read from /proc/PID/task/PID.
struct ThreadWatch {
    double busy_since = -1;  // ms of the first busy sample of the current stretch
    double last_seen = -1;
    long switches = -1;
    double longest = 0;
    double longest_end = 0;
};

std::optional<std::pair<char, long>> thread_sample(int pid) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    std::ifstream stat(base + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    const char state = line[close + 2];
    std::ifstream status(base + "/status");
    long voluntary = -1;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) voluntary = std::atol(line.c_str() + 24);
    if (voluntary < 0) return std::nullopt;
    return std::make_pair(state, voluntary);
}

void observe(ThreadWatch& watch, double now, char state, long switches) {
    const bool busy = (state == 'R') && switches == watch.switches;
    if (busy) {
        if (watch.busy_since < 0) watch.busy_since = watch.last_seen;
        const double length = now - watch.busy_since;
        if (length > watch.longest) watch.longest = length, watch.longest_end = now;
    } else {
        watch.busy_since = -1;
    }
    watch.switches = switches;
    watch.last_seen = now;
}

/** The processes below `root` whose name starts with `prefix`. */
std::vector<int> descendants_named(int root, const std::string& prefix) {
    std::map<int, std::vector<int>> children;
    std::map<int, std::string> names;
    if (auto* dir = opendir("/proc")) {
        while (auto* entry = readdir(dir)) {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            names[pid] = line.substr(open + 1, close - open - 1);
            std::istringstream rest(line.substr(close + 2));
            std::string state;
            int parent = 0;
            rest >> state >> parent;
            children[parent].push_back(pid);
        }
        closedir(dir);
    }
    std::vector<int> found, stack{root};
    while (!stack.empty()) {
        const int pid = stack.back();
        stack.pop_back();
        if (names[pid].rfind(prefix, 0) == 0) found.push_back(pid);
        for (int child : children[pid]) stack.push_back(child);
    }
    return found;
}

struct StretchReport {
    double native = 0;
    double page = 0;
    double page_at = 0;
};

/** Watches the main threads of `child` and its web processes until `*until` (ms) has passed. */
StretchReport watch_main_threads(int child, Clock::time_point start, const std::atomic<double>* until) {
    ThreadWatch native;
    std::map<int, ThreadWatch> pages;
    double next_scan = 0;
    while (ms_since(start) < until->load()) {
        const double now = ms_since(start);
        if (now >= next_scan) {
            for (int pid : descendants_named(child, "WebKitWebProces")) pages.try_emplace(pid);
            next_scan = now + 20;
        }
        if (auto sample = thread_sample(child)) observe(native, now, sample->first, sample->second);
        for (auto& [pid, watch] : pages)
            if (auto sample = thread_sample(pid)) observe(watch, now, sample->first, sample->second);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    StretchReport report{native.longest, 0, 0};
    for (const auto& [pid, watch] : pages)
        if (watch.longest > report.page) report.page = watch.longest, report.page_at = watch.longest_end;
    return report;
}

int usage() {
    std::fprintf(stderr,
                 "usage: screen_probe launch TIMEOUT_MS [--watch SECONDS] -- COMMAND ARGS... | wait TIMEOUT_MS | keys SAMPLES | "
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
        double watch_seconds = -1;
        if (argc >= 5 && std::strcmp(argv[3], "--watch") == 0) {
            watch_seconds = std::atof(argv[4]);
            argv += 2;
            argc -= 2;
        }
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
        std::atomic<double> until{watch_seconds >= 0 ? number + watch_seconds * 1000 : 0};
        StretchReport stretches;
        std::thread watcher;
        if (watch_seconds >= 0)
            watcher = std::thread([&] { stretches = watch_main_threads(child, start, &until); });
        const auto shown = wait_for_prompt(display, start, number, kStartArea);
        if (watcher.joinable()) {
            until = (shown ? *shown : number) + watch_seconds * 1000;
            watcher.join();
        }
        std::printf("%d %s", static_cast<int>(child), shown ? std::to_string(*shown).c_str() : "timeout");
        if (watch_seconds >= 0)
            std::printf(" %.1f %.1f %.1f", stretches.page, stretches.page_at, stretches.native);
        std::printf("\n");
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
        const bool epoch = argc >= 4 && std::strcmp(argv[3], "epoch") == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < static_cast<int>(number); ++i) {
            const auto before = grab(display, watched);
            const auto wall = std::chrono::system_clock::now();
            const auto start = Clock::now();
            tap(display, XK_a);
            double took = -1;
            while (ms_since(start) < 2000) {
                if (grab(display, watched) != before) {
                    took = ms_since(start);
                    break;
                }
            }
            if (epoch)
                std::printf("%.2f %.3f\n", took,
                            std::chrono::duration<double, std::milli>(wall.time_since_epoch()).count());
            else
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
