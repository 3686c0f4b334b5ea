#include "platform/callback_guard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pendra::platform {
namespace {

struct Recorder : log::Logger {
    std::vector<std::string> lines;
    void log(log::Level level, std::string_view target, std::string_view message) override {
        lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(message));
    }
};

// An exception that left a GTK or WebKit callback unwound through C frames and ended the
// process; the guard logs it and answers the fallback.
TEST(CallbackGuard, AnExceptionIsLoggedAndTheFallbackAnswered) {
    log::reset_for_tests();
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(log::set_logger(recorder));
    log::set_max_level(log::Level::warn);

    EXPECT_EQ(guarded("decide-policy", 7, [] { return 3; }), 3);
    EXPECT_EQ(guarded("decide-policy", 7, []() -> int { throw std::runtime_error("bad uri"); }), 7);
    bool ran = false;
    guarded("load-changed", [&] {
        ran = true;
        throw 42; // not an exception class
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(recorder->lines, (std::vector<std::string>{
                                   "error pendra::platform::callback decide-policy failed: bad uri",
                                   "error pendra::platform::callback load-changed failed: unknown exception",
                               }));
    log::reset_for_tests();
}

} // namespace
} // namespace pendra::platform
