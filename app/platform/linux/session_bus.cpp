/*
 * Settles DBUS_SESSION_BUS_ADDRESS at start. decide_session_bus takes the environment reader and
 * the look-up as functions, so its choice can be tested without a real bus, and it only answers
 * what to do. settle_session_bus binds those functions to getenv and to GIO's look-up, then writes
 * any chosen address into the environment. gio_lookup turns GIO's answer into a BusLookupResult
 * and releases GIO's string and error.
 */
#include "platform/linux/session_bus.hpp"

#include <gio/gio.h>

#include <cstdlib>

namespace pendra::platform {

namespace {

constexpr const char *kVariable = "DBUS_SESSION_BUS_ADDRESS";

BusLookupResult gio_lookup() {
    GError *error = nullptr;
    char *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    BusLookupResult result;
    if (address != nullptr) {
        // GIO hands back a string the caller must free, so it is copied into the result before
        // g_free.
        result.address = address;
        g_free(address);
    } else {
        // A failure that comes without a message still gets a text, so problem is never empty when
        // address is.
        result.problem =
            error != nullptr && error->message != nullptr ? error->message : "no address";
    }
    if (error != nullptr)
        g_error_free(error);
    return result;
}

} // namespace

SessionBusDecision
decide_session_bus(const std::function<std::optional<std::string>(std::string_view)> &variable,
                   const std::function<BusLookupResult()> &lookup) {
    SessionBusDecision decision;
    auto named = variable(kVariable);
    // An empty value counts as none named, so "DBUS_SESSION_BUS_ADDRESS=" still leads to a
    // look-up.
    if (named && !named->empty())
        return decision;
    auto found = lookup();
    // An empty answer is a failure too. The look-up's own text is kept when it gave one, otherwise
    // the problem reads "no session bus found: no address".
    if (!found.address || found.address->empty()) {
        decision.problem =
            "no session bus found: " + (found.problem.empty() ? "no address" : found.problem);
        return decision;
    }
    // The address goes into every process's environment: one GIO would not parse is not passed on.
    if (!g_dbus_is_supported_address(found.address->c_str(), nullptr)) {
        decision.problem =
            "no session bus found: the look-up answered an address that is not one (" +
            *found.address + ")";
        return decision;
    }
    // Reached only after the address passed the check, so problem stays empty whenever an address
    // is set.
    decision.address = std::move(found.address);
    return decision;
}

std::string settle_session_bus() {
    auto variable = [](std::string_view name) -> std::optional<std::string> {
        const char *value = std::getenv(std::string(name).c_str());
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    };
    auto decision = decide_session_bus(variable, gio_lookup);
    // setenv overwrites here, but decide_session_bus gives an address only when the variable was
    // unset or empty, so no value the user set is ever replaced.
    if (decision.address)
        ::setenv(kVariable, decision.address->c_str(), 1);
    return decision.problem;
}

} // namespace pendra::platform
