// What every backend does with a call from a page: shell commands ("plugin:<facility>|<cmd>")
// pass the access check and go to their facility; everything else goes to the command
// handler; a name nobody knows is answered "Command {} not found".
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace pendra::platform {

using FacilityMap = std::map<std::string, std::shared_ptr<Facility>, std::less<>>;

void route_invocation(ipc::Invocation& invocation, const Shell::CommandHandler& handler,
                      const FacilityMap& facilities, const Shell::AccessCheck& access_check);

} // namespace pendra::platform
