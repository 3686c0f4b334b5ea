/*
 * Tests the watchdog rules on a fixed instant of the monotonic clock, with every time given as an
 * offset from kStart so no test sleeps. The fixture drives record_heartbeat and watchdog_pass
 * directly on its own table and window list. A final test runs watchdog_loop with a fake clock and
 * sleep that advance time by each requested period and stop after a set count.
 */
#include "log/log_startup.hpp"
#include "log/test_files.hpp"
#include "log/watchdog.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <thread>

namespace pendra::watchdog {
namespace {

using namespace std::chrono_literals;
using app_log::testing::lines_of;
using app_log::testing::TempFolder;
using app_log::testing::without_time;

// The version only shows up in the "renderer.ready" message.
constexpr std::string_view kVersion = "0.6.2";

// A fixed instant on the monotonic clock; tests move forward from it without sleeping.
const Instant kStart = Instant{} + 1000h;

// The window list starts with just "main", so the fixture's beats are never removed as closed
// windows unless a test changes it.
class WatchdogTest : public ::testing::Test {
  protected:
    state::Watchdog watchdog;
    state::AppState app_state;
    std::vector<std::string> windows = {"main"};

    // Heartbeats are stamped at kStart plus the offset; breadcrumbs and hidden default to absent.
    std::vector<LogLine> beat(Instant::duration at,
                              std::optional<std::vector<std::string>> crumbs = {},
                              std::optional<bool> hidden = {}, std::string label = "main") {
        return record_heartbeat(watchdog, label, std::move(crumbs), hidden, kStart + at, kVersion);
    }
    std::vector<LogLine> pass(Instant::duration at) {
        return watchdog_pass(watchdog, app_state, windows, kStart + at);
    }
};

TEST_F(WatchdogTest, FirstHeartbeatSaysReadyThenQuiet) {
    EXPECT_EQ(beat(0s), (std::vector<LogLine>{
                            {"info", "renderer.ready", "[main] renderer live (pendra 0.6.2)"}}));
    EXPECT_TRUE(beat(1s).empty());
    // At 2 s the window has been silent 1 s, well below the threshold.
    EXPECT_TRUE(pass(2s).empty());
    EXPECT_TRUE(beat(3s).empty());
}

TEST_F(WatchdogTest, SilenceThresholdsReportOncePerEpisode) {
    struct Case {
        bool hidden;
        Instant::duration silence;
        std::string source; // empty: no report
    };
    // The 7.9 s and 89.9 s cases truncate to 7 and 89 whole seconds, just short of their
    // thresholds. A hidden window silent 10 s is far below 89.
    const Case cases[] = {
        {false, 7900ms, ""}, {false, 8s, "renderer.hang"},   {false, 10min, "renderer.hang"},
        {true, 89900ms, ""}, {true, 90s, "renderer.silent"}, {true, 10s, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hidden) + " " + std::to_string(c.silence.count()));
        // Each case starts from an empty table, so its beat is a first heartbeat.
        watchdog = {};
        beat(0s, {}, c.hidden);
        auto lines = pass(c.silence);
        if (c.source.empty()) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].source, c.source);
        EXPECT_EQ(lines[0].level, c.hidden ? "warn" : "crash");
        // However long it goes on, the same silence is not reported again.
        EXPECT_TRUE(pass(c.silence + 2s).empty());
        EXPECT_TRUE(pass(c.silence + 1h).empty());
    }
}

TEST_F(WatchdogTest, ReportCarriesSilenceCountsAndBreadcrumbs) {
    app_state.sessions->value = {{"s1", nullptr}, {"s2", nullptr}};
    app_state.agents->value = {{"a1", nullptr}};
    // Both windows must be listed, or the pass would erase them before checking their silence.
    windows = {"main", "main-2"};
    beat(0s, std::vector<std::string>{"tab:new", "pane:split"});
    beat(0s, std::vector<std::string>{}, true, "main-2");
    // 120.25 s of silence is above both thresholds, so the visible and the hidden window are each
    // reported once, with the same session and agent counts.
    auto lines = pass(120s + 250ms);
    EXPECT_EQ(lines, (std::vector<LogLine>{
                         {"crash", "renderer.hang",
                          "[main] renderer unresponsive for 120.2s | pty sessions=2 agents=1 | "
                          "breadcrumbs: tab:new -> pane:split"},
                         {"warn", "renderer.silent",
                          "[main-2] renderer hidden and silent for 120.2s | pty sessions=2 "
                          "agents=1 | breadcrumbs: none"},
                     }));
}

TEST_F(WatchdogTest, HeartbeatAfterAReportSaysHowLongItWasBlocked) {
    beat(0s);
    // Silence is measured from the latest beat, so at 19 s the silence is 9 s, and it gets
    // reported.
    beat(10s); // silence that was never reported: nothing to say
    EXPECT_EQ(pass(19s).size(), 1u);
    // 22.34 s minus the last beat at 10 s gives 12.34 s, printed as "12.3s".
    EXPECT_EQ(beat(22s + 340ms),
              (std::vector<LogLine>{
                  {"warn", "renderer.resumed", "[main] renderer resumed after 12.3s blocked"}}));
    EXPECT_TRUE(beat(23s).empty());
    // Beating again, the window can be reported again.
    EXPECT_EQ(pass(31s).size(), 1u);
}

TEST_F(WatchdogTest, BreadcrumbsAreReplacedKeptOrEmptied) {
    std::vector<std::string> many;
    for (int i = 0; i < 45; ++i) many.push_back("c" + std::to_string(i));
    // 45 crumbs c0 to c44 keep only the last 40, from c5 to c44.
    beat(0s, many);
    const auto& stored = watchdog.heartbeats->value["main"].breadcrumbs;
    ASSERT_EQ(stored.size(), 40u);
    EXPECT_EQ(stored.front(), "c5");
    EXPECT_EQ(stored.back(), "c44");

    beat(1s, std::nullopt); // absent: kept
    EXPECT_EQ(watchdog.heartbeats->value["main"].breadcrumbs.size(), 40u);

    beat(2s, std::vector<std::string>{}); // empty: emptied
    // Counted from the beat at 2 s, 10 s of silence at 12 s is reported, with no breadcrumbs to
    // show.
    auto lines = pass(12s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message.ends_with("| breadcrumbs: none")) << lines[0].message;
}

TEST_F(WatchdogTest, BusySessionMapCountsAsLockedWithoutWaiting) {
    beat(0s);
    // The latches make sure the other thread holds the sessions lock for the whole pass and
    // releases it only afterwards.
    std::latch held(1), done(1);
    std::thread holder([&] {
        std::lock_guard guard(app_state.sessions->mutex);
        held.count_down();
        done.wait();
    });
    held.wait();
    // The agents map is untouched and empty, so it still counts 0.
    auto lines = pass(9s);
    done.count_down();
    holder.join();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("| pty sessions=locked agents=0 |"), std::string::npos)
        << lines[0].message;
}

TEST_F(WatchdogTest, ClosedWindowsLeaveTheTable) {
    windows = {"main", "main-2"};
    beat(0s, {}, {}, "main");
    beat(0s, {}, {}, "main-2");
    EXPECT_EQ(pass(9s).size(), 2u); // both reported
    // main-2's beat clears its reported flag, while main stays reported.
    beat(10s, {}, {}, "main-2");    // main-2 beats again

    windows = {};
    // Both windows are erased, but only main was still reported, so it alone yields
    // "renderer.gone".
    EXPECT_EQ(pass(11s), (std::vector<LogLine>{{"crash", "renderer.gone",
                                                "[main] window disappeared while unresponsive"}}));
    EXPECT_TRUE(watchdog.heartbeats->value.empty());

    // A window that comes back under the same label starts afresh.
    windows = {"main"};
    // The erased entry is created anew with no last beat, so this counts as a first heartbeat.
    auto again = beat(12s);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].source, "renderer.ready");
}

TEST(WatchdogLoop, WritesReportsToTheLogEveryPeriod) {
    TempFolder folder;
    auto file = folder.path / "pendra.log";
    auto watchdog = std::make_shared<state::Watchdog>();
    Instant now = kStart;
    std::stop_source stop;
    int passes = 0;
    std::vector<std::chrono::nanoseconds> sleeps;
    // The fake sleep advances the fake clock by each period and requests the stop on its sixth
    // call. The check after that sleep ends the loop, so passes run at 2, 4, 6, 8 and 10 s.
    WatchdogContext context{
        watchdog,
        std::make_shared<state::AppState>(),
        app_log::make_app_log(file),
        [] { return std::vector<std::string>{"main"}; },
        [&] { return now; },
        [&](std::chrono::nanoseconds period) {
            sleeps.push_back(period);
            now += period;
            if (++passes == 6) stop.request_stop();
        },
    };
    record_heartbeat(*watchdog, "main", {}, {}, now, kVersion);
    watchdog_loop(context, stop.get_token());
    EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>(6, kPeriod));
    auto lines = lines_of(file);
    // The pass at 8 s finds 8 whole seconds of silence and reports "8.0s". The pass at 10 s finds
    // the entry already reported.
    ASSERT_EQ(lines.size(), 1u); // reported once, at the pass 8 s after the beat
    EXPECT_EQ(without_time(lines[0]),
              "crash renderer.hang [main] renderer unresponsive for 8.0s | pty sessions=0 "
              "agents=0 | breadcrumbs: none");
}

} // namespace
} // namespace pendra::watchdog
