/*
 * Implements the headless shell. Every public call is appended to a call log under one mutex.
 * Windows live in a map keyed by label, with a separate vector keeping their creation order, and
 * posted tasks wait in a deque until run() or drain() pops them. run() creates the windows named
 * by the built context, calls the setup hook, reports ready, then runs tasks until exit() sets a
 * status. Closing a window asks, in order, whether a listening page decides, then the
 * close-request handler, and only then destroys it.
 */
#include "platform/headless/headless_shell.hpp"

#include <algorithm>

#include "config/context.hpp"
#include "platform/shell_routing.hpp"

namespace pendra::platform::headless {

void HeadlessShell::record(std::string call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> HeadlessShell::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

std::vector<HeadlessShell::Emitted> HeadlessShell::emitted() const {
    std::lock_guard guard(lock_);
    return emitted_;
}

void HeadlessShell::register_facility(std::shared_ptr<Facility> facility) {
    // The name is read before the pointer is moved into the map, since the moved-from pointer
    // would be empty.
    record("register_facility " + std::string(facility->name()));
    facilities_.emplace(std::string(facility->name()), std::move(facility));
}

void HeadlessShell::set_command_handler(CommandHandler handler) {
    record("set_command_handler");
    command_handler_ = std::move(handler);
}

void HeadlessShell::set_setup_hook(SetupHook hook) {
    record("set_setup_hook");
    setup_hook_ = std::move(hook);
}

void HeadlessShell::set_access_check(AccessCheck check) {
    record("set_access_check");
    access_check_ = std::move(check);
}

// Only stores the context; its windows are created later by run().
Result<void> HeadlessShell::build(std::shared_ptr<const config::Context> context) {
    record("build");
    context_ = std::move(context);
    return {};
}

int HeadlessShell::run(RunEventHandler handler) {
    record("run");
    run_handler_ = std::move(handler);
    // Without a prior build() there is no context, so no windows are created here.
    if (context_) {
        for (const auto& options : context_->windows) {
            auto made = create_window(options);
            if (!made) {
                // The first window that fails stops run: windows created before it remain, the
                // setup hook never runs, and 101 is returned with the text kept for fatal_error().
                fatal_ = "Failed to setup app: " + made.error();
                return 101;
            }
        }
    }
    // The hook runs after the configured windows exist, so it can address them by label.
    if (setup_hook_) {
        record("setup_hook");
        auto result = setup_hook_(*this);
        if (!result) {
            fatal_ = "Failed to setup app: error encountered during setup hook: " + result.error();
            return 101;
        }
    }
    if (run_handler_) run_handler_(*this, RunEvent::ready);
    // Unlike a real event loop this returns once the queue is empty; a task that posts more work
    // keeps it going. The task is popped under the lock but run outside it, so it can post work or
    // call locking methods without deadlocking the non-recursive mutex.
    while (!exit_status_) {
        std::function<void()> task;
        {
            std::lock_guard guard(lock_);
            if (posted_.empty()) break;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
    }
    // 0 when the queue emptied without exit() having been called.
    return exit_status_.value_or(0);
}

// Never runs the task directly, although on_main_thread() reports true; it waits for run() or
// drain().
Result<void> HeadlessShell::run_on_main_thread(std::function<void()> task) {
    std::lock_guard guard(lock_);
    posted_.push_back(std::move(task));
    return {};
}

// Same pop-then-run-unlocked pattern as run(), but it ignores any exit status and stops only when
// the queue is empty.
void HeadlessShell::drain() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard guard(lock_);
            if (posted_.empty()) return;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
    }
}

Result<void> HeadlessShell::create_window(const WindowOptions& options) {
    // record() takes lock_ itself, so it is called before the guard below.
    record("create_window " + options.label + " " + options.url);
    std::lock_guard guard(lock_);
    // A repeated label is refused and the first window stays unchanged.
    if (windows_.count(options.label)) return make_error("a window with label `" + options.label + "` already exists");
    // The new window takes its visibility from the options; both other flags start false.
    windows_[options.label] = WindowState{options.label, options.visible, false, false};
    window_order_.push_back(options.label);
    return {};
}

// Records the call even when the window is missing. fn runs while lock_ is held, so it must not
// call anything that takes the lock.
Result<void> HeadlessShell::with_window(std::string_view label, const char* what,
                                        const std::function<void(WindowState&)>& fn) {
    record(std::string(what) + " " + std::string(label));
    std::lock_guard guard(lock_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("window not found: " + std::string(label));
    fn(it->second);
    return {};
}

Result<void> HeadlessShell::show_window(std::string_view label) {
    return with_window(label, "show_window", [](WindowState& w) { w.visible = true; });
}
Result<void> HeadlessShell::hide_window(std::string_view label) {
    return with_window(label, "hide_window", [](WindowState& w) { w.visible = false; });
}
Result<void> HeadlessShell::unminimize_window(std::string_view label) {
    return with_window(label, "unminimize_window", [](WindowState& w) { w.minimized = false; });
}
// Focus is cleared on every window before the label is looked up. A missing label therefore fails
// but still leaves no window focused.
Result<void> HeadlessShell::focus_window(std::string_view label) {
    {
        std::lock_guard guard(lock_);
        for (auto& [name, window] : windows_) window.focused = false;
    }
    return with_window(label, "focus_window", [](WindowState& w) { w.focused = true; });
}

Result<void> HeadlessShell::close_window(std::string_view label) {
    // A listening page takes precedence over the close-request handler: it receives the
    // close-requested event and the window stays until something destroys it.
    if (page_decides_close(listeners_, label)) {
        record("close_window handed to the page " + std::string(label));
        emit(label, kCloseRequestedEvent, nullptr);
        return {};
    }
    // A refusal still returns success; only the window is kept.
    if (close_handler_ && !close_handler_(*this, label)) {
        record("close_window refused " + std::string(label));
        return {};
    }
    return destroy_window(label);
}

Result<void> HeadlessShell::destroy_window(std::string_view label) {
    record("destroy_window " + std::string(label));
    // Listeners are cleared before the lookup, so they are dropped even when the window is
    // missing.
    listeners_.clear(label);
    std::lock_guard guard(lock_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("window not found: " + std::string(label));
    windows_.erase(it);
    window_order_.erase(std::remove(window_order_.begin(), window_order_.end(), std::string(label)),
                        window_order_.end());
    return {};
}

std::vector<WindowState> HeadlessShell::windows() const {
    std::lock_guard guard(lock_);
    std::vector<WindowState> list;
    // at() relies on create_window and destroy_window keeping window_order_ and windows_ in step.
    for (const auto& label : window_order_) list.push_back(windows_.at(label));
    return list;
}

Result<void> HeadlessShell::set_app_menu(MenuModel menu, MenuHandler handler) {
    record("set_app_menu");
    // After fail_app_menu the previous menu and handler stay in place.
    if (menu_error_) return make_error(*menu_error_);
    menu_ = std::move(menu);
    menu_handler_ = std::move(handler);
    return {};
}

void HeadlessShell::set_key_monitor(KeyMonitor monitor) {
    record("set_key_monitor");
    key_monitor_ = std::move(monitor);
}

void HeadlessShell::set_activation_handler(ActivationHandler handler) {
    record("set_activation_handler");
    activation_handler_ = std::move(handler);
}

Result<bool> HeadlessShell::window_has_focus(std::string_view label) const {
    std::lock_guard guard(lock_);
    // An injected failure is checked first, so it wins even for a label with no window.
    if (std::find(failing_focus_.begin(), failing_focus_.end(), label) != failing_focus_.end()) {
        return make_error("focus query failed: " + std::string(label));
    }
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("window not found: " + std::string(label));
    return it->second.focused;
}

void HeadlessShell::click_menu(std::string_view id) {
    if (menu_handler_) menu_handler_(*this, id);
}

// False when no key monitor is set.
bool HeadlessShell::press_key(const KeyPress& key) { return key_monitor_ && key_monitor_(*this, key); }

void HeadlessShell::fail_focus_query(std::string_view label) {
    std::lock_guard guard(lock_);
    failing_focus_.emplace_back(label);
}

std::vector<std::string> HeadlessShell::window_labels() const {
    std::lock_guard guard(lock_);
    return window_order_;
}

std::optional<std::string> HeadlessShell::focused_window() const {
    std::lock_guard guard(lock_);
    // Walks the map in label order; focus_window leaves at most one window focused.
    for (const auto& [label, window] : windows_) {
        if (window.focused) return label;
    }
    return std::nullopt;
}

void HeadlessShell::set_close_request_handler(CloseRequestHandler handler) {
    record("set_close_request_handler");
    close_handler_ = std::move(handler);
}

void HeadlessShell::set_page_load_handler(PageLoadHandler handler) {
    record("set_page_load_handler");
    page_load_handler_ = std::move(handler);
}

// Every emit is kept in emitted_, even when no window exists. A window receives a delivery, in
// creation order, when the target is its label or kAllWindows and its listeners want the event.
void HeadlessShell::emit(std::string_view target, std::string_view event, const Json& payload) {
    std::lock_guard guard(lock_);
    emitted_.push_back({std::string(target), std::string(event), payload});
    for (const auto& label : window_order_) {
        if ((target == kAllWindows || target == label) && listeners_.wants(label, event)) {
            delivered_.push_back({label, std::string(event), payload});
        }
    }
}

std::vector<HeadlessShell::Emitted> HeadlessShell::delivered() const {
    std::lock_guard guard(lock_);
    return delivered_;
}

std::uint64_t HeadlessShell::listen(std::string_view label, std::string_view event) {
    return listeners_.add(label, event);
}

void HeadlessShell::unlisten(std::string_view label, std::string_view event, std::uint64_t id) {
    listeners_.remove(label, event, id);
}

Result<WindowInfo> HeadlessShell::window_info(std::string_view label) const {
    std::lock_guard guard(lock_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("window not found: " + std::string(label));
    WindowInfo info;
    info.label = it->second.label;
    // Title and bounds are fixed; only the flags come from the window state. A window never
    // toggled counts as not maximized.
    info.title = "pendra";
    info.inner = {0, 0, 800, 600};
    info.outer = {0, 0, 800, 600};
    info.visible = it->second.visible;
    info.focused = it->second.focused;
    info.minimized = it->second.minimized;
    auto maximized = maximized_.find(label);
    info.maximized = maximized != maximized_.end() && maximized->second;
    return info;
}

std::vector<MonitorInfo> HeadlessShell::monitors() const {
    // One fixed 1920x1080 monitor, so front() in the callers below always has an element.
    return {MonitorInfo{"headless", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1}};
}

std::optional<MonitorInfo> HeadlessShell::window_monitor(std::string_view label) const {
    std::lock_guard guard(lock_);
    if (windows_.find(label) == windows_.end()) return std::nullopt;
    // Every existing window reports the same single monitor.
    return monitors().front();
}

std::optional<MonitorInfo> HeadlessShell::primary_monitor() const { return monitors().front(); }

std::optional<std::pair<double, double>> HeadlessShell::cursor_position() const { return std::nullopt; }

Result<void> HeadlessShell::start_dragging(std::string_view label) {
    // Only checks that the window exists and records the call.
    return with_window(label, "start_dragging", [](WindowState&) {});
}

Result<void> HeadlessShell::toggle_maximize(std::string_view label) {
    // Runs under lock_ inside with_window. operator[] creates a false entry, so the first toggle
    // maximizes: false to true, then true to false.
    return with_window(label, "toggle_maximize", [this, label](WindowState&) {
        auto& maximized = maximized_[std::string(label)];
        maximized = !maximized;
    });
}

Result<void> HeadlessShell::open_external(std::string_view url) {
    record("open_external " + std::string(url));
    std::lock_guard guard(lock_);
    opened_.emplace_back(url);
    return {};
}

std::vector<std::string> HeadlessShell::opened() const {
    std::lock_guard guard(lock_);
    return opened_;
}

// Both run events are sent before the status is stored. A task calling exit() finishes, and run()
// stops before the next task.
void HeadlessShell::exit(int status) {
    record("exit " + std::to_string(status));
    if (run_handler_) {
        run_handler_(*this, RunEvent::exit_requested);
        run_handler_(*this, RunEvent::exit);
    }
    exit_status_ = status;
}

void HeadlessShell::invoke(ipc::Invocation& invocation) {
    // Whether the command goes to a facility or the command handler, and which access check it
    // passes, is decided by route_invocation.
    route_invocation(invocation, command_handler_, facilities_, access_check_);
}

} // namespace pendra::platform::headless
