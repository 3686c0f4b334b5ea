#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <turbojpeg.h>
#include <unistd.h>

#include "ipc/test_support.hpp"
#include "preview/preview_commands.hpp"
#include "preview/preview_frame.hpp"
#include "preview/window_discovery.hpp"
#include "secrets/base64.hpp"

extern char **environ;

namespace pendra::preview {
namespace {

TEST(PreviewFrame, SizeFitsTheBoxAndQualityIsClamped) {
    struct Case {
        const char *name;
        std::uint32_t width, height;
        FrameRequest request;
        FrameSize expected;
    };
    const Case cases[] = {
        {"defaults", 800, 600, {}, {800, 600, 68}},
        {"wide window in the largest box", 3000, 1000, {1920, 1200, 100}, {1920, 640, 88}},
        {"never enlarged", 800, 600, {5000, 5000, 10}, {800, 600, 35}},
        {"no side below one", 1, 10000, {}, {1, 900, 68}},
        {"box raised to its least", 1000, 1000, {100, 100, std::nullopt}, {240, 240, 68}},
        {"default box", 2560, 1800, {}, {1280, 900, 68}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto size = frame_size(c.width, c.height, c.request);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
        EXPECT_EQ(size.quality, c.expected.quality);
    }
}

TEST(WindowDiscovery, FamilyFollowsParentChains) {
    const std::string table =
        " 10  1\n 11 10\n 12 11 extra\n 20 1\n 30 31\n 31 30\n+40 12\r\nbad line\n50\n";
    int reads = 0;
    auto reader = [&]() -> std::optional<std::string> {
        ++reads;
        return table;
    };
    auto family = session_descendant_pids({10, -5}, reader);
    EXPECT_EQ(family, (PidSet{10, 11, 12, 40}));
    // A loop ends the walk; processes whose chain ends at 1 stay out.
    EXPECT_EQ(session_descendant_pids({30}, reader), (PidSet{30, 31}));
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(session_descendant_pids({}, reader).empty());
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(session_descendant_pids({7}, [] { return std::optional<std::string>{}; }),
              (PidSet{7}));
}

TEST(WindowDiscovery, ListLeavesOutSmallAndNamelessWindows) {
    std::vector<platform::ScreenWindow> windows = {
        {1, 100, "editor", "", 160, 120},   {2, 100, "editor", "t", 159, 500},
        {3, 100, "editor", "t", 500, 119},  {4, 0, "", "nameless", 500, 500},
        {5, 200, "browser", "b", 800, 600},
    };
    auto list = preview_window_list(windows, PidSet{100});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(
        list[0].dump(),
        R"({"id":1,"ownerPid":100,"owner":"editor","title":"","width":160,"height":120,"launchedByPendra":true})");
    EXPECT_EQ(list[1]["launchedByPendra"], false);
    EXPECT_EQ(preview_window_list(windows, PidSet{})[0]["launchedByPendra"], false);
}

TEST(PreviewCommands, CapabilitiesSayWhyCaptureIsMissing) {
    auto ask = [](WindowSystemSource source) {
        auto answer = std::make_shared<ipc::testing::Answer>();
        auto row = dev_preview_capabilities_row(std::move(source));
        auto invocation =
            ipc::testing::make_invocation("dev_preview_capabilities", ipc::Json::object(), answer);
        row.run(invocation);
        return *answer;
    };
    auto missing = ask([]() -> Result<std::shared_ptr<platform::WindowSystem>> {
        return make_error(
            "The X display has no XTest extension, so input cannot be sent to windows.");
    });
    ASSERT_TRUE(missing.ok);
    EXPECT_EQ(
        missing.value.dump(),
        R"({"nativeWindowCapture":false,"platform":"linux","detail":"The X display has no XTest extension, so input cannot be sent to windows."})");
    auto present = ask([]() -> Result<std::shared_ptr<platform::WindowSystem>> {
        return std::shared_ptr<platform::WindowSystem>{};
    });
    EXPECT_EQ(present.value["nativeWindowCapture"], true);
}

// ---- a real X server ---------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int out = -1; // its standard output
    int in = -1;  // its standard input

    static Child start(std::vector<std::string> argv, const std::string &display) {
        int to_child[2], from_child[2];
        EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::vector<std::string> env_text;
        for (char **e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 8) != "DISPLAY=")
                env_text.emplace_back(*e);
        if (!display.empty())
            env_text.push_back("DISPLAY=" + display);
        std::vector<char *> env;
        for (auto &e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);
        std::vector<char *> args;
        for (auto &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        Child child;
        EXPECT_EQ(::posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), env.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        child.in = to_child[1];
        child.out = from_child[0];
        return child;
    }

    // One line of output, waiting at most `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (auto end = pending.find('\n'); end != std::string::npos) {
                std::string got = pending.substr(0, end);
                pending.erase(0, end + 1);
                return got;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void stop() {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(in);
        ::close(out);
        pid = -1;
    }

    std::string pending;
};

class XServer : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "Xvfb is not installed";
        // -displayfd names the free display it took on the given descriptor (our stdout pipe).
        server_ = Child::start({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                "-nolisten", "tcp", "+extension", "Composite"},
                               "");
        auto number = server_.line();
        ASSERT_TRUE(number.has_value()) << "Xvfb did not start";
        display_ = ":" + *number;
        if (GetParam()) {
            if (::access("/usr/bin/openbox", X_OK) != 0)
                GTEST_SKIP() << "openbox is not installed";
            manager_ = Child::start({"openbox", "--sm-disable"}, display_);
        }
    }
    void TearDown() override {
        client_.stop();
        manager_.stop();
        server_.stop();
    }

    // Starts the test window; gives its two window ids once both are shown.
    std::pair<std::uint32_t, std::uint32_t> start_window(const std::string &title) {
        client_ = Child::start({PREVIEW_TEST_WINDOW, title}, display_);
        auto ready = client_.line();
        EXPECT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("(nothing)");
        unsigned long big = 0, small = 0;
        if (ready)
            std::sscanf(ready->c_str(), "ready %lu %lu", &big, &small);
        return {static_cast<std::uint32_t>(big), static_cast<std::uint32_t>(small)};
    }

    // The window system once the window manager lists the window (at once without one).
    std::shared_ptr<platform::WindowSystem> window_system() {
        auto system = platform::open_x11_window_system(display_.c_str());
        EXPECT_TRUE(system.ok()) << (system ? "" : system.error());
        return system ? *system : nullptr;
    }

    Child server_, manager_, client_;
    std::string display_;
};

std::vector<platform::ScreenWindow> listed_until(platform::WindowSystem &system, std::uint32_t id) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
        auto windows = system.list_windows();
        if (windows)
            for (const auto &window : *windows)
                if (window.id == id)
                    return *windows;
        if (std::chrono::steady_clock::now() > until)
            return windows ? *windows : std::vector<platform::ScreenWindow>{};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST_P(XServer, ListsAndCapturesATestWindow) {
    auto [big, small] = start_window("Preview tést ✓");
    auto system = window_system();
    ASSERT_TRUE(system);
    auto windows = listed_until(*system, big);
    auto family =
        session_descendant_pids({static_cast<std::int32_t>(::getpid())}, ps_process_table());
    auto list = preview_window_list(windows, family);
    const ipc::json_reader::Json *ours = nullptr;
    for (const auto &row : list) {
        EXPECT_NE(row["id"], small) << "a 100x80 window must be left out";
        if (row["id"] == big)
            ours = &row;
    }
    ASSERT_NE(ours, nullptr) << list.dump();
    EXPECT_EQ((*ours)["title"], "Preview tést ✓");
    EXPECT_EQ((*ours)["ownerPid"], client_.pid);
    EXPECT_EQ((*ours)["owner"], "preview_test_wi"); // the kernel keeps 15 characters of the name
    EXPECT_EQ((*ours)["width"], 320);
    EXPECT_EQ((*ours)["height"], 240);
    EXPECT_EQ((*ours)["launchedByPendra"], true);

    auto picture = system->capture_window(big);
    ASSERT_TRUE(picture.ok()) << picture.error();
    ASSERT_EQ(picture->width, 320u);
    ASSERT_EQ(picture->height, 240u);

    struct Probe {
        int x, y;
        std::uint8_t r, g, b;
    };
    // The quarters' centres: red, green / blue, white.
    const Probe probes[] = {
        {80, 60, 255, 0, 0}, {240, 60, 0, 255, 0}, {80, 180, 0, 0, 255}, {240, 180, 255, 255, 255}};
    for (int quality : {35, 88}) {
        SCOPED_TRACE(quality);
        // A 320x240 box halves nothing; ask for a box that forces our own scaling as well.
        for (std::uint32_t box : {320u, 1280u}) {
            auto frame = make_frame(*picture,
                                    {box == 320u ? std::optional<std::uint32_t>(320) : std::nullopt,
                                     box == 320u ? std::optional<std::uint32_t>(240) : std::nullopt,
                                     static_cast<std::uint8_t>(quality)});
            ASSERT_TRUE(frame.ok()) << frame.error();
            auto jpeg = secrets::base64_decode(frame->base64_jpeg);
            ASSERT_TRUE(jpeg.has_value());
            tjhandle decoder = tjInitDecompress();
            int width = 0, height = 0, subsampling = 0, colourspace = 0;
            auto *bytes = reinterpret_cast<unsigned char *>(jpeg->data());
            ASSERT_EQ(tjDecompressHeader3(decoder, bytes, jpeg->size(), &width, &height,
                                          &subsampling, &colourspace),
                      0);
            EXPECT_EQ(static_cast<std::uint32_t>(width), frame->width);
            EXPECT_EQ(static_cast<std::uint32_t>(height), frame->height);
            std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
            ASSERT_EQ(tjDecompress2(decoder, bytes, jpeg->size(), rgb.data(), width, 0, height,
                                    TJPF_RGB, 0),
                      0);
            tjDestroy(decoder);
            for (const auto &probe : probes) {
                int x = probe.x * width / 320, y = probe.y * height / 240;
                const unsigned char *pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                EXPECT_NEAR(pixel[0], probe.r, 12) << x << "," << y;
                EXPECT_NEAR(pixel[1], probe.g, 12) << x << "," << y;
                EXPECT_NEAR(pixel[2], probe.b, 12) << x << "," << y;
            }
        }
    }

    client_.stop();
    auto gone = system->capture_window(big);
    ASSERT_FALSE(gone.ok());
    EXPECT_TRUE(gone.error().starts_with("Could not capture that window")) << gone.error();
}

TEST_P(XServer, InputReachesOnlyTheFocusedWindowUnderThePoint) {
    auto [big, small] = start_window("Input test");
    auto system = window_system();
    ASSERT_TRUE(system);
    listed_until(*system, big);
    auto tell = [&](const std::string &line, const char *answer = "focused") {
        ASSERT_EQ(::write(client_.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        EXPECT_EQ(client_.line(), answer);
    };
    auto click = [&](double x, double y) -> Result<void> {
        platform::PointerEvent event;
        event.x = x;
        event.y = y;
        event.kind = platform::PointerEvent::Kind::down;
        if (auto down = system->post_pointer(big, event); !down)
            return down;
        event.kind = platform::PointerEvent::Kind::up;
        return system->post_pointer(big, event);
    };

    tell("focus-small\n");
    auto refused = click(0.5, 0.5);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "The selected window does not have the keyboard focus; nothing was sent.");
    platform::KeyEvent typed{true, 0, "x", 0};
    EXPECT_FALSE(system->post_key(big, typed).ok());
    // The window that has the focus takes keys, wherever the pointer is.
    ASSERT_TRUE(system->post_key(small, typed).ok());
    auto to_small = client_.line();
    ASSERT_TRUE(to_small.has_value());
    EXPECT_TRUE(to_small->starts_with("key 78 ")) << *to_small;

    tell("focus\n");
    auto clicked = click(0.25, 0.75);
    ASSERT_TRUE(clicked.ok()) << clicked.error();
    EXPECT_EQ(client_.line(), "press 80 180 1");
    EXPECT_EQ(client_.line(), "release 80 180 1");

    typed.text = "aZé✓";
    auto sent = system->post_key(big, typed);
    ASSERT_TRUE(sent.ok()) << sent.error();
    // The next key other than a modifier (keysyms ffe1..ffee), which are pressed around others.
    auto next_key = [&]() {
        auto line = client_.line();
        while (line && line->starts_with("key ffe"))
            line = client_.line();
        return line;
    };
    for (const char *expected : {"key 61 ", "key 5a 1", "key e9 ", "key 1002713 "}) {
        auto line = next_key();
        ASSERT_TRUE(line.has_value()) << expected;
        EXPECT_TRUE(line->starts_with(expected)) << *line << " for " << expected;
    }
    // A bare key code from the table: 36 is Return.
    ASSERT_TRUE(system->post_key(big, {true, 36, "", 0}).ok());
    ASSERT_TRUE(system->post_key(big, {false, 36, "", 0}).ok());
    auto line = next_key();
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(line->starts_with("key ff0d ")) << *line;

    // Another window over the point: the click would land there, so it is refused.
    tell("cover\n", "covered");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Result<void> covered = ok();
    while ((covered = click(0.05, 0.05)).ok() && std::chrono::steady_clock::now() < until) {
        // The window manager may place the moved window a moment later; any click that still
        // reached the large window shows up in its log and is read off here.
        client_.line();
        client_.line();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(covered.ok());
    EXPECT_EQ(covered.error(),
              "The selected window is not the one under that point; nothing was sent.");
    ASSERT_TRUE(click(0.9, 0.9).ok());
    EXPECT_EQ(client_.line(), "press 288 216 1");
}

TEST(PreviewInput, ViewerValuesAreChecked) {
    EXPECT_EQ(key_event("down", 128, std::nullopt, std::nullopt).error(),
              "Unsupported keyboard event.");
    EXPECT_EQ(key_event("press", 1, std::nullopt, std::nullopt).error(),
              "Unsupported keyboard event.");
    auto key = key_event("down", 127, "é", 0x1F);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->text, "é");
    EXPECT_EQ(key->modifiers, 0xFu);
    EXPECT_EQ(key_event("up", 1, "é", std::nullopt)->text, "");

    const std::string outside = "Pointer coordinates must be normalized between 0 and 1.";
    for (double bad : {1.0001, -0.1, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(pointer_event("wheel", bad, 0, {}, {}, {}, {}).error(), outside);
    EXPECT_EQ(pointer_event("drag", 0, 0, {}, {}, {}, {}).error(), "Unsupported pointer action.");
    auto wheel = pointer_event("wheel", 1.0, 0.0, std::uint8_t{7}, std::nan(""), 1e12, {});
    ASSERT_TRUE(wheel.ok());
    EXPECT_EQ(wheel->wheel_x, 0);
    EXPECT_EQ(wheel->wheel_y, 2147483647);
    EXPECT_EQ(wheel->button, 2);
    EXPECT_EQ(pointer_event("wheel", 0, 0, {}, -2.5, -1e12, {})->wheel_x, -3);
    EXPECT_EQ(pointer_event("wheel", 0, 0, {}, {}, -1e12, {})->wheel_y, -2147483648);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, XServer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param_info) {
                             return param_info.param ? "openbox" : "none";
                         });

} // namespace
} // namespace pendra::preview
