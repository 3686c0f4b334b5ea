#include "platform/gtk/gtk_shell.hpp"

#include "platform/gtk/gtk_shell_impl.hpp"

namespace pendra::platform::gtk {

namespace {

// Without a session bus address in the environment (a start outside a desktop session), each
// library that wants the bus finds it through `dbus-launch --autolaunch`, a process started and
// waited for: GTK's start, the accessibility bridge (which keeps a connection of its own) and
// the web view's processes each ran it again, one after the other, before the page could load.
// Asked once here, before any thread exists (the environment is changed), the address goes into
// the environment and every later connection, in this process and its children, goes straight
// to the same bus. The bus itself, and accessibility on it, are as before.
void share_session_bus() {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr || g_getenv("DISPLAY") == nullptr)
        return;
    GError *error = nullptr;
    gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr && address[0] != '\0')
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
    // No bus to be had: the libraries find none either and go on without one, as before.
    if (error != nullptr)
        g_error_free(error);
    g_free(address);
}

} // namespace

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
    share_session_bus();
    return std::make_unique<detail::GtkShellImpl>(std::move(options));
}

} // namespace pendra::platform::gtk
