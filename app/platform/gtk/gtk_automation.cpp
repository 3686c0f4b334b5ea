// The WebDriver session (--automation): WebKitWebDriver asks for web views and gets windows.
#include "platform/gtk/gtk_shell_impl.hpp"

namespace pendra::platform::gtk::detail {

// WebKit calls this from C signal emission, so a throw in create_web_view answers a null view
// instead of unwinding.
WebKitWebView *GtkShellImpl::on_create_web_view(WebKitAutomationSession *session, gpointer data) {
    return guarded("create-web-view", static_cast<WebKitWebView *>(nullptr),
                   [&] { return create_web_view(session, data); });
}

WebKitWebView *GtkShellImpl::create_web_view(WebKitAutomationSession *, gpointer data) {
    auto *shell = static_cast<GtkShellImpl *>(data);
    // The new window copies the options of the first configured window, or takes the defaults when
    // there is no context or no window list.
    WindowOptions options = shell->context_ && !shell->context_->windows.empty()
                                ? shell->context_->windows[0]
                                : WindowOptions{};
    // The first view is named "main" while no window has that label; later ones take
    // "automation-1", "automation-2" and so on from the counter.
    options.label = shell->windows_.count("main")
                        ? "automation-" + std::to_string(++shell->automation_views_)
                        : std::string("main");
    auto window = shell->make_window(options, false);
    if (!window)
        fatal("cannot make a window for automation: " + window.error());
    return (*window)->view;
}

void GtkShellImpl::on_automation_started(WebKitWebContext *context,
                                         WebKitAutomationSession *session, gpointer data) {
    guarded("automation-started", [&] { automation_started(context, session, data); });
}

void GtkShellImpl::automation_started(WebKitWebContext *, WebKitAutomationSession *session,
                                      gpointer data) {
    auto *shell = static_cast<GtkShellImpl *>(data);
    // The session is given the package name, or "pendra" without a context, and the version when
    // there is one; the local reference to the info is dropped once it has been handed over.
    WebKitApplicationInfo *info = webkit_application_info_new();
    std::string name = shell->context_ ? shell->context_->package.name : "pendra";
    webkit_application_info_set_name(info, name.c_str());
    if (shell->context_) {
        const auto &v = shell->context_->package.version;
        webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                            static_cast<guint64>(v.minor),
                                            static_cast<guint64>(v.patch));
    }
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The shell is the callback data, which create_web_view casts back to reach its context and
    // windows.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShellImpl::on_create_web_view),
                     shell);
}

} // namespace pendra::platform::gtk::detail
