#include "platform/shell_routing.hpp"

#include "core/excerpt.hpp"
#include "ipc/dispatcher.hpp"

namespace pendra::platform {

void route_invocation(ipc::Invocation& invocation, const Shell::CommandHandler& handler,
                      const FacilityMap& facilities, const Shell::AccessCheck& access_check) {
    const std::string& name = invocation.name();
    constexpr std::string_view kPrefix = "plugin:";
    if (!name.starts_with(kPrefix)) {
        if (!handler || !handler(invocation)) invocation.reject(ipc::command_not_found(name));
        return;
    }
    std::string_view rest = std::string_view(name).substr(kPrefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos || !access_check) {
        invocation.reject("Command " + excerpt(name) + " not allowed by ACL");
        return;
    }
    // Only the application's own pages reach the shell's commands (the backends refuse calls
    // from any other page before routing), so every call that gets here is local.
    auto scopes = access_check(name, invocation.caller().window_label, invocation.caller().webview_label, true);
    if (!scopes) {
        invocation.reject(scopes.error());
        return;
    }
    auto facility = facilities.find(rest.substr(0, bar));
    bool handled = facility != facilities.end();
    if (handled) {
        // A facility that still throws answers with that as its error instead of ending the
        // application from inside the webview's callback.
        ipc::run_guarded(invocation, [&](ipc::Invocation& call) {
            handled = facility->second->handle(rest.substr(bar + 1), call, *scopes);
        });
    }
    if (!handled) invocation.reject(ipc::command_not_found(name));
}

} // namespace pendra::platform
