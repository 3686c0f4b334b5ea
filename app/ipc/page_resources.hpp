// What a page opened (terminal sessions, child programs, HTTP requests) ends with the page. The
// shell gives every page load an id and ends it when the page unloads (reload, navigation,
// window closed); commands register a clean-up under the id of the page that called them.
//
//   auto held = PageResources::shared().hold(invocation.caller().page, [=] { close(id); });
//   ... when the resource ends by itself: PageResources::shared().release(held);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace pendra::ipc {

// 0: no page (a native caller, a test); nothing is held for it.
using PageId = std::uint64_t;

class PageResources {
  public:
    using Handle = std::uint64_t;

    // A new page's id.
    PageId begin_page();
    // The page is gone: its clean-ups run now, on the calling thread, outside the lock.
    // Clean-ups registered for it later run at once.
    void end_page(PageId page);
    // Registers a clean-up for the page. When the page has ended already, the clean-up runs at
    // once and the answer is 0 (as for page 0, where nothing runs).
    Handle hold(PageId page, std::function<void()> cleanup);
    // The resource ended by itself: its clean-up is dropped without running.
    void release(Handle handle);
    // Whether the page is still shown (page 0, no page, counts as live).
    bool live(PageId page) const;
    // Clean-ups waiting for their pages.
    std::size_t held() const;

    static PageResources &shared();

  private:
    mutable std::mutex lock_;
    PageId next_page_ = 1;
    Handle next_handle_ = 1;
    std::set<PageId> live_;
    std::map<Handle, std::pair<PageId, std::function<void()>>> cleanups_;
};

} // namespace pendra::ipc
