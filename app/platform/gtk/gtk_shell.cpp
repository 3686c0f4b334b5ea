#include "platform/gtk/gtk_shell.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "assets/asset_table.hpp"
#include "core/fatal.hpp"
#include "core/random_token.hpp"
#include "config/context.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/pipe_channel.hpp"
#include "platform/event_listeners.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/shell_routing.hpp"

namespace pendra::platform::gtk {
namespace {

constexpr std::string_view kOrigin = "pendra://app/";
constexpr std::string_view kChannelPath = "/__pendra/channel/";

// The content security policy of every page the scheme serves (CSP Level 3). Scripts come
// only from the embedded assets: no inline script, no eval, no plugins, no <base>. Styles
// allow inline rules because the interface's dialogs lock scrolling by inserting a <style>
// element. Pages connect only to this scheme (channels, assets) and to the local model
// server; no other origin may be framed, fetched or posted to.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; "
    "font-src 'self' data:; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' data: blob:; worker-src 'self' blob:; "
    "connect-src 'self' http://localhost:11434 http://127.0.0.1:11434; "
    "frame-src 'self'; frame-ancestors 'none'; form-action 'none'";

// Runs a task on the main loop at default priority (idle priority would let input and drawing
// starve replies).
void post_to_main(std::function<void()> task) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

[[noreturn]] void fatal(const std::string& message) { pendra::fatal::fail(message); }

std::string property_text(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (value != nullptr && jsc_value_is_string(value)) {
        // As bytes with their length: a C string would end at a NUL, and "write_pty\0" would
        // then run write_pty.
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (data != nullptr) text.assign(data, size);
        g_bytes_unref(bytes);
    }
    if (value != nullptr) g_object_unref(value);
    return text;
}

// A non-negative whole number property (channel ids and byte counts stay below 2^53).
std::uint64_t property_count(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    double number = value != nullptr && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
    if (value != nullptr) g_object_unref(value);
    return number > 0 && number < 9007199254740992.0 ? static_cast<std::uint64_t>(number) : 0;
}

bool has_property(JSCValue* object, const char* name) {
    return jsc_value_object_has_property(object, name);
}

class GtkShellImpl;

struct Window {
    std::string label;
    GtkWidget* gtk_window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::shared_ptr<ipc::ChannelHub> channels = std::make_shared<ipc::ChannelHub>();
    std::string token;
    GtkShellImpl* shell = nullptr;
};

// Answers one command through the reply object WebKit handed over. The page's promise gets
// {ok: value} or {err: text}; the bridge turns that into a resolve or a reject with the text.
class GtkAnswerer : public ipc::Answerer {
  public:
    GtkAnswerer(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~GtkAnswerer() override {
        // Reply objects belong to the main thread.
        auto* reply = reply_;
        auto* context = context_;
        post_to_main([reply, context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }
    void resolve(ipc::Json value) override { answer(ipc::Json{{"ok", std::move(value)}}); }
    void reject(ipc::Json error) override { answer(ipc::Json{{"err", std::move(error)}}); }

  private:
    void answer(ipc::Json envelope) {
        std::string text = envelope.dump(-1, ' ', false, ipc::Json::error_handler_t::replace);
        auto* reply = webkit_script_message_reply_ref(reply_);
        auto* context = JSC_CONTEXT(g_object_ref(context_));
        post_to_main([reply, context, text = std::move(text)] {
            // Sent as text and parsed by the bridge: a value built here reaches the page with
            // its object keys in no fixed order, the text keeps them as written.
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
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
    ipc::StateRegistry& states() override { return states_; }
    void set_command_handler(CommandHandler handler) override { command_handler_ = std::move(handler); }
    void set_setup_hook(SetupHook hook) override { setup_hook_ = std::move(hook); }
    void set_access_check(AccessCheck check) override { access_check_ = std::move(check); }

    Result<void> build(std::shared_ptr<const config::Context> context) override {
        if (!gtk_init_check(nullptr, nullptr)) {
            return make_error("failed to initialise GTK: cannot open display " +
                              std::string(g_getenv("DISPLAY") ? g_getenv("DISPLAY") : ""));
        }
        context_ = std::move(context);
        std::string data = (options_.data_dir / "data").string();
        std::string cache = (options_.data_dir / "cache").string();
        auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                        "base-cache-directory", cache.c_str(), nullptr);
        web_context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        webkit_web_context_register_uri_scheme(web_context_, "pendra", &GtkShellImpl::on_scheme_request,
                                               this, nullptr);
        auto* security = webkit_web_context_get_security_manager(web_context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, "pendra");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "pendra");
        g_signal_connect(web_context_, "initialize-notification-permissions",
                         G_CALLBACK(&GtkShellImpl::on_initialize_notification_permissions), nullptr);
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(web_context_, TRUE);
            g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkShellImpl::on_automation_started), this);
        }
        return {};
    }

    int run(RunEventHandler handler) override {
        run_event_handler_ = std::move(handler);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer self) -> gboolean {
                static_cast<GtkShellImpl*>(self)->on_ready();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        gtk_main();
        return exit_status_;
    }

    Result<void> run_on_main_thread(std::function<void()> task) override {
        post_to_main(std::move(task));
        return {};
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    Result<void> create_window(const WindowOptions& options) override {
        auto made = make_window(options, true);
        if (!made) return std::move(made).take_error();
        return {};
    }

    Result<void> show_window(std::string_view label) override {
        return with_window(label, [](Window& w) { gtk_widget_show(w.gtk_window); });
    }
    Result<void> hide_window(std::string_view label) override {
        return with_window(label, [](Window& w) { gtk_widget_hide(w.gtk_window); });
    }
    Result<void> unminimize_window(std::string_view label) override {
        return with_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.gtk_window)); });
    }
    Result<void> focus_window(std::string_view label) override {
        return with_window(label, [](Window& w) {
            gtk_window_present(GTK_WINDOW(w.gtk_window));
            gtk_widget_grab_focus(GTK_WIDGET(w.view));
        });
    }
    Result<void> close_window(std::string_view label) override {
        return with_window(label, [this](Window& w) {
            if (close_request_allowed(w.label)) gtk_widget_destroy(w.gtk_window);
        });
    }
    Result<void> destroy_window(std::string_view label) override {
        return with_window(label, [](Window& w) { gtk_widget_destroy(w.gtk_window); });
    }

    std::vector<WindowState> windows() const override {
        std::vector<WindowState> list;
        for (const auto& [label, window] : windows_) {
            GdkWindow* gdk = gtk_widget_get_window(window->gtk_window);
            bool minimized = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
            list.push_back({label, gtk_widget_get_visible(window->gtk_window) != FALSE,
                            gtk_window_is_active(GTK_WINDOW(window->gtk_window)) != FALSE, minimized});
        }
        return list;
    }

    std::optional<std::string> focused_window() const override {
        for (const auto& [label, window] : windows_) {
            if (gtk_window_is_active(GTK_WINDOW(window->gtk_window))) return label;
        }
        return std::nullopt;
    }

    std::vector<std::string> window_labels() const override {
        std::lock_guard guard(labels_lock_);
        return labels_;
    }

    void set_page_load_handler(PageLoadHandler handler) override { page_load_handler_ = std::move(handler); }

    void set_close_request_handler(CloseRequestHandler handler) override {
        close_request_handler_ = std::move(handler);
    }

    void emit(std::string_view target, std::string_view event, const Json& payload) override {
        std::string script = "window.__PENDRA__&&window.__PENDRA__.__emit(" + script_json(Json(event)) + "," +
                             script_json(payload) + ")";
        auto deliver = [this, target = std::string(target), event_name = std::string(event), script = std::move(script)] {
            for (auto& [label, window] : windows_) {
                if (target != kAllWindows && target != label) continue;
                if (!listeners_.wants(label, event_name)) continue;
                webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()),
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        };
        if (on_main_thread()) deliver();
        else post_to_main(std::move(deliver));
    }

    std::uint64_t listen(std::string_view label, std::string_view event) override {
        return listeners_.add(label, event);
    }
    void unlisten(std::string_view label, std::string_view event, std::uint64_t id) override {
        listeners_.remove(label, event, id);
    }

    Result<WindowInfo> window_info(std::string_view label) const override {
        auto it = windows_.find(label);
        if (it == windows_.end()) return make_error("window not found: " + std::string(label));
        const Window& w = *it->second;
        GtkWindow* window = GTK_WINDOW(w.gtk_window);
        WindowInfo info;
        info.label = w.label;
        info.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
        double scale = gtk_widget_get_scale_factor(w.gtk_window);
        info.scale_factor = scale;
        GdkWindow* gdk = gtk_widget_get_window(w.gtk_window);
        if (gdk != nullptr) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            info.outer = {frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
            int x = 0, y = 0;
            gdk_window_get_origin(gdk, &x, &y);
            GtkAllocation page;
            gtk_widget_get_allocation(GTK_WIDGET(w.view), &page);
            info.inner = {(x + page.x) * scale, (y + page.y) * scale, page.width * scale, page.height * scale};
            GdkWindowState state = gdk_window_get_state(gdk);
            info.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
            info.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
            info.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            info.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
        }
        info.visible = gtk_widget_get_visible(w.gtk_window) != FALSE;
        info.focused = gtk_window_is_active(window) != FALSE;
        info.decorated = gtk_window_get_decorated(window) != FALSE;
        info.resizable = gtk_window_get_resizable(window) != FALSE;
        info.closable = gtk_window_get_deletable(window) != FALSE;
        info.enabled = gtk_widget_get_sensitive(w.gtk_window) != FALSE;
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        gchar* theme_name = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme_name, nullptr);
        info.dark_theme = dark || (theme_name != nullptr && g_str_has_suffix(theme_name, "-dark"));
        g_free(theme_name);
        return info;
    }

    static MonitorInfo monitor_info(GdkMonitor* monitor) {
        MonitorInfo info;
        double scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle area, work;
        gdk_monitor_get_geometry(monitor, &area);
        gdk_monitor_get_workarea(monitor, &work);
        const char* model = gdk_monitor_get_model(monitor);
        info.name = model ? model : "";
        info.scale_factor = scale;
        info.area = {area.x * scale, area.y * scale, area.width * scale, area.height * scale};
        info.work_area = {work.x * scale, work.y * scale, work.width * scale, work.height * scale};
        return info;
    }

    std::vector<MonitorInfo> monitors() const override {
        std::vector<MonitorInfo> list;
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return list;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            list.push_back(monitor_info(gdk_display_get_monitor(display, i)));
        }
        return list;
    }

    std::optional<MonitorInfo> window_monitor(std::string_view label) const override {
        auto it = windows_.find(label);
        GdkDisplay* display = gdk_display_get_default();
        if (it == windows_.end() || display == nullptr) return std::nullopt;
        GdkWindow* gdk = gtk_widget_get_window(it->second->gtk_window);
        if (gdk == nullptr) return std::nullopt;
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
        if (monitor == nullptr) return std::nullopt;
        return monitor_info(monitor);
    }

    std::optional<MonitorInfo> primary_monitor() const override {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
            monitor = gdk_display_get_monitor(display, 0); // X without a RandR primary
        }
        if (monitor == nullptr) return std::nullopt;
        return monitor_info(monitor);
    }

    std::optional<std::pair<double, double>> cursor_position() const override {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr) return std::nullopt;
        GdkScreen* screen = nullptr;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, &screen, &x, &y);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
        return std::pair<double, double>(x * scale, y * scale);
    }

    Result<void> start_dragging(std::string_view label) override {
        return with_window(label, [](Window& w) {
            // The drag starts from where the pointer is now, with the primary button held.
            GdkDisplay* display = gtk_widget_get_display(w.gtk_window);
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            int x = 0, y = 0;
            if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(GTK_WINDOW(w.gtk_window), 1, x, y, gtk_get_current_event_time());
        });
    }

    Result<void> toggle_maximize(std::string_view label) override {
        return with_window(label, [](Window& w) {
            GtkWindow* window = GTK_WINDOW(w.gtk_window);
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else if (gtk_window_get_resizable(window)) gtk_window_maximize(window);
        });
    }

    Result<void> open_external(std::string_view url) override {
        // The desktop's default handler (the same one xdg-open asks), started directly: no
        // shell ever sees the URL.
        GError* error = nullptr;
        std::string text(url);
        if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
            std::string message = error ? error->message : "no handler";
            if (error) g_error_free(error);
            return make_error(message);
        }
        return {};
    }

    std::string engine_version() const override {
        return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version());
    }

    void exit(int status) override {
        auto stop = [this, status] {
            exit_status_ = status;
            finish_event_loop();
        };
        if (on_main_thread()) stop();
        else post_to_main(std::move(stop));
    }

  private:
    // JSON that is also valid script text: U+2028 and U+2029 end a line in older script
    // grammars, so they travel escaped.
    static std::string script_json(const Json& value) {
        std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
                static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
                continue;
            }
            out.push_back(text[i]);
        }
        return out;
    }

    template <typename Fn>
    Result<void> with_window(std::string_view label, Fn fn) {
        if (!on_main_thread()) return make_error("windows are changed on the main thread only");
        auto it = windows_.find(label);
        if (it == windows_.end()) return make_error("window not found: " + std::string(label));
        fn(*it->second);
        return {};
    }

    bool close_request_allowed(const std::string& label) {
        return !close_request_handler_ || close_request_handler_(*this, label);
    }

    void finish_event_loop() {
        if (exiting_) return;
        exiting_ = true;
        if (run_event_handler_) {
            run_event_handler_(*this, RunEvent::exit_requested);
            run_event_handler_(*this, RunEvent::exit);
        }
        gtk_main_quit();
    }

    void on_ready() {
        if (!options_.automation && context_) {
            for (const auto& options : context_->windows) {
                auto made = make_window(options, true);
                if (!made) fatal("Failed to setup app: " + made.error());
            }
        }
        if (setup_hook_) {
            auto result = setup_hook_(*this);
            if (!result) fatal("Failed to setup app: error encountered during setup hook: " + result.error());
        }
        if (run_event_handler_) run_event_handler_(*this, RunEvent::ready);
    }

    Result<Window*> make_window(const WindowOptions& options, bool load) {
        if (options.label.empty()) return make_error("a window needs a label");
        if (windows_.count(options.label) != 0) {
            return make_error("a window with label `" + options.label + "` already exists");
        }
        auto window = std::make_unique<Window>();
        window->label = options.label;
        window->token = random_hex_token(16);
        window->shell = this;

        window->content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(window->content, "pendra", nullptr);
        g_signal_connect(window->content, "script-message-with-reply-received::pendra",
                         G_CALLBACK(&GtkShellImpl::on_script_message), window.get());
        std::string script = bridge_script(window->token, window->label);
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(window->content, user_script);
        webkit_user_script_unref(user_script);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_webgl(settings, TRUE);
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

        window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                    "user-content-manager", window->content, "settings", settings,
                                                    "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                                    nullptr));
        g_object_unref(settings);
        g_signal_connect(window->view, "load-changed", G_CALLBACK(&GtkShellImpl::on_load_changed), window.get());
        g_signal_connect(window->view, "decide-policy", G_CALLBACK(&GtkShellImpl::on_decide_policy), window.get());
        g_signal_connect(window->view, "close", G_CALLBACK(&GtkShellImpl::on_view_close), window.get());
        g_signal_connect(window->view, "permission-request", G_CALLBACK(&GtkShellImpl::on_permission_request),
                         nullptr);

        window->gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* gtk_window = GTK_WINDOW(window->gtk_window);
        gtk_window_set_title(gtk_window, options.title.c_str());
        gtk_window_set_default_size(gtk_window, static_cast<int>(options.width), static_cast<int>(options.height));
        gtk_window_set_resizable(gtk_window, options.resizable);
        gtk_window_set_decorated(gtk_window, options.decorations);
        if (options.min_width || options.min_height) {
            gtk_widget_set_size_request(window->gtk_window, static_cast<int>(options.min_width.value_or(-1)),
                                        static_cast<int>(options.min_height.value_or(-1)));
        }
        if (options.x && options.y) {
            gtk_window_move(gtk_window, static_cast<int>(*options.x), static_cast<int>(*options.y));
        } else if (options.center) {
            gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
        }
        apply_icon(gtk_window);
        apply_background(*window, options);
        if (options.fullscreen) gtk_window_fullscreen(gtk_window);
        gtk_container_add(GTK_CONTAINER(window->gtk_window), GTK_WIDGET(window->view));
        g_signal_connect(window->gtk_window, "delete-event", G_CALLBACK(&GtkShellImpl::on_delete_event), window.get());
        g_signal_connect(window->gtk_window, "destroy", G_CALLBACK(&GtkShellImpl::on_window_destroyed), window.get());

        if (load) {
            std::string url = std::string(kOrigin) + (options.url.starts_with('/') ? options.url.substr(1) : options.url);
            webkit_web_view_load_uri(window->view, url.c_str());
        }
        gtk_widget_show(GTK_WIDGET(window->view));
        if (options.visible) {
            gtk_widget_show(window->gtk_window);
            if (options.focus) gtk_widget_grab_focus(GTK_WIDGET(window->view));
        }
        Window* raw = window.get();
        windows_.emplace(options.label, std::move(window));
        refresh_labels();
        return raw;
    }

    void apply_icon(GtkWindow* window) {
        if (!context_ || context_->default_icon.empty()) return;
        int size = context_->default_icon_size;
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_->default_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, size,
                                                   size, size * 4, nullptr, nullptr);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }

    // A transparent window only makes sense with a compositor; without one the page gets an
    // opaque background instead of black.
    static void apply_background(Window& window, const WindowOptions& options) {
        GdkScreen* screen = gtk_widget_get_screen(window.gtk_window);
        bool composited = screen != nullptr && gdk_screen_is_composited(screen);
        if (options.transparent && composited) {
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
                gtk_widget_set_visual(window.gtk_window, visual);
                gtk_widget_set_app_paintable(window.gtk_window, TRUE);
            }
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(window.view, &clear);
        } else if (options.background_color) {
            const Rgba& c = *options.background_color;
            GdkRGBA color{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
            webkit_web_view_set_background_color(window.view, &color);
        }
    }

    void refresh_labels() {
        std::vector<std::string> labels;
        for (const auto& [label, window] : windows_) labels.push_back(label);
        std::lock_guard guard(labels_lock_);
        labels_ = std::move(labels);
    }

    Window* window_for_view(WebKitWebView* view) {
        for (auto& [label, window] : windows_) {
            if (window->view == view) return window.get();
        }
        return nullptr;
    }

    // --- signals -----------------------------------------------------------------------

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer data) {
        auto* window = static_cast<Window*>(data);
        window->shell->handle_message(*window, message, reply);
        return TRUE;
    }

    void handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) {
        JSCContext* js = jsc_value_get_context(message);
        auto answerer = std::make_unique<GtkAnswerer>(reply, js);
        if (!jsc_value_is_object(message) || property_text(message, "token") != window.token) {
            answerer->reject("the bridge refused a message that did not come from the page's own script");
            return;
        }
        const char* uri = webkit_web_view_get_uri(window.view);
        if (uri == nullptr || !std::string_view(uri).starts_with(kOrigin)) {
            answerer->reject("commands are served only to pendra's own pages");
            return;
        }
        if (has_property(message, "ack")) {
            // A channel's acknowledgement of what the page has taken in (not a command).
            window.channels->acknowledge(property_count(message, "ack"), property_count(message, "consumed"));
            answerer->resolve(nullptr);
            return;
        }
        std::string name = property_text(message, "cmd");
        ipc::Payload payload;
        if (has_property(message, "bytes")) {
            std::string encoded = property_text(message, "bytes");
            gsize size = 0;
            guchar* decoded = g_base64_decode(encoded.c_str(), &size);
            payload = ipc::Bytes(decoded, decoded + size);
            g_free(decoded);
        } else {
            auto parsed = Json::parse(property_text(message, "args"), nullptr, false);
            if (parsed.is_discarded()) {
                answerer->reject("invalid command payload for `" + name + "`: not JSON");
                return;
            }
            payload = std::move(parsed);
        }
        ipc::Invocation invocation(name, {window.label, window.label}, std::move(payload), std::move(answerer),
                                   window.channels, this);
        route_invocation(invocation, command_handler_, facilities_, access_check_);
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<Window*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            // A new page starts: the old page's channels have no reader any more, and its event
            // listeners are gone with it.
            window->channels->close_all();
            window->shell->listeners_.clear(window->label);
        }
        if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) && window->shell->page_load_handler_) {
            const char* uri = webkit_web_view_get_uri(view);
            window->shell->page_load_handler_(*window->shell, window->label,
                                              event == WEBKIT_LOAD_STARTED ? PageLoad::started : PageLoad::finished,
                                              uri ? uri : "");
        }
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
        std::string_view target = uri ? uri : "";
        bool ours = target.starts_with(kOrigin) || target == "about:blank";
        if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        // Everything else leaves the app: a webview with the bridge never shows a foreign page.
        webkit_policy_decision_ignore(decision);
        if (!ours && webkit_navigation_action_is_user_gesture(navigation) &&
            (target.starts_with("https://") || target.starts_with("http://") || target.starts_with("mailto:"))) {
            g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
        }
        return TRUE;
    }

    // Our own page starts with notifications allowed (a command that finished in a background
    // tab); WebKit hands them to the desktop's notification service.
    static void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) {
        WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(std::string(kOrigin).c_str());
        GList* allowed = g_list_append(nullptr, origin);
        webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
        g_list_free(allowed);
        webkit_security_origin_unref(origin);
    }

    // The page may show desktop notifications (a command finished in a background tab); WebKit
    // hands them to the desktop's notification service. Only our own page is ever shown, and
    // every other kind of permission keeps WebKit's default answer, which is no.
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
        if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
        const char* uri = webkit_web_view_get_uri(view);
        if (uri != nullptr && std::string_view(uri).starts_with(kOrigin))
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }

    static void on_view_close(WebKitWebView*, gpointer data) {
        gtk_widget_destroy(static_cast<Window*>(data)->gtk_window);
    }

    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
        auto* window = static_cast<Window*>(data);
        return window->shell->close_request_allowed(window->label) ? FALSE : TRUE;
    }

    static void on_window_destroyed(GtkWidget*, gpointer data) {
        auto* window = static_cast<Window*>(data);
        GtkShellImpl* shell = window->shell;
        window->channels->close_all();
        shell->listeners_.clear(window->label);
        g_signal_handlers_disconnect_by_data(window->view, window);
        g_signal_handlers_disconnect_by_data(window->content, window);
        g_object_unref(window->content);
        auto it = shell->windows_.find(window->label);
        if (it != shell->windows_.end()) shell->windows_.erase(it);
        shell->refresh_labels();
        if (shell->windows_.empty() && !shell->options_.automation) shell->finish_event_loop();
    }

    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
        auto* shell = static_cast<GtkShellImpl*>(data);
        WindowOptions options = shell->context_ && !shell->context_->windows.empty() ? shell->context_->windows[0]
                                                                                     : WindowOptions{};
        options.label = shell->windows_.count("main") ? "automation-" + std::to_string(++shell->automation_views_)
                                                      : std::string("main");
        auto window = shell->make_window(options, false);
        if (!window) fatal("cannot make a window for automation: " + window.error());
        return (*window)->view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* shell = static_cast<GtkShellImpl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        std::string name = shell->context_ ? shell->context_->package.name : "pendra";
        webkit_application_info_set_name(info, name.c_str());
        if (shell->context_) {
            const auto& v = shell->context_->package.version;
            webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                                static_cast<guint64>(v.patch));
        }
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShellImpl::on_create_web_view), shell);
    }

    // --- the scheme --------------------------------------------------------------------

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        static_cast<GtkShellImpl*>(data)->serve(request);
    }

    static void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
                       const char* reason, const std::string& content_type) {
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
        webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
        // The type also goes into the headers, or fetch() reports none.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", content_type.c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    static void finish_text(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& text) {
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        finish(request, stream, static_cast<gint64>(text.size()), status, reason, "text/plain");
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    void serve(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        if (uri == nullptr || !std::string_view(uri).starts_with(kOrigin)) {
            finish_text(request, 404, "Not Found", "not found");
            return;
        }
        std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
        if (path.starts_with(kChannelPath)) {
            serve_channel(request, path.substr(kChannelPath.size()));
            return;
        }
        if (!context_ || context_->assets == nullptr) {
            finish_text(request, 404, "Not Found", "no interface is embedded");
            return;
        }
        auto served = context_->assets->serve(path);
        if (!served) {
            finish_text(request, 404, "Not Found", served.error());
            return;
        }
        auto* body = new std::vector<std::uint8_t>(std::move(served->body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                                   body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), 200, "OK", served->content_type);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    void serve_channel(WebKitURISchemeRequest* request, const std::string& id_text) {
        Window* window = window_for_view(webkit_uri_scheme_request_get_web_view(request));
        std::uint64_t id = 0;
        bool valid = !id_text.empty() && id_text.size() <= 19;
        for (char c : id_text) {
            if (c < '0' || c > '9') valid = false;
            else id = id * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (window == nullptr || !valid) {
            finish_text(request, 404, "Not Found", "no such channel");
            return;
        }
        auto fd = window->channels->take_stream(id);
        if (!fd) {
            finish_text(request, 409, "Conflict", fd.error());
            return;
        }
        GInputStream* stream = g_unix_input_stream_new(*fd, TRUE);
        finish(request, stream, -1, 200, "OK", "application/octet-stream");
        g_object_unref(stream);
    }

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
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    EventListeners listeners_;
    mutable std::mutex labels_lock_;
    std::vector<std::string> labels_;
    int exit_status_ = 0;
    bool exiting_ = false;
    int automation_views_ = 0;
};

} // namespace

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
    return std::make_unique<GtkShellImpl>(std::move(options));
}

} // namespace pendra::platform::gtk
