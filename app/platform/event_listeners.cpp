/*
 * Keeps a mutex-guarded map from (window label, event name) to the set of listener ids, so add,
 * remove, clear and wants may be called from any thread. A key stays in the map only while it
 * holds at least one id, which lets wants answer with a plain lookup, and clear drops every key of
 * one label at once.
 */
#include "platform/event_listeners.hpp"

namespace pendra::platform {

std::uint64_t EventListeners::add(std::string_view label, std::string_view event) {
    std::lock_guard guard(lock_);
    // Ids start at 1 and only grow, so no later add reuses an id that an earlier remove gave back.
    std::uint64_t id = next_id_++;
    listeners_[{std::string(label), std::string(event)}].insert(id);
    return id;
}

void EventListeners::remove(std::string_view label, std::string_view event, std::uint64_t id) {
    std::lock_guard guard(lock_);
    auto it = listeners_.find(std::pair<std::string, std::string>(label, event));
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
}

void EventListeners::clear(std::string_view label) {
    std::lock_guard guard(lock_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (it->first.first == label) it = listeners_.erase(it);
        else ++it;
    }
}

bool EventListeners::wants(std::string_view label, std::string_view event) const {
    std::lock_guard guard(lock_);
    return listeners_.count(std::pair<std::string, std::string>(label, event)) != 0;
}

bool valid_event_name(std::string_view event) {
    if (event.empty()) return false;
    for (char c : event) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool page_decides_close(const EventListeners& listeners, std::string_view label) {
    return listeners.wants(label, kCloseRequestedEvent);
}

} // namespace pendra::platform
