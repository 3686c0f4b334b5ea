// Windows and their pages: making them, their getters and changes, the monitors, page loads,
// navigation decisions and closing.
#include "core/random_token.hpp"
#include "platform/gtk/drag_drop.hpp"
#include "platform/gtk/gtk_shell_impl.hpp"
#include "platform/linux/webview_environment.hpp"

#include "platform/gtk/bridge_script.hpp"

namespace pendra::platform::gtk::detail {

// Builds the window and starts its first page load at once (load is true); only a failure is
// passed on, and the Window pointer from make_window is dropped.
Result<void> GtkShellImpl::create_window(const WindowOptions &options) {
    auto made = make_window(options, true);
    if (!made)
        return std::move(made).take_error();
    return {};
}

Result<void> GtkShellImpl::show_window(std::string_view label) {
    return with_window(label, [](Window &w) { gtk_widget_show(w.gtk_window); });
}

Result<void> GtkShellImpl::hide_window(std::string_view label) {
    return with_window(label, [](Window &w) { gtk_widget_hide(w.gtk_window); });
}

Result<void> GtkShellImpl::unminimize_window(std::string_view label) {
    return with_window(label, [](Window &w) { gtk_window_deiconify(GTK_WINDOW(w.gtk_window)); });
}

Result<void> GtkShellImpl::focus_window(std::string_view label) {
    // The toplevel is raised and activated first, then keyboard focus goes to the web view so
    // keystrokes reach the page rather than the window frame.
    return with_window(label, [](Window &w) {
        gtk_window_present(GTK_WINDOW(w.gtk_window));
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
}

Result<void> GtkShellImpl::close_window(std::string_view label) {
    // Unlike destroy_window, this asks close_request_allowed first, the same check on_delete_event
    // makes when the user closes the window, so a call from code can be refused in the same way.
    return with_window(label, [this](Window &w) {
        if (close_request_allowed(w.label))
            gtk_widget_destroy(w.gtk_window);
    });
}

Result<void> GtkShellImpl::destroy_window(std::string_view label) {
    // Destroys without asking close_request_allowed; on_window_destroyed still runs, so the
    // window's page is cleaned up all the same.
    return with_window(label, [](Window &w) { gtk_widget_destroy(w.gtk_window); });
}

std::vector<WindowState> GtkShellImpl::windows() const {
    std::vector<WindowState> list;
    for (const auto &[label, window] : windows_) {
        // A toplevel that has never been realized has no GdkWindow yet, so it is reported as not
        // minimized.
        GdkWindow *gdk = gtk_widget_get_window(window->gtk_window);
        bool minimized = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
        list.push_back({label, gtk_widget_get_visible(window->gtk_window) != FALSE,
                        gtk_window_is_active(GTK_WINDOW(window->gtk_window)) != FALSE, minimized});
    }
    return list;
}

std::optional<std::string> GtkShellImpl::focused_window() const {
    // Gives the label of the first window in windows_ whose toplevel is active, or nullopt when
    // none is (for example, while another application has focus).
    for (const auto &[label, window] : windows_) {
        if (gtk_window_is_active(GTK_WINDOW(window->gtk_window)))
            return label;
    }
    return std::nullopt;
}

Result<WindowInfo> GtkShellImpl::window_info(std::string_view label) const {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return make_error("window not found: " + std::string(label));
    const Window &w = *it->second;
    GtkWindow *window = GTK_WINDOW(w.gtk_window);
    WindowInfo info;
    info.label = w.label;
    // gtk_window_get_title returns NULL when no title is set, so an empty string stands in.
    info.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    // GTK reports geometry in logical pixels; every rectangle below is multiplied by the integer
    // scale factor. For example, with scale 2, a 800x600 frame is reported as 1600x1200.
    double scale = gtk_widget_get_scale_factor(w.gtk_window);
    info.scale_factor = scale;
    GdkWindow *gdk = gtk_widget_get_window(w.gtk_window);
    // Before the window is realized there is no GdkWindow, so outer, inner and the four state
    // flags keep WindowInfo's defaults.
    if (gdk != nullptr) {
        GdkRectangle frame;
        // The frame extents include the window manager's decorations and are in root-window
        // coordinates.
        gdk_window_get_frame_extents(gdk, &frame);
        info.outer = {frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        GtkAllocation page;
        gtk_widget_get_allocation(GTK_WIDGET(w.view), &page);
        // The page's place is the client area's origin plus the view's allocation inside the
        // toplevel. For example, origin (100, 200), view at (0, 30) below a menu bar, scale 2:
        // inner x = 200, y = 460.
        info.inner = {(x + page.x) * scale, (y + page.y) * scale, page.width * scale,
                      page.height * scale};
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
    // The dark flag comes from two settings: the explicit dark-theme preference, or a theme whose
    // name ends in "-dark".
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    gchar *theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme_name, nullptr);
    info.dark_theme = dark || (theme_name != nullptr && g_str_has_suffix(theme_name, "-dark"));
    // g_object_get hands back a copy of the string property, which is freed here.
    g_free(theme_name);
    return info;
}

// Geometry and work area (the area without panels) are both scaled by this monitor's own factor; a
// monitor with no model string gets an empty name.
MonitorInfo GtkShellImpl::monitor_info(GdkMonitor *monitor) {
    MonitorInfo info;
    double scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const char *model = gdk_monitor_get_model(monitor);
    info.name = model ? model : "";
    info.scale_factor = scale;
    info.area = {area.x * scale, area.y * scale, area.width * scale, area.height * scale};
    info.work_area = {work.x * scale, work.y * scale, work.width * scale, work.height * scale};
    return info;
}

std::vector<MonitorInfo> GtkShellImpl::monitors() const {
    std::vector<MonitorInfo> list;
    GdkDisplay *display = gdk_display_get_default();
    // Without a default display, for example when no display connection is open, the list is
    // empty.
    if (display == nullptr)
        return list;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        list.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    }
    return list;
}

std::optional<MonitorInfo> GtkShellImpl::window_monitor(std::string_view label) const {
    auto it = windows_.find(label);
    GdkDisplay *display = gdk_display_get_default();
    // Nothing is reported when the label is unknown, when there is no display, or, below, when the
    // window is unrealized or lies on no monitor.
    if (it == windows_.end() || display == nullptr)
        return std::nullopt;
    GdkWindow *gdk = gtk_widget_get_window(it->second->gtk_window);
    if (gdk == nullptr)
        return std::nullopt;
    GdkMonitor *monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (monitor == nullptr)
        return std::nullopt;
    return monitor_info(monitor);
}

std::optional<MonitorInfo> GtkShellImpl::primary_monitor() const {
    GdkDisplay *display = gdk_display_get_default();
    GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0); // X without a RandR primary
    }
    if (monitor == nullptr)
        return std::nullopt;
    return monitor_info(monitor);
}

// The pointer position is in logical root coordinates. It is scaled by the factor of the monitor
// under it, or by 1 when no monitor is found there. For example, x = 300 on a scale-2 monitor
// gives 600.
std::optional<std::pair<double, double>> GtkShellImpl::cursor_position() const {
    GdkDisplay *display = gdk_display_get_default();
    GdkSeat *seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
        return std::nullopt;
    GdkScreen *screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkMonitor *monitor = gdk_display_get_monitor_at_point(display, x, y);
    double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return std::pair<double, double>(x * scale, y * scale);
}

Result<void> GtkShellImpl::start_dragging(std::string_view label) {
    return with_window(label, [](Window &w) {
        // The drag starts from where the pointer is now, with the primary button held.
        GdkDisplay *display = gtk_widget_get_display(w.gtk_window);
        GdkSeat *seat = gdk_display_get_default_seat(display);
        GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        // With no pointer device, the move starts from (0, 0).
        int x = 0, y = 0;
        if (pointer != nullptr)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        // Button 1 is the primary button. gtk_get_current_event_time ties the drag to the event
        // now being handled, if there is one.
        gtk_window_begin_move_drag(GTK_WINDOW(w.gtk_window), 1, x, y, gtk_get_current_event_time());
    });
}

Result<void> GtkShellImpl::toggle_maximize(std::string_view label) {
    return with_window(label, [](Window &w) {
        GtkWindow *window = GTK_WINDOW(w.gtk_window);
        // A maximized window is always unmaximized, but a window that isn't resizable is never
        // maximized.
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else if (gtk_window_get_resizable(window))
            gtk_window_maximize(window);
    });
}

Result<void> GtkShellImpl::open_external(std::string_view url) {
    // The desktop's default handler (the same one xdg-open asks), started directly: no
    // shell ever sees the URL.
    GError *error = nullptr;
    std::string text(url);
    // The launch context comes from launch_context_for_children. It is released right after the
    // launch, whether the launch worked or not.
    GAppLaunchContext *context = launch_context_for_children();
    bool launched = g_app_info_launch_default_for_uri(text.c_str(), context, &error);
    g_object_unref(context);
    if (!launched) {
        // The message is copied before the GError is freed. "no handler" covers a failure that set
        // no error.
        std::string message = error ? error->message : "no handler";
        if (error)
            g_error_free(error);
        return make_error(message);
    }
    return {};
}

// make_window requires a non-empty label that is not in windows_ yet. It wires the content
// manager, web view and toplevel together, and inserts the Window only at the end. The pointer
// passed to every signal stays valid while its unique_ptr is held in windows_.
Result<Window *> GtkShellImpl::make_window(const WindowOptions &options, bool load) {
    if (options.label.empty())
        return make_error("a window needs a label");
    if (windows_.count(options.label) != 0) {
        return make_error("a window with label `" + options.label + "` already exists");
    }
    auto window = std::make_unique<Window>();
    window->label = options.label;
    // The window's token goes into the bridge script together with its label.
    window->token = random_hex_token(16);
    window->shell = this;

    window->content = webkit_user_content_manager_new();
    // Registers the "pendra" script message handler in the default script world. Messages that
    // expect a reply reach on_script_message through the detailed signal connected next.
    webkit_user_content_manager_register_script_message_handler_with_reply(window->content,
                                                                           "pendra", nullptr);
    g_signal_connect(window->content, "script-message-with-reply-received::pendra",
                     G_CALLBACK(&GtkShellImpl::on_script_message), window.get());
    std::string script = bridge_script(window->token, window->label);
    // The bridge is injected into the top frame only, at document start, so on every load it
    // exists before any of the page's own scripts run.
    WebKitUserScript *user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(window->content, user_script);
    // The content manager holds the script, so the local reference is dropped.
    webkit_user_script_unref(user_script);

    WebKitSettings *settings = webkit_settings_new();
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Back/forward swipe gestures are turned off, so a swipe cannot navigate the page away.
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    // All windows share web_context_. Automation control follows the shell's own options_, not the
    // per-window options.
    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                "user-content-manager", window->content, "settings",
                                                settings, "is-controlled-by-automation",
                                                options_.automation ? TRUE : FALSE, nullptr));
    // The reference from webkit_settings_new is dropped once the view has been constructed with
    // it.
    g_object_unref(settings);
    g_signal_connect(window->view, "load-changed", G_CALLBACK(&GtkShellImpl::on_load_changed),
                     window.get());
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(&GtkShellImpl::on_decide_policy),
                     window.get());
    g_signal_connect(window->view, "close", G_CALLBACK(&GtkShellImpl::on_view_close), window.get());
    g_signal_connect(window->view, "user-message-received",
                     G_CALLBACK(&GtkShellImpl::on_user_message), window.get());
    g_signal_connect(window->view, "web-process-terminated",
                     G_CALLBACK(&GtkShellImpl::on_web_process_terminated), window.get());
    // No Window is passed here: on_permission_request decides only from the view's current URI.
    g_signal_connect(window->view, "permission-request",
                     G_CALLBACK(&GtkShellImpl::on_permission_request), nullptr);
    // The callback captures a copy of the label, not the Window pointer, and emits drag-drop
    // payloads to that label through emit.
    attach_drag_drop(window->view, [this, label = options.label](const Json &payload) {
        emit(label, "pendra://drag-drop", payload);
    });

    window->gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow *gtk_window = GTK_WINDOW(window->gtk_window);
    gtk_window_set_title(gtk_window, options.title.c_str());
    gtk_window_set_default_size(gtk_window, static_cast<int>(options.width),
                                static_cast<int>(options.height));
    gtk_window_set_resizable(gtk_window, options.resizable);
    gtk_window_set_decorated(gtk_window, options.decorations);
    // gtk_widget_set_size_request treats -1 as "unset". With only min_width given, the height
    // keeps its natural minimum.
    if (options.min_width || options.min_height) {
        gtk_widget_set_size_request(window->gtk_window,
                                    static_cast<int>(options.min_width.value_or(-1)),
                                    static_cast<int>(options.min_height.value_or(-1)));
    }
    // The window is placed only when both x and y are given. With just one of them, center is used
    // if set; otherwise the window manager chooses.
    if (options.x && options.y) {
        gtk_window_move(gtk_window, static_cast<int>(*options.x), static_cast<int>(*options.y));
    } else if (options.center) {
        gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    }
    apply_icon(gtk_window);
    // apply_background runs after the view exists, because it sets the view's background color.
    apply_background(*window, options);
    if (options.fullscreen)
        gtk_window_fullscreen(gtk_window);
    window->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The view is packed to expand and fill, so it takes all of the box's space left over by any
    // other child, such as a menu bar.
    gtk_box_pack_end(GTK_BOX(window->box), GTK_WIDGET(window->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window->gtk_window), window->box);
    gtk_widget_show(window->box);
    // A menu bar is added only when the shell has menu items.
    if (!menu_.empty())
        add_menu_bar(*window);
    // A user close goes through on_delete_event, which can refuse it. Destruction from any path
    // ends in on_window_destroyed.
    g_signal_connect(window->gtk_window, "delete-event", G_CALLBACK(&GtkShellImpl::on_delete_event),
                     window.get());
    g_signal_connect(window->gtk_window, "destroy", G_CALLBACK(&GtkShellImpl::on_window_destroyed),
                     window.get());
    g_signal_connect(window->gtk_window, "notify::is-active",
                     G_CALLBACK(+[](GObject *, GParamSpec *, gpointer data) {
                         guarded("is-active",
                                 [&] { static_cast<Window *>(data)->shell->update_activation(); });
                     }),
                     window.get());

    if (load) {
        // One leading '/' is removed from options.url before it is appended to kOrigin. For
        // example, "/index.html" and "index.html" give the same URL.
        std::string url = std::string(kOrigin) +
                          (options.url.starts_with('/') ? options.url.substr(1) : options.url);
        webkit_web_view_load_uri(window->view, url.c_str());
    }
    // The view is always shown, so a window created hidden only needs its toplevel shown later.
    gtk_widget_show(GTK_WIDGET(window->view));
    if (options.visible) {
        gtk_widget_show(window->gtk_window);
        // Focus is moved to the page only for a window that is shown now.
        if (options.focus)
            gtk_widget_grab_focus(GTK_WIDGET(window->view));
    }
    // The raw pointer is taken before the unique_ptr is moved into the map. Because the label was
    // checked as absent earlier, emplace inserts it.
    Window *raw = window.get();
    windows_.emplace(options.label, std::move(window));
    // Refreshed after the insertion, so the copied label list already contains the new window.
    refresh_labels();
    return raw;
}

void GtkShellImpl::apply_icon(GtkWindow *window) {
    // Without a context, or with no default icon bytes, the window keeps GTK's default icon.
    if (!context_ || context_->default_icon.empty())
        return;
    int size = context_->default_icon_size;
    // The pixbuf reads default_icon's bytes in place: RGBA, 8 bits per channel, with a stride of
    // size * 4. The buffer must hold size * size * 4 bytes; for example, size 64 needs 16384
    // bytes.
    GdkPixbuf *icon = gdk_pixbuf_new_from_data(context_->default_icon.data(), GDK_COLORSPACE_RGB,
                                               TRUE, 8, size, size, size * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
}

void GtkShellImpl::apply_background(Window &window, const WindowOptions &options) {
    GdkScreen *screen = gtk_widget_get_screen(window.gtk_window);
    bool composited = screen != nullptr && gdk_screen_is_composited(screen);
    // Transparency is honored only on a compositing screen; otherwise background_color, if any,
    // applies.
    if (options.transparent && composited) {
        if (GdkVisual *visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window.gtk_window, visual);
            gtk_widget_set_app_paintable(window.gtk_window, TRUE);
        }
        GdkRGBA clear{0, 0, 0, 0};
        // The page background is cleared even when the screen offers no RGBA visual.
        webkit_web_view_set_background_color(window.view, &clear);
    } else if (options.background_color) {
        const Rgba &c = *options.background_color;
        // Channels are mapped from 0-255 to 0-1 and alpha is fixed at opaque. For example, r = 128
        // gives about 0.502.
        GdkRGBA color{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
        webkit_web_view_set_background_color(window.view, &color);
    }
}

void GtkShellImpl::refresh_labels() {
    // The list is built before taking labels_lock_, so the lock is held only for the move into
    // labels_.
    std::vector<std::string> labels;
    for (const auto &[label, window] : windows_)
        labels.push_back(label);
    std::lock_guard guard(labels_lock_);
    labels_ = std::move(labels);
}

// A linear search over all windows, returning nullptr when no window owns the view.
Window *GtkShellImpl::window_for_view(WebKitWebView *view) {
    for (auto &[label, window] : windows_) {
        if (window->view == view)
            return window.get();
    }
    return nullptr;
}

void GtkShellImpl::on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    guarded("load-changed", [&] {
        auto *window = static_cast<Window *>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            // A new page starts: the old page's channels have no reader any more, its event
            // listeners are gone with it, and what it opened (sessions, programs, requests)
            // ends. Until the new page commits, calls still count as the old page's, so what
            // they open ends at once.
            window->pushed.stop_all();
            window->channels->close_all();
            window->shell->listeners_.clear(window->label);
            ipc::PageResources::shared().end_page(window->page);
        }
        // window->page is replaced only on commit. Between a start and a commit, it still names
        // the page that was just ended.
        if (event == WEBKIT_LOAD_COMMITTED)
            window->page = ipc::PageResources::shared().begin_page();
        // Only the start and the finish are reported, and only when a handler is set; a redirect
        // and a commit are not reported. A missing URI is passed on as an empty string.
        if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) &&
            window->shell->page_load_handler_) {
            const char *uri = webkit_web_view_get_uri(view);
            window->shell->page_load_handler_(*window->shell, window->label,
                                              event == WEBKIT_LOAD_STARTED ? PageLoad::started
                                                                           : PageLoad::finished,
                                              uri ? uri : "");
        }
    });
}

gboolean GtkShellImpl::on_decide_policy(WebKitWebView *view, WebKitPolicyDecision *decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    // A failure refuses the navigation: the page stays where it is.
    return guarded("decide-policy", gboolean(TRUE),
                   [&] { return decide_policy(view, decision, type, data); });
}

gboolean GtkShellImpl::decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                     WebKitPolicyDecisionType type, gpointer) {
    // Response decisions, such as whether to display a download, return FALSE, so WebKit applies
    // its default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto *navigation = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
    std::string_view target = uri ? uri : "";
    // Only kOrigin URLs and about:blank count as the app's own. Returning FALSE for a same-view
    // navigation lets WebKit use it; a new-window request is refused even for the app's own URLs.
    bool ours = target.starts_with(kOrigin) || target == "about:blank";
    if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    // Everything else leaves the app: a webview with the bridge never shows a foreign page.
    webkit_policy_decision_ignore(decision);
    if (!ours && webkit_navigation_action_is_user_gesture(navigation) &&
        (target.starts_with("https://") || target.starts_with("http://") ||
         target.starts_with("mailto:"))) {
        GAppLaunchContext *context = launch_context_for_children();
        // A launch failure is ignored here, because the navigation is already refused either way.
        g_app_info_launch_default_for_uri(uri, context, nullptr);
        g_object_unref(context);
    }
    return TRUE;
}

// Our own page starts with notifications allowed (a command that finished in a background tab);
// WebKit hands them to the desktop's notification service.
void GtkShellImpl::on_initialize_notification_permissions(WebKitWebContext *context, gpointer) {
    guarded("initialize-notification-permissions", [&] {
        // The allowed list holds a single origin, built from kOrigin; no origins are passed as
        // disallowed.
        WebKitSecurityOrigin *origin =
            webkit_security_origin_new_for_uri(std::string(kOrigin).c_str());
        GList *allowed = g_list_append(nullptr, origin);
        webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
        // g_list_free frees only the list cells, so the origin is released separately on the next
        // line.
        g_list_free(allowed);
        webkit_security_origin_unref(origin);
    });
}

// Only our own page may show desktop notifications; every other kind of permission keeps
// WebKit's default answer, which is no.
gboolean GtkShellImpl::on_permission_request(WebKitWebView *view,
                                             WebKitPermissionRequest *request, gpointer) {
    return guarded("permission-request", FALSE, [&]() -> gboolean {
        if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
            return FALSE;
        // The check uses the URL the view shows now. A view with no URI is denied.
        const char *uri = webkit_web_view_get_uri(view);
        if (uri != nullptr && std::string_view(uri).starts_with(kOrigin))
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    });
}

void GtkShellImpl::on_view_close(WebKitWebView *, gpointer data) {
    // The page asked to close, for example through window.close(). The toplevel is destroyed
    // without asking close_request_allowed, and on_window_destroyed then cleans up.
    guarded("close", [&] { gtk_widget_destroy(static_cast<Window *>(data)->gtk_window); });
}

// pendra's web process extension says it is in place in the page's process: channels opened
// from now on get their pieces as bytes. A message from an extension of another build, or any
// other message, changes nothing.
gboolean GtkShellImpl::on_user_message(WebKitWebView *, WebKitUserMessage *message, gpointer data) {
    return guarded("user-message-received", gboolean(FALSE), [&]() -> gboolean {
        const char *name = webkit_user_message_get_name(message);
        // Returning FALSE leaves any other user message unhandled for WebKit.
        if (name == nullptr || std::string_view(name) != page_bytes::kReadyMessage)
            return FALSE;
        GVariant *parameters = webkit_user_message_get_parameters(message);
        if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING) &&
            std::string_view(g_variant_get_string(parameters, nullptr)) == page_bytes::kBuildId) {
            static_cast<Window *>(data)->page_bytes = true;
        }
        return TRUE;
    });
}

// The page's process is gone; the one that replaces it says again whether it has the extension.
void GtkShellImpl::on_web_process_terminated(WebKitWebView *, WebKitWebProcessTerminationReason,
                                             gpointer data) {
    static_cast<Window *>(data)->page_bytes = false;
}

gboolean GtkShellImpl::on_delete_event(GtkWidget *, GdkEvent *, gpointer data) {
    // A failing close-request handler does not keep the window open.
    return guarded("delete-event", gboolean(FALSE), [&] {
        auto *window = static_cast<Window *>(data);
        // Returning TRUE stops GTK's default handler, so the window stays open; FALSE lets GTK
        // destroy it.
        return window->shell->close_request_allowed(window->label) ? FALSE : TRUE;
    });
}

void GtkShellImpl::on_window_destroyed(GtkWidget *widget, gpointer data) {
    guarded("destroy", [&] { window_destroyed(widget, data); });
}

// window_destroyed tears down in a set order: the page's pushes, channels, listeners and resources
// end first. Then every handler bound to this Window is disconnected, because erasing it from
// windows_ frees it. That is why shell is read into a local beforehand and window is not touched
// after the erase.
void GtkShellImpl::window_destroyed(GtkWidget *, gpointer data) {
    auto *window = static_cast<Window *>(data);
    GtkShellImpl *shell = window->shell;
    window->pushed.stop_all();
    window->channels->close_all();
    shell->listeners_.clear(window->label);
    ipc::PageResources::shared().end_page(window->page);
    g_signal_handlers_disconnect_by_data(window->view, window);
    g_signal_handlers_disconnect_by_data(window->content, window);
    g_signal_handlers_disconnect_by_data(window->gtk_window, window);
    // The content manager was created by this Window with webkit_user_content_manager_new, so its
    // reference is dropped here.
    g_object_unref(window->content);
    auto it = shell->windows_.find(window->label);
    if (it != shell->windows_.end())
        shell->windows_.erase(it);
    shell->refresh_labels();
    // Both of these run after the erase, so the list and the activation state no longer include
    // the closed window.
    shell->update_activation();
    // The application lives as long as a main window does; the settings window alone does
    // not keep it (nothing could bring a main window back).
    if (!shell->options_.automation && !shell->main_window_left())
        shell->finish_event_loop();
}

} // namespace pendra::platform::gtk::detail
