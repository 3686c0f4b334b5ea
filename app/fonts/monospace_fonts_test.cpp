/*
 * Tests the monospace font listing at three levels: the direct fontconfig query, the process-wide
 * cache under concurrent calls, and the list_monospace_fonts command row answering through a test
 * invocation. The first and last tests need the DejaVu fonts installed. The cache test compares
 * answers only with one another, so it holds whatever fonts the machine has.
 */
#include "fonts/monospace_fonts.hpp"

#include "ipc/test_support.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace pendra::fonts {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Needs the DejaVu fonts (fonts-dejavu-core), which scripts/setup.sh installs.
TEST(MonospaceFontsTest, ListsMonospaceFamiliesOnlySortedOnce) {
    auto families = list_monospace_families();
    EXPECT_TRUE(contains(families, "DejaVu Sans Mono"));
    EXPECT_FALSE(contains(families, "DejaVu Sans"));
    EXPECT_FALSE(contains(families, "DejaVu Serif"));
    // fontconfig calls the colour emoji font fixed-width; it draws no text and was offered.
    EXPECT_FALSE(contains(families, "Noto Color Emoji"));
    // is_sorted uses std::string's operator<, which is the byte-wise order the listing promises.
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    // With no predicate, adjacent_find looks for two equal neighbours, and in a sorted list that
    // is the only place a duplicate can be.
    EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());
}

// Whether or not an earlier test has already filled the cache, every thread's answer and the
// cached list afterwards must be one and the same list.
TEST(MonospaceFontsTest, ConcurrentFirstCallsAnswerTheSameListAndTheCacheKeepsOne) {
    std::vector<std::vector<std::string>> answers(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = cached_monospace_families(); });
    for (auto& thread : threads) thread.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);
    auto cached = monospace_families_if_cached();
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(*cached, answers[0]);
}

TEST(MonospaceFontsTest, TheCommandAnswersTheCachedListAsJson) {
    auto row = list_monospace_fonts_row();
    EXPECT_EQ(row.kind, ipc::Kind::async);
    auto answer = std::make_shared<ipc::testing::Answer>();
    {
        auto invocation = ipc::testing::make_invocation("list_monospace_fonts", ipc::Json::object(), answer);
        row.run(invocation);
    }
    ASSERT_TRUE(answer->ok);
    ASSERT_TRUE(answer->value.is_array());
    // Equality with cached_monospace_families shows that the command reads the same cache the
    // direct calls use.
    EXPECT_EQ(answer->value.get<std::vector<std::string>>(), cached_monospace_families());
    EXPECT_TRUE(contains(answer->value.get<std::vector<std::string>>(), "DejaVu Sans Mono"));
}

} // namespace
} // namespace pendra::fonts
