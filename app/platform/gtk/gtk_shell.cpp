/*
 * Makes the GTK shell: the options move into a new GtkShellImpl, returned as a Shell.
 */
#include "platform/gtk/gtk_shell.hpp"

#include "platform/gtk/gtk_shell_impl.hpp"

namespace pendra::platform::gtk {

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
    return std::make_unique<detail::GtkShellImpl>(std::move(options));
}

} // namespace pendra::platform::gtk
