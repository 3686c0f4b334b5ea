// The session bus's address, settled once at start for every process the application starts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pendra::platform {

// What a look-up of the session bus found: an address, or why there is none.
struct BusLookupResult {
    std::optional<std::string> address;
    std::string problem;
};

// What to do about DBUS_SESSION_BUS_ADDRESS at start.
struct SessionBusDecision {
    // The address to put into the environment, when it named none and one was found.
    std::optional<std::string> address;
    // Why none was put there, when the environment named none and the look-up failed; empty
    // otherwise. The environment is then left as it was.
    std::string problem;
};

// Outside a desktop session (a virtual display, a remote login) the environment names no
// session bus, and then the toolkit, the accessibility bridge and each of the webview's
// processes look for one on their own: each such look-up starts `dbus-launch --autolaunch`
// and waits for it. Looked up once here (the runtime folder's bus, else the display's
// autolaunched one) and put into the environment, every later process connects straight to
// it. An address the environment names, even one that does not answer, is the user's choice
// and is not looked at; `lookup` is called only when there is none.
SessionBusDecision
decide_session_bus(const std::function<std::optional<std::string>(std::string_view)> &variable,
                   const std::function<BusLookupResult()> &lookup);

// decide_session_bus on this process's environment with GIO's own look-up, and the address
// set into the environment. Call it before the toolkit starts and before any other thread
// runs. Answers the problem (empty when there was none) for the log.
std::string settle_session_bus();

} // namespace pendra::platform
