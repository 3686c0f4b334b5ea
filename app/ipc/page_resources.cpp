/*
 * Keeps the set of live page ids and a table of clean-ups, each tagged with its page and found by
 * a handle, all behind one mutex. Page ids and handles both start at 1, so 0 can mean no page and
 * nothing held. Clean-ups are run or destroyed only after the lock is let go, which lets a
 * clean-up call hold or release on the same object.
 */
#include "ipc/page_resources.hpp"

#include <vector>

namespace pendra::ipc {

PageId PageResources::begin_page() {
    std::lock_guard guard(lock_);
    PageId page = next_page_++;
    live_.insert(page);
    return page;
}

void PageResources::end_page(PageId page) {
    // Collected under the lock and run after it, so a clean-up that re-enters this object does not
    // deadlock on lock_.
    std::vector<std::function<void()>> due;
    {
        std::lock_guard guard(lock_);
        live_.erase(page);
        for (auto it = cleanups_.begin(); it != cleanups_.end();) {
            if (it->second.first == page) {
                due.push_back(std::move(it->second.second));
                it = cleanups_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &cleanup : due)
        cleanup();
}

PageResources::Handle PageResources::hold(PageId page, std::function<void()> cleanup) {
    // For page 0 the clean-up is neither stored nor run; it is simply dropped.
    if (page == 0)
        return 0;
    {
        std::lock_guard guard(lock_);
        if (live_.count(page) != 0) {
            Handle handle = next_handle_++;
            cleanups_.emplace(handle, std::make_pair(page, std::move(cleanup)));
            return handle;
        }
    }
    // A page that ended while its command was on the way.
    cleanup();
    return 0;
}

void PageResources::release(Handle handle) {
    if (handle == 0)
        return;
    // Declared before the guard so that it is destroyed after the guard unlocks, since locals are
    // destroyed in reverse order.
    std::function<void()> dropped;
    std::lock_guard guard(lock_);
    auto it = cleanups_.find(handle);
    if (it == cleanups_.end())
        return;
    dropped = std::move(it->second.second); // destroyed after the lock is released
    cleanups_.erase(it);
}

bool PageResources::live(PageId page) const {
    if (page == 0) return true;
    std::lock_guard guard(lock_);
    return live_.count(page) != 0;
}

std::size_t PageResources::held() const {
    std::lock_guard guard(lock_);
    return cleanups_.size();
}

PageResources &PageResources::shared() {
    static auto *resources = new PageResources(); // used by detached threads until the end
    return *resources;
}

} // namespace pendra::ipc
