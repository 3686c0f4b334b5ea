#include "ipc/page_resources.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pendra::ipc {
namespace {

TEST(PageResources, EndingAPageRunsItsCleanUpsOnly) {
    PageResources pages;
    PageId first = pages.begin_page();
    PageId second = pages.begin_page();
    std::vector<std::string> ran;
    pages.hold(first, [&] { ran.push_back("first-a"); });
    auto released = pages.hold(first, [&] { ran.push_back("released"); });
    pages.hold(second, [&] { ran.push_back("second"); });
    pages.release(released);
    EXPECT_EQ(pages.held(), 2u);

    EXPECT_TRUE(pages.live(first));
    pages.end_page(first);
    EXPECT_FALSE(pages.live(first));
    EXPECT_TRUE(pages.live(0));
    EXPECT_EQ(ran, std::vector<std::string>{"first-a"});
    EXPECT_EQ(pages.held(), 1u);
    // A command of the ended page that finishes late: its resource is ended at once.
    EXPECT_EQ(pages.hold(first, [&] { ran.push_back("late"); }), 0u);
    EXPECT_EQ(ran.back(), "late");
    // No page: nothing is held, nothing runs.
    EXPECT_EQ(pages.hold(0, [&] { ran.push_back("native"); }), 0u);
    EXPECT_EQ(ran.back(), "late");
    pages.end_page(second);
    EXPECT_EQ(ran.back(), "second");
    EXPECT_EQ(pages.held(), 0u);
}

TEST(PageResources, ACleanUpMayRegisterAndReleaseWithoutDeadlock) {
    PageResources pages;
    PageId page = pages.begin_page();
    PageId next = pages.begin_page();
    bool nested = false;
    auto inner = pages.hold(next, [] {});
    pages.hold(page, [&] {
        pages.release(inner);
        pages.hold(page, [&] { nested = true; }); // the page has ended: runs at once
    });
    pages.end_page(page);
    EXPECT_TRUE(nested);
    EXPECT_EQ(pages.held(), 0u);
}

} // namespace
} // namespace pendra::ipc
