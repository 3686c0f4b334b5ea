// Which page listens to which event, per window label. Both backends keep one: an event goes
// only to windows whose page listens to it, and a page that loads anew starts with none.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.hpp"

namespace pendra::platform {

class EventListeners {
  public:
    std::uint64_t add(std::string_view label, std::string_view event);
    void remove(std::string_view label, std::string_view event, std::uint64_t id);
    // The page of the window went away (reload, navigation, close).
    void clear(std::string_view label);
    bool wants(std::string_view label, std::string_view event) const;

  private:
    mutable std::mutex lock_;
    std::uint64_t next_id_ = 1;
    // (label, event) -> listener ids
    std::map<std::pair<std::string, std::string>, std::set<std::uint64_t>, std::less<>> listeners_;
};

// True when the page of window `label` decides its own closes (it listens to
// kCloseRequestedEvent); the caller then refuses the close and sends the page that event.
bool page_decides_close(const EventListeners& listeners, std::string_view label);

// Event names: letters, digits and "-/:_", as the bridge allows them.
bool valid_event_name(std::string_view event);

} // namespace pendra::platform
