// Every thread the application starts installs an alternate signal stack, or a stack overflow
// on it cannot be recorded. start_thread does it; a bare std::thread does not, so none may be
// constructed outside the starter. (A thread that needs a stack size of its own, the startup's
// big stack, calls install_signal_stack_for_current_thread itself.)
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/signal_stack.hpp"

namespace pendra {
namespace {
namespace fs = std::filesystem;

// Regression: the font warm-up and the renderer watchdog were bare std::threads.
TEST(ThreadStart, NoThreadIsStartedOutsideTheStarter) {
    const std::regex bare_start(R"(std::j?thread\s*(\w+\s*)?[({])");
    std::vector<std::string> found;
    std::size_t scanned = 0;
    for (const char *top : {"app", "pendra-edit", "pendra-os", "pendra-mcp"}) {
        fs::path folder = fs::path(PENDRA_SOURCE_DIR) / top;
        if (!fs::exists(folder))
            continue;
        for (const auto &entry : fs::recursive_directory_iterator(folder)) {
            const auto name = entry.path().filename().string();
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp"))
                continue;
            // Tests start threads of their own; the starter itself is the one allowed place.
            if (name.find("test") != std::string::npos || name.rfind("signal_stack.", 0) == 0)
                continue;
            ++scanned;
            std::ifstream file(entry.path());
            std::string line;
            for (int number = 1; std::getline(file, line); ++number)
                if (std::regex_search(line, bare_start))
                    found.push_back(entry.path().string() + ":" + std::to_string(number) + ": " +
                                    line);
        }
    }
    EXPECT_GT(scanned, 100u) << "the sources were not found under " << PENDRA_SOURCE_DIR;
    std::ostringstream list;
    for (const auto &place : found)
        list << place << '\n';
    EXPECT_TRUE(found.empty()) << "start these with threads::start_thread:\n" << list.str();
}

TEST(ThreadStart, TheStarterGivesTheThreadItsSignalStack) {
    bool has_stack = false;
    std::size_t resident_pages = 1;
    threads::start_thread([&] {
        has_stack = threads::has_signal_stack();
        // No handler ran on it yet, so none of its pages should take memory (every thread has
        // one: a stack written when it is made costs its full size in each).
        stack_t current{};
        ASSERT_EQ(::sigaltstack(nullptr, &current), 0);
        std::vector<unsigned char> pages((current.ss_size + 4095) / 4096);
        ASSERT_EQ(::mincore(current.ss_sp, current.ss_size, pages.data()), 0);
        resident_pages = static_cast<std::size_t>(
            std::count_if(pages.begin(), pages.end(), [](unsigned char page) { return page & 1; }));
    }).join();
    EXPECT_TRUE(has_stack);
    EXPECT_EQ(resident_pages, 0u);
}

} // namespace
} // namespace pendra
