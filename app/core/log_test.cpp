/*
 * Checks with a recording logger that the first installed logger stays, that records before
 * installation or above the maximum level are lost, and that the rejected logger hears nothing.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace pendra::log {
namespace {

struct Recorder : Logger {
    std::vector<std::string> lines;
    void log(Level level, std::string_view target, std::string_view message) override {
        lines.push_back(std::string(level_name(level)) + " " + std::string(target) + " " +
                        std::string(message));
    }
};

TEST(Log, FirstLoggerStaysAndMaxLevelFilters) {
    // The logger is process-wide, so it is cleared first and again at the end.
    reset_for_tests();
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    write(Level::error, "x", "before any logger"); // goes nowhere
    EXPECT_TRUE(set_logger(first));
    EXPECT_FALSE(set_logger(second));
    set_max_level(Level::warn);
    info("pty", "dropped");
    warn("pty", "kept");
    error("assets", "kept too");
    EXPECT_EQ(first->lines, (std::vector<std::string>{"warn pty kept", "error assets kept too"}));
    EXPECT_TRUE(second->lines.empty());
    reset_for_tests();
}

} // namespace
} // namespace pendra::log
