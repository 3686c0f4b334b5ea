#include "platform/linux/webview_environment.hpp"

#include <gtest/gtest.h>

#include <map>

namespace pendra::platform {
namespace {

TEST(WebviewVariables, CpuPaintingOnlyUnderASoftwareGlAndNeverOverTheUsersOwn) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> environment;
        bool render_node;
        bool cpu_painting;
    };
    const Case cases[] = {
        {"a GPU", {}, true, false},
        {"no render node", {}, false, true},
        {"software GL asked for", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, true},
        {"software GL asked off", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, false},
        {"the user's own choice, GPU painting",
         {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}},
         false,
         false},
    };
    for (const auto &c : cases) {
        auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            auto found = c.environment.find(std::string(name));
            if (found == c.environment.end())
                return std::nullopt;
            return found->second;
        };
        auto variables = webview_variables(lookup, c.render_node);
        if (!c.cpu_painting) {
            EXPECT_TRUE(variables.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(variables.size(), 1u) << c.what;
        EXPECT_EQ(variables[0].name, "WEBKIT_SKIA_ENABLE_CPU_RENDERING") << c.what;
        EXPECT_EQ(variables[0].value, "1") << c.what;
    }
}

} // namespace
} // namespace pendra::platform
