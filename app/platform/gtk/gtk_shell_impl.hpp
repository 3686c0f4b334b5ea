// The GTK shell's own parts, shared by its files: gtk_shell.cpp (start-up and the event loop),
// gtk_windows.cpp (windows, pages and monitors), gtk_bridge.cpp (commands from the page and
// their answers, events), gtk_scheme.cpp (the pendra scheme: assets and channel streams) and
// gtk_automation.cpp (the WebDriver session). Only these files include it.
#pragma once

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/context.hpp"
#include "core/fatal.hpp"
#include "core/private_folders.hpp"
#include "ipc/page_resources.hpp"
#include "ipc/pipe_channel.hpp"
#include "page_bytes/page_bytes_id.hpp"
#include "platform/callback_guard.hpp"
#include "platform/event_listeners.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/shell_routing.hpp"

namespace pendra::platform::gtk::detail {

inline constexpr std::string_view kOrigin = "pendra://app/";
inline constexpr std::string_view kChannelPath = "/__pendra/channel/";

// Runs a task on the main loop at default priority (idle priority would let input and drawing
// starve replies).
void post_to_main(std::function<void()> task);

// The per-window token of the bridge: 16 random bytes as hexadecimal.
[[noreturn]] inline void fatal(const std::string &message) {
    pendra::fatal::fail(message);
}

class GtkShellImpl;

// The channels of one page whose bytes this side pushes into the page. The webview reads a
// scheme response in 8 KiB pieces and hands each to the web process in a shared-memory block
// of its own; under a flood those blocks, not the page, took most of the CPU. Here the main
// loop reads a channel's pipe in large pieces, a few hundred kilobytes at a time, and hands
// each to the page: as bytes in a message to pendra's web process extension, which gives the
// page's bridge a Uint8Array, when the page's process has the extension of this build; else as
// base64 text, the argument of one call of a fixed page function. The pipe, its frames and the
// page's acknowledgements (the flow control) are those of the scheme stream; only the last step
// differs.
class PushedChannels {
  public:
    PushedChannels() = default;
    PushedChannels(const PushedChannels &) = delete;
    PushedChannels &operator=(const PushedChannels &) = delete;
    ~PushedChannels() { stop_all(); }

    // Pushes what arrives on `fd` (a channel's read end, now owned here) into the page in
    // `view` until the pipe ends, then tells the page the channel has ended. With `as_bytes`
    // every piece and the end go through the web process extension, else all as script calls:
    // one way per channel, so its pieces cannot overtake each other.
    void start(WebKitWebView *view, std::uint64_t channel_id, int fd, bool as_bytes);
    // The page is gone: nothing more is pushed, and the pipes are closed (their senders then
    // fail, as they do when a page stops reading a scheme stream).
    void stop_all();

  private:
    struct Stream {
        PushedChannels *owner = nullptr;
        WebKitWebView *view = nullptr;
        std::uint64_t id = 0;
        int fd = -1;
        guint source = 0;
        bool as_bytes = false;
    };
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer data);
    static gboolean on_rested(gpointer data);
    // Reads what is waiting and pushes it; answers how much, with `ended` set once the stream
    // has ended.
    static std::size_t pump(Stream &stream, bool &ended);

    std::map<std::uint64_t, std::unique_ptr<Stream>> streams_;
};

struct Window {
    std::string label;
    GtkWidget *gtk_window = nullptr;
    WebKitWebView *view = nullptr;
    GtkWidget *box = nullptr; // the menu bar (main windows) above the page
    GtkWidget *menu_bar = nullptr;
    WebKitUserContentManager *content = nullptr;
    std::shared_ptr<ipc::ChannelHub> channels = std::make_shared<ipc::ChannelHub>();
    PushedChannels pushed;
    // The page's process has pendra's web process extension of this build (it said so), so
    // channel pieces go to it as bytes.
    bool page_bytes = false;
    std::string token;
    GtkShellImpl *shell = nullptr;
    // The page shown now (ipc/page_resources.hpp): 0 until the first page commits; after an
    // unload, the ended page's id until the next one commits.
    ipc::PageId page = 0;
};

class GtkShellImpl final : public Shell {
  public:
    explicit GtkShellImpl(GtkShellOptions options)
        : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

    ~GtkShellImpl() override = default;

    void register_facility(std::shared_ptr<Facility> facility) override {
        auto name = std::string(facility->name());
        facilities_.emplace(std::move(name), std::move(facility));
    }
    ipc::StateRegistry &states() override { return states_; }
    void set_command_handler(CommandHandler handler) override {
        command_handler_ = std::move(handler);
    }
    void set_setup_hook(SetupHook hook) override { setup_hook_ = std::move(hook); }
    void set_access_check(AccessCheck check) override { access_check_ = std::move(check); }

    Result<void> build(std::shared_ptr<const config::Context> context) override {
        if (!gtk_init_check(nullptr, nullptr)) {
            return make_error("failed to initialise GTK: cannot open display " +
                              std::string(g_getenv("DISPLAY") ? g_getenv("DISPLAY") : ""));
        }
        context_ = std::move(context);
        // The webview keeps the stored layouts and diagnostics there: private to this user.
        make_private_folders(options_.data_dir / "data");
        make_private_folders(options_.data_dir / "cache");
        std::string data = (options_.data_dir / "data").string();
        std::string cache = (options_.data_dir / "cache").string();
        auto *manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        web_context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        webkit_web_context_register_uri_scheme(web_context_, "pendra",
                                               &GtkShellImpl::on_scheme_request, this, nullptr);
        auto *security = webkit_web_context_get_security_manager(web_context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, "pendra");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "pendra");
        use_web_extension();
        g_signal_connect(web_context_, "initialize-notification-permissions",
                         G_CALLBACK(&GtkShellImpl::on_initialize_notification_permissions), nullptr);
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(web_context_, TRUE);
            g_signal_connect(web_context_, "automation-started",
                             G_CALLBACK(&GtkShellImpl::on_automation_started), this);
        }
        return {};
    }

    int run(RunEventHandler handler) override {
        run_event_handler_ = std::move(handler);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer self) -> gboolean {
                guarded("ready", [&] { static_cast<GtkShellImpl *>(self)->on_ready(); });
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        // Logout (SIGHUP), kill (SIGTERM) and Ctrl+C in the starting terminal (SIGINT) end the
        // application through the same exit steps as quitting; the handlers run on the main loop.
        for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
            g_unix_signal_add(
                signal_number,
                [](gpointer self) -> gboolean {
                    guarded("exit signal", [&] { static_cast<GtkShellImpl *>(self)->exit(0); });
                    return G_SOURCE_CONTINUE;
                },
                this);
        }
        gtk_main();
        return exit_status_;
    }

    Result<void> run_on_main_thread(std::function<void()> task) override {
        post_to_main(std::move(task));
        return {};
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    Result<void> create_window(const WindowOptions &options) override;

    Result<void> show_window(std::string_view label) override;
    Result<void> hide_window(std::string_view label) override;
    Result<void> unminimize_window(std::string_view label) override;
    Result<void> focus_window(std::string_view label) override;
    Result<void> close_window(std::string_view label) override;
    Result<void> destroy_window(std::string_view label) override;

    std::vector<WindowState> windows() const override;

    std::optional<std::string> focused_window() const override;

    std::vector<std::string> window_labels() const override {
        std::lock_guard guard(labels_lock_);
        return labels_;
    }

    void set_page_load_handler(PageLoadHandler handler) override {
        page_load_handler_ = std::move(handler);
    }

    void set_close_request_handler(CloseRequestHandler handler) override {
        close_request_handler_ = std::move(handler);
    }

    void emit(std::string_view target, std::string_view event, const Json &payload) override;

    Result<void> set_app_menu(MenuModel menu, MenuHandler handler) override;
    void set_key_monitor(KeyMonitor monitor) override;
    Result<bool> window_has_focus(std::string_view label) const override;
    void set_activation_handler(ActivationHandler handler) override {
        activation_handler_ = std::move(handler);
    }
    // A window gained or lost the focus: tells the handler when the application as a whole did.
    void update_activation();

    std::uint64_t listen(std::string_view label, std::string_view event) override {
        return listeners_.add(label, event);
    }
    void unlisten(std::string_view label, std::string_view event, std::uint64_t id) override {
        listeners_.remove(label, event, id);
    }

    Result<WindowInfo> window_info(std::string_view label) const override;

    static MonitorInfo monitor_info(GdkMonitor *monitor);

    std::vector<MonitorInfo> monitors() const override;

    std::optional<MonitorInfo> window_monitor(std::string_view label) const override;

    std::optional<MonitorInfo> primary_monitor() const override;

    std::optional<std::pair<double, double>> cursor_position() const override;

    Result<void> start_dragging(std::string_view label) override;

    Result<void> toggle_maximize(std::string_view label) override;

    Result<void> open_external(std::string_view url) override;

    Desktop &desktop() override { return desktop_; }

    std::string engine_version() const override {
        return std::to_string(webkit_get_major_version()) + "." +
               std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version());
    }

    void exit(int status) override {
        auto stop = [this, status] {
            exit_status_ = status;
            finish_event_loop();
        };
        if (on_main_thread())
            stop();
        else
            post_to_main(std::move(stop));
    }

  private:
    LinuxDesktop desktop_;

    // JSON that is also valid script text: U+2028 and U+2029 end a line in older script
    // grammars, so they travel escaped.
    static std::string script_json(const Json &value);

    template <typename Fn> Result<void> with_window(std::string_view label, Fn fn) {
        if (!on_main_thread())
            return make_error("windows are changed on the main thread only");
        auto it = windows_.find(label);
        if (it == windows_.end())
            return make_error("window not found: " + std::string(label));
        fn(*it->second);
        return {};
    }

    bool close_request_allowed(const std::string &label) {
        // A page that listens for close requests decides its window's closes itself.
        if (page_decides_close(listeners_, label)) {
            emit(label, kCloseRequestedEvent, nullptr);
            return false;
        }
        return !close_request_handler_ || close_request_handler_(*this, label);
    }

    void finish_event_loop() {
        if (exiting_)
            return;
        exiting_ = true;
        if (run_event_handler_) {
            run_event_handler_(*this, RunEvent::exit_requested);
            run_event_handler_(*this, RunEvent::exit);
        }
        gtk_main_quit();
    }

    void on_ready() {
        if (!options_.automation && context_) {
            for (const auto &options : context_->windows) {
                auto made = make_window(options, true);
                if (!made)
                    fatal("Failed to setup app: " + made.error());
            }
        }
        if (setup_hook_) {
            auto result = setup_hook_(*this);
            if (!result)
                fatal("Failed to setup app: error encountered during setup hook: " +
                      result.error());
        }
        if (run_event_handler_)
            run_event_handler_(*this, RunEvent::ready);
    }

    Result<Window *> make_window(const WindowOptions &options, bool load);

    // The menu bar of a main window, drawn from the application menu (gtk_menu.cpp).
    void add_menu_bar(Window &window);
    static void on_key_event(GdkEvent *event, gpointer data);
    // No main window left: the application ends (the settings window with it).
    bool main_window_left() const;

    void apply_icon(GtkWindow *window);

    // A transparent window only makes sense with a compositor; without one the page gets an
    // opaque background instead of black.
    static void apply_background(Window &window, const WindowOptions &options);

    void refresh_labels();

    Window *window_for_view(WebKitWebView *view);

    // --- signals -----------------------------------------------------------------------

    static gboolean on_script_message(WebKitUserContentManager *, JSCValue *message,
                                      WebKitScriptMessageReply *reply, gpointer data);

    void handle_message(Window &window, JSCValue *message, WebKitScriptMessageReply *reply);

    static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data);

    static gboolean on_decide_policy(WebKitWebView *view, WebKitPolicyDecision *decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                  WebKitPolicyDecisionType type, gpointer);

    static void on_view_close(WebKitWebView *, gpointer data);
    static gboolean on_user_message(WebKitWebView *, WebKitUserMessage *message, gpointer data);
    static void on_web_process_terminated(WebKitWebView *, WebKitWebProcessTerminationReason,
                                          gpointer data);
    // Lets the web processes load pendra's extension from the folder beside the executable,
    // when it is there.
    void use_web_extension();
    static void on_initialize_notification_permissions(WebKitWebContext *context, gpointer);
    static gboolean on_permission_request(WebKitWebView *view, WebKitPermissionRequest *request,
                                          gpointer);

    static gboolean on_delete_event(GtkWidget *, GdkEvent *, gpointer data);

    static void on_window_destroyed(GtkWidget *widget, gpointer data);
    static void window_destroyed(GtkWidget *, gpointer data);

    static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data);
    static WebKitWebView *create_web_view(WebKitAutomationSession *, gpointer data);

    static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session,
                                      gpointer data);
    static void automation_started(WebKitWebContext *, WebKitAutomationSession *session,
                                   gpointer data);

    // --- the scheme --------------------------------------------------------------------

    static void on_scheme_request(WebKitURISchemeRequest *request, gpointer data);

    static void finish(WebKitURISchemeRequest *request, GInputStream *stream, gint64 length,
                       int status, const char *reason, const std::string &content_type);

    static void finish_text(WebKitURISchemeRequest *request, int status, const char *reason,
                            const std::string &text);

    void serve(WebKitURISchemeRequest *request);

    void serve_channel(WebKitURISchemeRequest *request, const std::string &id_text);

    GtkShellOptions options_;
    std::thread::id main_thread_;
    ipc::StateRegistry states_;
    FacilityMap facilities_;
    CommandHandler command_handler_;
    SetupHook setup_hook_;
    AccessCheck access_check_;
    RunEventHandler run_event_handler_;
    CloseRequestHandler close_request_handler_;
    PageLoadHandler page_load_handler_;
    std::shared_ptr<const config::Context> context_;
    WebKitWebContext *web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    EventListeners listeners_;
    mutable std::mutex labels_lock_;
    std::vector<std::string> labels_;
    int exit_status_ = 0;
    bool exiting_ = false;
    int automation_views_ = 0;
    MenuModel menu_;
    MenuHandler menu_handler_;
    KeyMonitor key_monitor_;
    ActivationHandler activation_handler_;
    bool app_active_ = false;
};

} // namespace pendra::platform::gtk::detail
