#include "facilities/facilities.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "facilities/test_support.hpp"
#include "facilities/url_scope.hpp"

namespace pendra::facilities {
namespace {

using ipc::Json;
using testing::ShellFixture;

class FacilitiesTest : public ::testing::Test {
  protected:
    FacilitiesTest() : app(make_facilities()) {
        WindowOptions main, settings, other;
        main.label = "main";
        settings.label = "settings-window";
        other.label = "settings";
        for (const auto& options : {main, settings, other}) EXPECT_TRUE(app.shell.create_window(options));
    }
    ShellFixture app;
};

TEST_F(FacilitiesTest, AppInfoForGrantedWindowsOnly) {
    EXPECT_EQ(app.call("plugin:app|name").value, "pendra");
    EXPECT_EQ(app.call("plugin:app|version").value, "0.6.2");
    EXPECT_EQ(app.call("plugin:app|identifier", {}, "settings-window").value, "com.pendra.app");
    EXPECT_EQ(app.call("plugin:app|shell_version").value, "headless");
    auto refused = app.call("plugin:app|name", {}, "settings");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Command plugin:app|name not allowed by ACL");
    EXPECT_EQ(app.call("plugin:app|show").value, "Command plugin:app|show not allowed by ACL");
}

TEST_F(FacilitiesTest, EventsReachOnlyListeningPages) {
    auto listened = app.call("plugin:event|listen", {{"event", "pendra://settings-changed"}});
    ASSERT_TRUE(listened.ok) << listened.value;
    auto id = listened.value.get<std::uint64_t>();
    ASSERT_TRUE(app.call("plugin:event|listen", {{"event", "menu-action"}}, "settings-window").ok);

    ASSERT_TRUE(app.call("plugin:event|emit", {{"event", "pendra://settings-changed"}, {"payload", {{"a", 1}}}}).ok);
    ASSERT_TRUE(app.call("plugin:event|emit_to", {{"target", "settings-window"}, {"event", "menu-action"}},
                         "main").ok);
    ASSERT_TRUE(app.call("plugin:event|emit_to", {{"target", {{"label", "main"}}}, {"event", "menu-action"}}).ok);
    auto delivered = app.shell.delivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].target, "main");
    EXPECT_EQ(delivered[0].payload, (Json{{"a", 1}}));
    EXPECT_EQ(delivered[1].target, "settings-window");
    EXPECT_EQ(delivered[1].payload, nullptr);

    // Unlistening, and a page that loads anew, end the delivery.
    ASSERT_TRUE(app.call("plugin:event|unlisten", {{"event", "pendra://settings-changed"}, {"eventId", id}}).ok);
    app.shell.reload("settings-window");
    app.shell.emit("*", "pendra://settings-changed", 1);
    app.shell.emit("*", "menu-action", 2);
    EXPECT_EQ(app.shell.delivered().size(), 2u);

    EXPECT_EQ(app.call("plugin:event|listen", {{"event", "a b"}}).value,
              "invalid event name `a b`: use letters, digits and the characters -, /, : and _");
    EXPECT_EQ(app.call("plugin:event|listen", {}).value,
              "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing "
              "required key event");
    // A window outside the grant cannot listen, so it gets no events at all.
    EXPECT_EQ(app.call("plugin:event|listen", {{"event", "menu-action"}}, "settings").value,
              "Command plugin:event|listen not allowed by ACL");
}

TEST_F(FacilitiesTest, WindowsFromThePage) {
    auto made = app.call("plugin:webview|create_webview_window",
                         {{"options", {{"label", "main-1-0"}, {"url", "index.html"}, {"width", 960}, {"height", 640}}}});
    ASSERT_TRUE(made.ok) << made.value;
    EXPECT_EQ(app.call("plugin:window|set_focus", {{"label", "main-1-0"}}).value, nullptr);
    EXPECT_EQ(app.shell.focused_window(), "main-1-0");
    EXPECT_EQ(app.call("plugin:window|is_focused", {}, "main-1-0").value, true);
    EXPECT_EQ(app.call("plugin:window|inner_size", {}, "main-1-0").value, (Json{{"width", 800}, {"height", 600}}));
    EXPECT_EQ(app.call("plugin:window|get_all_windows").value,
              Json::array({"main", "settings-window", "settings", "main-1-0"}));
    EXPECT_TRUE(app.call("plugin:window|start_dragging").ok);
    EXPECT_EQ(app.call("plugin:window|is_maximized").value, false);
    EXPECT_TRUE(app.call("plugin:window|internal_toggle_maximize").ok);
    EXPECT_EQ(app.call("plugin:window|is_maximized").value, true);
    EXPECT_EQ(app.call("plugin:window|current_monitor").value["size"], (Json{{"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(app.call("plugin:window|toggle_maximize").value, "Command plugin:window|toggle_maximize not allowed by ACL");
    EXPECT_EQ(app.call("plugin:window|set_title", {{"title", "x"}}).value,
              "Command plugin:window|set_title not allowed by ACL");
    EXPECT_TRUE(app.call("plugin:window|close", {}, "main-1-0").ok);
    EXPECT_EQ(app.call("plugin:window|title", {{"label", "main-1-0"}}).value, "window not found: main-1-0");

    struct Case {
        const char* name;
        Json options;
        std::string error;
    };
    const std::string invalid = "invalid args `options` for command `plugin:webview|create_webview_window`: ";
    const Case cases[] = {
        {"another origin", {{"label", "main-2"}, {"url", "https://example.com/"}},
         invalid + "a window shows only the application's own pages, not `https://example.com/`"},
        {"a protocol-relative address", {{"label", "main-2"}, {"url", "//example.com/x"}},
         invalid + "a window shows only the application's own pages, not `//example.com/x`"},
        {"a label with a blank", {{"label", "main 2"}},
         invalid + "invalid window label `main 2`: use letters, digits and the characters -, /, : and _"},
        {"a label in use", {{"label", "main"}}, "a window with label `main` already exists"},
        {"no label", {{"url", "index.html"}}, invalid + "missing field `label`"},
        // A value of the wrong type under a present key threw nlohmann's type_error out of
        // the webview's callback and ended the application; sizes of the wrong type were
        // dropped without a word.
        {"an address that is a number", {{"label", "main-9"}, {"url", 5}},
         invalid + "url: invalid type: integer `5`, expected a string"},
        {"a title that is a list", {{"label", "main-9"}, {"title", Json::array()}},
         invalid + "title: invalid type: sequence, expected a string"},
        {"a title bar style that is a map", {{"label", "main-9"}, {"titleBarStyle", Json::object()}},
         invalid + "titleBarStyle: invalid type: map, expected a string"},
        {"a minimum width as text", {{"label", "main-9"}, {"minWidth", "wide"}},
         invalid + "minWidth: invalid type: string \"wide\", expected f64"},
        {"a minimum height as a flag", {{"label", "main-9"}, {"minHeight", true}},
         invalid + "minHeight: invalid type: boolean `true`, expected f64"},
        {"a width beyond what a window can have", {{"label", "main-9"}, {"width", 1e300}},
         invalid + "width: invalid value: floating point `1e+300`, expected a size from 0 to 32767"},
        {"a negative height", {{"label", "main-9"}, {"height", -1}},
         invalid + "height: invalid value: integer `-1`, expected a size from 0 to 32767"},
        {"a position far off", {{"label", "main-9"}, {"x", 1e9}, {"y", 0}},
         invalid + "x: invalid value: floating point `1000000000.0`, expected a position from -32768 to 32767"},
        {"a flag as text", {{"label", "main-9"}, {"visible", "yes"}},
         invalid + "visible: invalid type: string \"yes\", expected a boolean"},
        {"a 10 MB label is quoted in part", {{"label", std::string(10 << 20, ' ')}},
         invalid + "invalid window label `" + std::string(200, ' ') +
             "\xE2\x80\xA6 (10485760 bytes)`: use letters, digits and the characters -, /, : and _"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app.call("plugin:webview|create_webview_window", {{"options", c.options}}).value, c.error);
    }
    ASSERT_TRUE(app.call("plugin:webview|create_webview_window",
                         {{"options", {{"label", "main-3"}, {"url", "pendra://app/index.html#x"}}}}).ok);
    // Sizes of the right type are taken; null is the same as leaving a key out.
    ASSERT_TRUE(app.call("plugin:webview|create_webview_window",
                         {{"options", {{"label", "main-4"}, {"minWidth", 400}, {"minHeight", nullptr}, {"width", 900.5}}}})
                    .ok);
    // A label no window can have is not echoed whole.
    EXPECT_EQ(app.call("plugin:window|title", {{"label", std::string(300, 'a')}}).value,
              "window not found: " + std::string(200, 'a') + "\xE2\x80\xA6 (300 bytes)");
}

TEST_F(FacilitiesTest, OpenTakesOnlyMailPhoneAndWebAddresses) {
    for (const char* ok : {"https://pendra.app/docs", "http://example.com", "mailto:team@pendra.app", "tel:123"}) {
        EXPECT_TRUE(app.call("plugin:shell|open", {{"path", ok}}).ok) << ok;
    }
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "https://", "ftp://x/y",
                            "https://-bad", " https://example.com"}) {
        auto refused = app.call("plugin:shell|open", {{"path", bad}});
        EXPECT_FALSE(refused.ok) << bad;
        EXPECT_EQ(refused.value, "open refused: `" + std::string(bad) + "` is not a mail, telephone or web address");
    }
    EXPECT_EQ(app.call("plugin:shell|open", {{"path", "https://x.y"}, {"with", "firefox"}}).value,
              "opening with a chosen program is not allowed");
    EXPECT_EQ(app.shell.opened(),
              (std::vector<std::string>{"https://pendra.app/docs", "http://example.com", "mailto:team@pendra.app",
                                        "tel:123"}));
    EXPECT_EQ(app.call("plugin:shell|execute", {{"program", "sh"}}).value,
              "Command plugin:shell|execute not allowed by ACL");
}

// The hand-made matcher agrees with the pattern it replaces on short addresses; on long ones
// std::regex recursed once per character and a 100 KB address overflowed the stack.
TEST(OpenableAddress, AgreesWithThePatternAndTakesLongAddresses) {
    const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    const char* addresses[] = {"https://pendra.app", "http://e", "http://ex", "https://-x", "https://_x", "mailto:a",
                               "mailto:ab", "mailto:a@b", "tel:12", "tel:+1", "https://a\nb", "https://a\rb",
                               "https://ab\n", "https://a b", "HTTPS://ab", "ftp://ab", "https:/ab", "", "https://",
                               "https://\xC3\xA9x", "mailto:a\tb", "xhttps://ab", "https://a\x01"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        EXPECT_EQ(openable_address(address), std::regex_search(address, pattern));
    }
    EXPECT_TRUE(openable_address("https://example.com/" + std::string(10 << 20, 'a')));
}

TEST_F(FacilitiesTest, OpenAnswersALongAddress) {
    auto opened = app.call("plugin:shell|open", {{"path", "https://example.com/" + std::string(1 << 20, 'a')}});
    EXPECT_TRUE(opened.ok) << opened.value;
    auto refused = app.call("plugin:shell|open", {{"path", "file:///" + std::string(1 << 20, 'a')}});
    EXPECT_EQ(refused.value, "open refused: `file:///" + std::string(192, 'a') +
                                 "\xE2\x80\xA6 (1048584 bytes)` is not a mail, telephone or web address");
}

TEST(UrlScope, OnlyTheLocalModelServer) {
    auto scopes = acl::check(acl::application_acl(), "plugin:http|fetch", "main", "main", true);
    ASSERT_TRUE(scopes);
    struct Case {
        const char* url;
        const char* requested; // null: refused
    };
    const Case cases[] = {
        {"http://localhost:11434/api/tags", "http://localhost:11434/api/tags"},
        {"http://127.0.0.1:11434/api/chat", "http://127.0.0.1:11434/api/chat"},
        {"http://127.0.0.1:11434", "http://127.0.0.1:11434/"},
        {"HTTP://LOCALHOST:11434/x", nullptr}, // patterns name the host in lower case
        {"http://localhost:11435/api/tags", nullptr},
        {"https://localhost:11434/api/tags", nullptr},
        {"http://localhost/api/tags", nullptr},
        {"http://localhost:11434@evil.example/", nullptr},
        {"http://user@localhost:11434/", nullptr},
        {"http://localhost.evil.example:11434/", nullptr},
        {"http://evil.example/#http://localhost:11434/", nullptr},
        {"http://[::1]:11434/", nullptr},
        {"localhost:11434/api", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = url_in_scope(*scopes, c.url);
        if (c.requested) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, c.requested);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), std::string("url not allowed on the configured scope: ") + c.url);
        }
    }
    platform::ScopeLists denying = *scopes;
    denying.deny.push_back({{"url", "http://localhost:11434/api/pull*"}});
    EXPECT_FALSE(url_in_scope(denying, "http://localhost:11434/api/pull"));
    EXPECT_TRUE(url_in_scope(denying, "http://localhost:11434/api/tags"));
}

} // namespace
} // namespace pendra::facilities
