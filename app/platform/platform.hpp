// The platform layer: everything pendra needs from the desktop, behind one interface.
// Backends: gtk/ (GTK 3 + WebKitGTK 4.1, the real application) and headless/ (records what
// it is asked to do, for unit tests). Nothing outside gtk/ includes a GTK header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/window_options.hpp"
#include "ipc/invocation.hpp"
#include "ipc/state_registry.hpp"

namespace pendra::config {
struct Context;
}

namespace pendra::platform {

using Json = nlohmann::ordered_json;

// Events the run-event handler sees.
enum class RunEvent { ready, exit_requested, exit, window_event, other };

// Target of an event: one window by label, or every window.
inline constexpr std::string_view kAllWindows = "*";

// A page that listens to this event decides its window's closes itself: a close request (the
// window manager's close button, or a page asking to close) is refused and this event sent to
// the page instead, which then destroys the window or asks its user first.
inline constexpr std::string_view kCloseRequestedEvent = "pendra://close-requested";

// The allow and deny lists of the permission scopes that granted a call; a facility checks
// the call's arguments against them (which program may run, which URL may be fetched).
struct ScopeLists {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

// A facility of the shell: a group of its own commands reached as "plugin:<name>|<command>".
// The shell checks the caller against the permission tables before handing a call over,
// together with the scopes that matched.
class Facility {
  public:
    virtual ~Facility() = default;
    virtual std::string_view name() const = 0;
    // Returns false when the facility has no such command.
    virtual bool handle(std::string_view command, ipc::Invocation& invocation, const ScopeLists& scopes) = 0;
};

// The one settings window. Every other window is a main window: it shows the workspace shell
// and the application menu, and the application ends when the last of them closes.
inline constexpr std::string_view kSettingsWindowLabel = "settings-window";

// The application menu as data; each backend draws it its own way.
enum class StandardItem { about, services, hide, hide_others, show_all, undo, redo, cut, copy, paste, select_all,
                          fullscreen, minimize, zoom };

struct MenuItem {
    enum class Kind { action, standard, separator };
    Kind kind = Kind::action;
    std::string id;          // action items: the action id a click delivers
    std::string title;       // action items, and About
    std::string accelerator; // the key text shown beside the title ("Cmd+Shift+T"); never bound to a key
    StandardItem standard = StandardItem::about;
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

using MenuModel = std::vector<Submenu>;

// A key press as the key monitor sees it: the key symbol (X keysym values) and the modifiers.
struct KeyPress {
    std::uint32_t keyval = 0;
    bool shift = false, control = false, alt = false, super = false, caps_lock = false;
};
inline constexpr std::uint32_t kKeyTab = 0xff09;
inline constexpr std::uint32_t kKeyLeftTab = 0xfe20; // Tab with Shift held
inline constexpr std::uint32_t kKeyPadTab = 0xff89;

struct WindowState {
    std::string label;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// What the window getters answer. Positions and sizes are in physical pixels (logical
// pixels times scale_factor), positions from the top-left corner of the desktop.
struct WindowInfo {
    std::string label;
    std::string title;
    Rect inner;  // the page's area
    Rect outer;  // the whole window with its frame
    double scale_factor = 1;
    bool visible = false, focused = false, minimized = false, maximized = false, fullscreen = false;
    bool decorated = true, resizable = true, closable = true, enabled = true, always_on_top = false;
    bool dark_theme = false;
};

struct MonitorInfo {
    std::string name;
    Rect area;      // physical pixels
    Rect work_area; // without panels and docks
    double scale_factor = 1;
};

// The desktop outside the application: its notification service, its settings, the user's code
// editor and the default handler of addresses. Each call waits until the program it started
// has answered (or has kept running long enough to count as open) and may be made from any
// thread.
class Desktop {
  public:
    virtual ~Desktop() = default;
    // Shows a notification; the body is plain text, shown as typed (markup in it is not read).
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
    virtual Result<void> open_notification_settings() = 0;
    // Opens an existing file or folder in the first code editor that takes it, else with the
    // system's opener; gives the name of the program that opened it.
    virtual Result<std::string> open_in_editor(const std::string& path) = 0;
    // Opens an address the caller has already checked with the system's default handler.
    virtual Result<void> open_url(const std::string& url) = 0;
};

class Shell {
  public:
    using CommandHandler = std::function<bool(ipc::Invocation&)>;
    // Decides whether a window may call a shell command ("plugin:<facility>|<command>"): the
    // scopes that matched, or the refusal text. local_page: the call comes from one of the
    // application's own pages.
    using AccessCheck = std::function<Result<ScopeLists>(std::string_view key, std::string_view window_label,
                                                         std::string_view webview_label, bool local_page)>;
    using SetupHook = std::function<Result<void>(Shell&)>;
    using RunEventHandler = std::function<void(Shell&, RunEvent)>;
    using CloseRequestHandler = std::function<bool(Shell&, std::string_view label)>;
    // A window's page started or finished loading.
    enum class PageLoad { started, finished };
    using PageLoadHandler = std::function<void(Shell&, std::string_view label, PageLoad event, std::string_view url)>;

    virtual ~Shell() = default;

    // Start-up, in the order run_app calls them.
    virtual void register_facility(std::shared_ptr<Facility> facility) = 0;
    virtual ipc::StateRegistry& states() = 0;
    virtual void set_command_handler(CommandHandler handler) = 0;
    virtual void set_setup_hook(SetupHook hook) = 0;
    // Without a check every shell command is refused.
    virtual void set_access_check(AccessCheck check) = 0;
    // Takes over the context; creates the event loop but no window.
    virtual Result<void> build(std::shared_ptr<const config::Context> context) = 0;
    // Serves the event loop; on ready creates the configured windows, then runs the setup
    // hook. Returns the exit status when the loop ends.
    virtual int run(RunEventHandler handler) = 0;

    // Threads: work posted here runs on the main thread in the order posted.
    virtual Result<void> run_on_main_thread(std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;

    // Windows, by label.
    virtual Result<void> create_window(const WindowOptions& options) = 0;
    virtual Result<void> show_window(std::string_view label) = 0;
    virtual Result<void> hide_window(std::string_view label) = 0;
    virtual Result<void> unminimize_window(std::string_view label) = 0;
    virtual Result<void> focus_window(std::string_view label) = 0;
    // Asks the window to close; the close-request handler may refuse.
    virtual Result<void> close_window(std::string_view label) = 0;
    virtual Result<void> destroy_window(std::string_view label) = 0;
    virtual std::vector<WindowState> windows() const = 0;
    virtual std::optional<std::string> focused_window() const = 0;
    // The labels of every window, from any thread: a copy the main thread keeps up to date, so
    // a caller never waits for the main thread (the watchdog must not).
    virtual std::vector<std::string> window_labels() const = 0;
    virtual void set_close_request_handler(CloseRequestHandler handler) = 0;
    virtual void set_page_load_handler(PageLoadHandler handler) = 0;
    // The getters' answers for one window; fails for an unknown label.
    virtual Result<WindowInfo> window_info(std::string_view label) const = 0;
    virtual std::vector<MonitorInfo> monitors() const = 0;
    // The monitor that shows most of the window, or none when the window is off every monitor.
    virtual std::optional<MonitorInfo> window_monitor(std::string_view label) const = 0;
    virtual std::optional<MonitorInfo> primary_monitor() const = 0;
    // The pointer's position on the desktop in physical pixels.
    virtual std::optional<std::pair<double, double>> cursor_position() const = 0;
    // Moves the window with the pointer while the primary button is held, as a drag on its
    // title bar would.
    virtual Result<void> start_dragging(std::string_view label) = 0;
    virtual Result<void> toggle_maximize(std::string_view label) = 0;
    // Opens a URL with the desktop's default handler for it, outside the application.
    virtual Result<void> open_external(std::string_view url) = 0;
    // Notifications and the openers of editors and addresses.
    virtual Desktop& desktop() = 0;
    // The version of the webview engine the shell runs on.
    virtual std::string engine_version() const = 0;

    // The application menu: drawn in every main window (also those made later); a click on an
    // action item calls the handler with its id on the main thread. Set once, by the setup.
    using MenuHandler = std::function<void(Shell&, std::string_view id)>;
    virtual Result<void> set_app_menu(MenuModel menu, MenuHandler handler) = 0;
    // Sees every key press of every window before any window does; true swallows the press.
    using KeyMonitor = std::function<bool(Shell&, const KeyPress&)>;
    virtual void set_key_monitor(KeyMonitor monitor) = 0;
    // Called when the application becomes active (one of its windows gets the focus) or
    // inactive (none has it any more), on the main thread.
    using ActivationHandler = std::function<void(Shell&, bool active)>;
    virtual void set_activation_handler(ActivationHandler handler) = 0;
    // Whether the window has the keyboard focus; fails for an unknown label.
    virtual Result<bool> window_has_focus(std::string_view label) const = 0;

    // Events to one window or to all (kAllWindows), in the order sent per window. A page gets
    // only the events it listens to (listen below), so a window that may not listen gets none.
    virtual void emit(std::string_view target, std::string_view event, const Json& payload) = 0;
    // Registers the page in window `label` as a listener of `event`; returns the listener's
    // id. A page that loads anew starts without listeners.
    virtual std::uint64_t listen(std::string_view label, std::string_view event) = 0;
    virtual void unlisten(std::string_view label, std::string_view event, std::uint64_t id) = 0;

    // Ends the event loop; the process then exits with the status.
    virtual void exit(int status) = 0;
};

// Secure keyboard entry. X11 has no system-wide equivalent, so the Linux backend records what
// it would switch and answers from that record.
class SecureInput {
  public:
    virtual ~SecureInput() = default;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual bool is_enabled() const = 0;
};

} // namespace pendra::platform
