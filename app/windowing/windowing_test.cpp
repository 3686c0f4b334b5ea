/*
 * Tests the menu layout and key texts, Ctrl+Tab detection, menu-action routing, the settings
 * window's life cycle and restart, mostly against a HeadlessShell that records windows, focus and
 * emitted events. Routing is tested twice: through fake_windows, whose focus answers are scripted
 * and whose queries are logged, and through handle_menu_action on the headless shell, where the
 * menu-action events are read back by target and JSON payload. The restart test starts real
 * processes under /bin/sh and reads back what they wrote.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/headless/headless_shell.hpp"
#include "windowing/app_menu.hpp"
#include "windowing/window_commands.hpp"

namespace pendra::windowing {
namespace {

using platform::KeyPress;
using platform::MenuItem;
using platform::headless::HeadlessShell;

// Flattens a submenu into one vector, with "---" for separators and "std" for standard items, so
// order and kind are checked in one comparison.
std::vector<std::string> ids_of(const platform::Submenu &submenu) {
    std::vector<std::string> ids;
    for (const auto &item : submenu.items) {
        if (item.kind == MenuItem::Kind::action)
            ids.push_back(item.id);
        else if (item.kind == MenuItem::Kind::separator)
            ids.push_back("---");
        else
            ids.push_back("std");
    }
    return ids;
}

TEST(AppMenu, FiveSubmenusWithTheirItemsInOrder) {
    auto menu = build_app_menu();
    ASSERT_EQ(menu.size(), 5u);
    std::vector<std::string> titles;
    for (const auto &submenu : menu)
        titles.push_back(submenu.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"pendra", "File", "Edit", "View", "Window"}));
    using V = std::vector<std::string>;
    // Position 0 is About, position 4 is Services, and Hide, Hide Others and Show All sit between
    // the separators before quit_app.
    EXPECT_EQ(ids_of(menu[0]), (V{"std", "---", "toggle_settings", "---", "std", "---", "std",
                                  "std", "std", "---", "quit_app"}));
    EXPECT_EQ(ids_of(menu[1]),
              (V{"new_window", "new_tab", "reopen_tab", "---", "close_tab", "close_window"}));
    EXPECT_EQ(ids_of(menu[2]), (V{"std", "std", "---", "std", "std", "std", "std"}));
    EXPECT_EQ(ids_of(menu[3]), (V{"search", "---", "toggle_ai", "toggle_summary", "---",
                                  "clear_screen", "---", "std"}));
    EXPECT_EQ(ids_of(menu[4]),
              (V{"new_tab", "duplicate_tab", "---", "split_vertical", "split_horizontal", "---",
                 "focus_pane_left", "focus_pane_right", "focus_pane_up", "focus_pane_down", "---",
                 "next_tab", "prev_tab", "---", "std", "std"}));
    EXPECT_EQ(menu[0].items[0].standard, platform::StandardItem::about);
    EXPECT_EQ(menu[0].items[0].title, "About pendra");
    EXPECT_EQ(menu[3].items.back().standard, platform::StandardItem::fullscreen);
    // Items 14 and 15 are the last two entries of Window, after the final separator.
    EXPECT_EQ(menu[4].items[14].standard, platform::StandardItem::minimize);
    EXPECT_EQ(menu[4].items[15].standard, platform::StandardItem::zoom);
}

TEST(AppMenu, TitlesAndKeyTextsOnTheMacAndElsewhere) {
    struct Row {
        std::string title, mac, other;
    };
    // Off the Mac the texts are the chords the page binds (a new user saw Cmd+T on Linux, where
    // Ctrl+Shift+T is the key that works); quit_app has no chord there.
    std::map<std::string, Row> expected = {
        {"toggle_settings", {"Settings…", "Cmd+,", "Ctrl+,"}},
        {"quit_app", {"Quit pendra", "Cmd+Q", ""}},
        {"new_window", {"New Window", "Cmd+N", "Ctrl+Shift+N"}},
        {"new_tab", {"New Tab", "Cmd+T", "Ctrl+Shift+T"}},
        {"reopen_tab", {"Reopen Closed Tab", "Cmd+Shift+T", "Ctrl+Alt+Shift+T"}},
        {"close_tab", {"Close Tab", "Cmd+W", "Ctrl+Shift+W"}},
        {"close_window", {"Close Window", "Cmd+Shift+W", "Ctrl+Alt+Shift+W"}},
        {"search", {"Find…", "Cmd+F", "Ctrl+Shift+F"}},
        {"toggle_ai", {"Toggle AI Panel", "Cmd+I", "Ctrl+Shift+I"}},
        {"toggle_summary", {"Toggle Summary", "Cmd+Shift+S", "Ctrl+Shift+S"}},
        {"clear_screen", {"Clear Screen", "Cmd+K", "Ctrl+Shift+K"}},
        {"duplicate_tab", {"Duplicate Tab", "Cmd+Shift+N", "Ctrl+Alt+Shift+N"}},
        {"split_vertical", {"Split Vertically", "Cmd+D", "Ctrl+Shift+D"}},
        {"split_horizontal", {"Split Horizontally", "Cmd+Shift+D", "Ctrl+Alt+Shift+D"}},
        {"focus_pane_left", {"Focus Pane Left", "Cmd+Alt+Left", "Ctrl+Alt+Left"}},
        {"focus_pane_right", {"Focus Pane Right", "Cmd+Alt+Right", "Ctrl+Alt+Right"}},
        {"focus_pane_up", {"Focus Pane Up", "Cmd+Alt+Up", "Ctrl+Alt+Up"}},
        {"focus_pane_down", {"Focus Pane Down", "Cmd+Alt+Down", "Ctrl+Alt+Down"}},
        {"next_tab", {"Next Tab", "Ctrl+Tab", "Ctrl+Tab"}},
        {"prev_tab", {"Previous Tab", "Ctrl+Shift+Tab", "Ctrl+Shift+Tab"}},
    };
    // The menu is built for both platforms on any host, because build_app_menu takes the platform
    // as an argument.
    for (auto platform : {MenuPlatform::mac, MenuPlatform::other}) {
        SCOPED_TRACE(platform == MenuPlatform::mac ? "mac" : "other");
        std::map<std::string, int> seen;
        for (const auto &submenu : build_app_menu(platform)) {
            for (const auto &item : submenu.items) {
                if (item.kind != MenuItem::Kind::action) {
                    // Separators and standard items must carry empty ids, so only action items can
                    // send an event.
                    EXPECT_TRUE(item.id.empty());
                    continue;
                }
                ++seen[item.id];
                auto it = expected.find(item.id);
                ASSERT_NE(it, expected.end()) << item.id;
                EXPECT_EQ(item.title, it->second.title) << item.id;
                EXPECT_EQ(item.accelerator,
                          platform == MenuPlatform::mac ? it->second.mac : it->second.other)
                    << item.id;
            }
        }
        // Every expected id appears, so no action is missing from the menus on either platform.
        EXPECT_EQ(seen.size(), expected.size());
        // New Tab stands in File and in Window; every other id once.
        for (const auto &[id, count] : seen)
            EXPECT_EQ(count, id == "new_tab" ? 2 : 1) << id;
    }
    // Checks the compile-time platform choice for the host this suite is built on.
    EXPECT_EQ(kThisMenuPlatform, MenuPlatform::other); // this build runs on Linux
}

TEST(CtrlTab, CaughtOnlyWithControlAndNeitherAltNorSuper) {
    struct Case {
        std::uint32_t keyval;
        bool shift, control, alt, super, caps;
        std::optional<std::string_view> action;
    };
    // 'a' serves as an ordinary key pressed with Control, which must not be taken for Tab.
    const std::uint32_t tab = platform::kKeyTab, left_tab = platform::kKeyLeftTab, a = 'a';
    const Case cases[] = {
        {tab, false, true, false, false, false, "next_tab"},
        {left_tab, true, true, false, false, false,
         "prev_tab"}, // X reports Shift+Tab as ISO_Left_Tab
        {tab, true, true, false, false, false, "prev_tab"},
        {tab, false, true, false, false, true, "next_tab"}, // Caps Lock is not looked at
        {left_tab, true, true, false, false, true, "prev_tab"},
        {platform::kKeyPadTab, false, true, false, false, false, "next_tab"},
        {tab, false, true, true, false, false, std::nullopt}, // Ctrl+Alt+Tab
        {tab, false, true, false, true, false, std::nullopt}, // Ctrl+Super+Tab
        {tab, false, true, true, true, false, std::nullopt},
        {tab, false, false, false, false, false, std::nullopt},     // Tab alone
        {left_tab, true, false, false, false, false, std::nullopt}, // Shift+Tab
        {a, false, true, false, false, false, std::nullopt},
    };
    for (const auto &c : cases) {
        // The KeyPress fields are in the order keyval, shift, control, alt, super, caps, matching
        // the Case columns.
        KeyPress key{c.keyval, c.shift, c.control, c.alt, c.super, c.caps};
        EXPECT_EQ(ctrl_tab_action(key), c.action) << std::hex << c.keyval << " shift " << c.shift
                                                  << " ctrl " << c.control << " alt " << c.alt;
    }
}

// A window list whose focus answers are given per window; "fails" makes the query fail.
WindowList fake_windows(std::vector<std::pair<std::string, std::string>> windows,
                        std::vector<std::string> *asked) {
    // Labels come back in the order they were given, and each focus query records the label it was
    // asked about.
    return {[windows] {
                std::vector<std::string> labels;
                for (const auto &w : windows)
                    labels.push_back(w.first);
                return labels;
            },
            [windows, asked](std::string_view label) -> Result<bool> {
                if (asked)
                    asked->emplace_back(label);
                for (const auto &[name, focus] : windows) {
                    if (name != label)
                        continue;
                    if (focus == "fails")
                        return make_error("no such window any more");
                    return focus == "yes";
                }
                // A label missing from the list fails, and the routing functions treat that as not
                // focused.
                return make_error("window not found");
            }};
}

TEST(Routing, FocusedMainWindowAndItsFallbacks) {
    std::vector<std::string> asked;
    auto focused_second =
        fake_windows({{"main", "no"}, {"main-2", "yes"}, {"main-3", "yes"}}, &asked);
    // main-3 is focused too but is never asked, because the search stops at main-2.
    EXPECT_EQ(find_focused_main_window(focused_second), "main-2");
    EXPECT_EQ(asked, (std::vector<std::string>{"main", "main-2"}))
        << "stops at the first focused window";
    // The settings window is never a main window, focused or not.
    auto settings_focused = fake_windows({{"settings-window", "yes"}, {"main", "no"}}, nullptr);
    EXPECT_EQ(focused_main_window(settings_focused), std::nullopt);
    // With only the settings window focused, the main-window search falls back to the first main
    // window while the action search takes the settings window.
    EXPECT_EQ(find_focused_main_window(settings_focused), "main");
    EXPECT_EQ(find_action_window(settings_focused), "settings-window");
    // A failing query counts as not focused; the window can still be the fallback.
    auto failing = fake_windows({{"main", "fails"}, {"main-2", "no"}}, nullptr);
    EXPECT_EQ(focused_main_window(failing), std::nullopt);
    EXPECT_EQ(find_focused_main_window(failing), "main");
    EXPECT_EQ(find_action_window(failing), "main");
    auto failing_then_focused = fake_windows({{"main", "fails"}, {"main-2", "yes"}}, nullptr);
    // The failing window is skipped and the next focused one is chosen.
    EXPECT_EQ(find_action_window(failing_then_focused), "main-2");
    auto none = fake_windows({}, nullptr);
    EXPECT_EQ(find_focused_main_window(none), std::nullopt);
    EXPECT_EQ(find_action_window(none), std::nullopt);
    auto only_settings = fake_windows({{"settings-window", "no"}}, nullptr);
    // The settings window alone is never returned as a main window, not even as the fallback.
    EXPECT_EQ(find_focused_main_window(only_settings), std::nullopt);
}

WindowOptions window(std::string label) {
    WindowOptions options;
    options.label = std::move(label);
    return options;
}

std::vector<std::pair<std::string, std::string>> menu_actions(const HeadlessShell &shell) {
    std::vector<std::pair<std::string, std::string>> sent;
    // Keeps only menu-action events; the payload is dumped JSON, so each id appears wrapped in
    // quotes.
    for (const auto &e : shell.emitted()) {
        if (e.event == kMenuActionEvent)
            sent.emplace_back(e.target, e.payload.dump());
    }
    return sent;
}

TEST(Routing, MenuActionsReachOneWindow) {
    HeadlessShell shell;
    ASSERT_TRUE(shell.create_window(window("main")));
    ASSERT_TRUE(shell.create_window(window("main-2")));
    ASSERT_TRUE(shell.create_window(window("settings-window")));
    ASSERT_TRUE(shell.focus_window("main-2"));
    // All four ids go to main-2, the focused main window; new_window is emitted rather than
    // creating a window, so the count stays at three.
    handle_menu_action(shell, "new_tab");
    handle_menu_action(shell, "quit_app");
    handle_menu_action(shell, "new_window");
    handle_menu_action(shell, "no_such_action"); // still sent; the shell there ignores it
    using Sent = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(menu_actions(shell), (Sent{{"main-2", "\"new_tab\""},
                                         {"main-2", "\"quit_app\""},
                                         {"main-2", "\"new_window\""},
                                         {"main-2", "\"no_such_action\""}}));
    EXPECT_EQ(shell.window_labels().size(), 3u);

    // The settings window in front: New Tab goes there (and does nothing), Quit goes to no
    // window and ends the application, New Window goes to the first main window.
    HeadlessShell settings_front;
    ASSERT_TRUE(settings_front.create_window(window("main")));
    ASSERT_TRUE(settings_front.create_window(window("settings-window")));
    ASSERT_TRUE(settings_front.focus_window("settings-window"));
    handle_menu_action(settings_front, "new_tab");
    handle_menu_action(settings_front, "new_window");
    EXPECT_EQ(menu_actions(settings_front),
              (Sent{{"settings-window", "\"new_tab\""}, {"main", "\"new_window\""}}));
    // Once the settings window's focus query fails, no window counts as focused, and the first
    // label, "main", takes the action.
    settings_front.fail_focus_query("settings-window");
    handle_menu_action(settings_front, "split_vertical");
    EXPECT_EQ(menu_actions(settings_front).back(),
              (std::pair<std::string, std::string>{"main", "\"split_vertical\""}));
}

TEST(Routing, WithoutAMainWindowQuitEndsAndNewWindowMakesOne) {
    HeadlessShell shell;
    ASSERT_TRUE(shell.create_window(window("settings-window")));
    // No main window exists, so a window is created natively and no event is emitted.
    handle_menu_action(shell, "new_window");
    auto labels = shell.window_labels();
    ASSERT_EQ(labels.size(), 2u);
    // The new window is second in the label list, after the settings window.
    const std::string &made = labels[1];
    ASSERT_TRUE(made.starts_with("main-")) << made;
    EXPECT_TRUE(
        std::all_of(made.begin() + 5, made.end(), [](char c) { return c >= '0' && c <= '9'; }));
    auto info = native_main_window_options(1700000000123);
    EXPECT_EQ(info.label, "main-1700000000123");
    EXPECT_EQ(native_main_window_options(-5).label, "main-0");
    EXPECT_EQ(info.url, "index.html");
    EXPECT_EQ(info.title, "pendra");
    EXPECT_EQ(info.width, 960);
    EXPECT_EQ(info.height, 640);
    EXPECT_TRUE(info.transparent);
    EXPECT_TRUE(menu_actions(shell).empty());

    // Quit with the settings window and an unfocused main window: nothing to ask, the
    // application ends with status 0.
    int status = -1;
    HeadlessShell quitting;
    ASSERT_TRUE(quitting.create_window(window("main")));
    ASSERT_TRUE(quitting.create_window(window("settings-window")));
    ASSERT_TRUE(quitting.focus_window("settings-window"));
    // The quit is handled inside the setup hook, during run, which returns 0 here, the status
    // passed to exit.
    quitting.set_setup_hook([&](platform::Shell &app) -> Result<void> {
        handle_menu_action(app, "quit_app");
        return {};
    });
    ASSERT_TRUE(quitting.build(nullptr));
    status = quitting.run(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(menu_actions(quitting).empty());

    // With no window at all, any other action does nothing.
    HeadlessShell empty;
    handle_menu_action(empty, "new_tab");
    EXPECT_TRUE(empty.emitted().empty());
    EXPECT_TRUE(empty.window_labels().empty());
}

TEST(KeyMonitor, CtrlTabIsSwallowedAndRoutedToTheFocusedWindow) {
    HeadlessShell shell;
    ASSERT_TRUE(shell.create_window(window("main")));
    ASSERT_TRUE(shell.create_window(window("main-2")));
    ASSERT_TRUE(shell.focus_window("main-2"));
    // press_key returns the monitor's answer, so true means the key was consumed.
    shell.set_key_monitor(ctrl_tab_monitor);
    EXPECT_TRUE(shell.press_key({platform::kKeyTab, false, true}));
    EXPECT_TRUE(shell.press_key({platform::kKeyLeftTab, true, true}));
    // The fourth field is alt, so Ctrl+Alt+Tab passes through to the page.
    EXPECT_FALSE(shell.press_key({platform::kKeyTab, false, true, true}));
    EXPECT_FALSE(shell.press_key({'t', false, true}));
    using Sent = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(menu_actions(shell), (Sent{{"main-2", "\"next_tab\""}, {"main-2", "\"prev_tab\""}}));
}

TEST(SettingsWindow, MadeOnceThenShownAndHidden) {
    HeadlessShell shell;
    ASSERT_TRUE(shell.create_window(window("main")));
    shell.set_close_request_handler(allow_close_request);
    shell.set_page_load_handler(on_page_load);
    // Called before any settings window exists, to show that this returns success.
    ASSERT_TRUE(close_settings_window(shell)) << "nothing to hide is no error";
    ASSERT_TRUE(open_settings_window(shell));
    auto find = [&]() -> std::optional<platform::WindowState> {
        for (const auto &w : shell.windows()) {
            if (w.label == "settings-window")
                return w;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(find());
    EXPECT_FALSE(find()->visible) << "made hidden; its page load shows it";
    // Even a started page load is enough to show and focus the window.
    shell.report_page_load("settings-window", platform::Shell::PageLoad::started,
                           "pendra://app/index.html#settings");
    EXPECT_TRUE(find()->visible);
    EXPECT_TRUE(find()->focused);
    // The close button hides it; it stays made, with its page.
    ASSERT_TRUE(shell.close_window("settings-window"));
    ASSERT_TRUE(find());
    EXPECT_FALSE(find()->visible);
    ASSERT_TRUE(open_settings_window(shell));
    EXPECT_TRUE(find()->visible);
    EXPECT_TRUE(find()->focused);
    EXPECT_EQ(shell.windows().size(), 2u);
    ASSERT_TRUE(close_settings_window(shell));
    EXPECT_FALSE(find()->visible);
    // Other windows close as before, and a page load of theirs shows nothing.
    ASSERT_TRUE(shell.close_window("main"));
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"settings-window"});

    auto options = settings_window_options();
    EXPECT_EQ(options.url, "index.html#settings");
    EXPECT_EQ(options.title, "Settings");
    EXPECT_EQ(options.width, 560);
    EXPECT_EQ(options.height, 640);
    EXPECT_TRUE(options.center);
    EXPECT_FALSE(options.visible);
    EXPECT_FALSE(options.transparent);
    ASSERT_TRUE(options.background_color);
    EXPECT_EQ(options.background_color->r, 0x25);
    EXPECT_EQ(options.background_color->a, 0xff);
}

TEST(Restart, StartsTheTargetThenEndsOrReportsAndKeepsRunning) {
    HeadlessShell shell;
    std::optional<int> ended;
    // The path does not exist, so the error carries the OS text for error 2 and end_process is
    // never called.
    auto failed = restart_app(shell, {"/nonexistent/pendra", {"--flag"}},
                              [&](int status) { ended = status; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to restart app: No such file or directory (os error 2)");
    EXPECT_FALSE(ended) << "the application keeps running";

    // The new process gets the same arguments.
    char folder_template[] = "/tmp/pendra-restart-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    std::string out = std::string(folder_template) + "/args";
    ASSERT_TRUE(restart_app(
        shell, {"/bin/sh", {"-c", "printf '%s|' \"$0\" \"$1\" > " + out, "one", "two words"}},
        [&](int status) { ended = status; }));
    EXPECT_EQ(ended, 0);
    int status = 0;
    ::wait(&status);
    FILE *file = std::fopen(out.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char buffer[128] = {};
    std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    EXPECT_STREQ(buffer, "one|two words|");
    // Removes the temporary folder that mkdtemp created, together with the args file.
    std::filesystem::remove_all(folder_template);
}

} // namespace
} // namespace pendra::windowing
