// A shell without a desktop: it keeps windows as records, runs posted work when asked, and
// writes down every call in order, so start-up and commands can be tested without GTK.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event_listeners.hpp"
#include "platform/headless/recording_desktop.hpp"
#include "platform/platform.hpp"
#include "platform/shell_routing.hpp"

namespace pendra::platform::headless {

class HeadlessShell : public Shell {
  public:
    struct Emitted {
        std::string target, event;
        Json payload;
    };

    void register_facility(std::shared_ptr<Facility> facility) override;
    ipc::StateRegistry& states() override { return states_; }
    void set_command_handler(CommandHandler handler) override;
    void set_setup_hook(SetupHook hook) override;
    void set_access_check(AccessCheck check) override;
    Result<void> build(std::shared_ptr<const config::Context> context) override;
    // Creates the configured windows, runs the setup hook and reports ready; then runs posted
    // work until exit() is called or nothing is left. Returns the exit status.
    int run(RunEventHandler handler) override;

    Result<void> run_on_main_thread(std::function<void()> task) override;
    bool on_main_thread() const override { return true; }
    // Runs posted work now (tests call it where the event loop would).
    void drain();

    Result<void> create_window(const WindowOptions& options) override;
    Result<void> show_window(std::string_view label) override;
    Result<void> hide_window(std::string_view label) override;
    Result<void> unminimize_window(std::string_view label) override;
    Result<void> focus_window(std::string_view label) override;
    Result<void> close_window(std::string_view label) override;
    Result<void> destroy_window(std::string_view label) override;
    std::vector<WindowState> windows() const override;
    std::optional<std::string> focused_window() const override;
    std::vector<std::string> window_labels() const override;
    void set_close_request_handler(CloseRequestHandler handler) override;
    void set_page_load_handler(PageLoadHandler handler) override;
    // Reports a page load of a window as the webview would.
    void report_page_load(std::string_view label, PageLoad event, std::string_view url) {
        if (page_load_handler_) page_load_handler_(*this, label, event, url);
    }
    Result<WindowInfo> window_info(std::string_view label) const override;
    std::vector<MonitorInfo> monitors() const override;
    std::optional<MonitorInfo> window_monitor(std::string_view label) const override;
    std::optional<MonitorInfo> primary_monitor() const override;
    std::optional<std::pair<double, double>> cursor_position() const override;
    Result<void> start_dragging(std::string_view label) override;
    Result<void> toggle_maximize(std::string_view label) override;
    Result<void> open_external(std::string_view url) override;
    RecordingDesktop& desktop() override { return desktop_; }
    std::string engine_version() const override { return "headless"; }
    Result<void> set_app_menu(MenuModel menu, MenuHandler handler) override;
    void set_key_monitor(KeyMonitor monitor) override;
    Result<bool> window_has_focus(std::string_view label) const override;
    void set_activation_handler(ActivationHandler handler) override;
    // The application became active or inactive, as the desktop would report it.
    void report_activation(bool active) {
        if (activation_handler_) activation_handler_(*this, active);
    }
    const MenuModel& app_menu() const { return menu_; }
    // A click on the menu item with this id, as the desktop would report it.
    void click_menu(std::string_view id);
    // A key press as the desktop would report it; true when the key monitor swallowed it.
    bool press_key(const KeyPress& key);
    // set_app_menu fails from now on with this error (as a desktop without a menu would).
    void fail_app_menu(std::string error) { menu_error_ = std::move(error); }
    // The focus query of this window fails from now on (as a window being torn down may).
    void fail_focus_query(std::string_view label);
    // Records every event asked for; delivered() has those a listening page would get.
    void emit(std::string_view target, std::string_view event, const Json& payload) override;
    std::uint64_t listen(std::string_view label, std::string_view event) override;
    void unlisten(std::string_view label, std::string_view event, std::uint64_t id) override;
    void exit(int status) override;

    // Sends a command as a page in window `label` would.
    void invoke(ipc::Invocation& invocation);

    std::vector<std::string> calls() const;
    std::vector<Emitted> emitted() const;
    // Events as the pages got them: target is the receiving window's label.
    std::vector<Emitted> delivered() const;
    std::vector<std::string> opened() const;
    // The page in window `label` loads anew.
    void reload(std::string_view label) { listeners_.clear(label); }
    std::shared_ptr<const config::Context> context() const { return context_; }
    // Makes a setup or window failure visible to tests instead of aborting.
    std::optional<std::string> fatal_error() const { return fatal_; }

  private:
    void record(std::string call);
    Result<void> with_window(std::string_view label, const char* what, const std::function<void(WindowState&)>& fn);

    RecordingDesktop desktop_;
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    std::vector<Emitted> emitted_;
    std::vector<Emitted> delivered_;
    std::vector<std::string> opened_;
    EventListeners listeners_;
    std::map<std::string, bool, std::less<>> maximized_;
    std::deque<std::function<void()>> posted_;
    ipc::StateRegistry states_;
    FacilityMap facilities_;
    CommandHandler command_handler_;
    SetupHook setup_hook_;
    AccessCheck access_check_;
    CloseRequestHandler close_handler_;
    PageLoadHandler page_load_handler_;
    RunEventHandler run_handler_;
    std::shared_ptr<const config::Context> context_;
    std::map<std::string, WindowState, std::less<>> windows_;
    std::vector<std::string> window_order_;
    std::optional<int> exit_status_;
    std::optional<std::string> fatal_;
    MenuModel menu_;
    MenuHandler menu_handler_;
    KeyMonitor key_monitor_;
    ActivationHandler activation_handler_;
    std::vector<std::string> failing_focus_;
    std::optional<std::string> menu_error_;
};

} // namespace pendra::platform::headless
