/*
 * Checks webview_variables against a table of environments and render-node answers. It also checks
 * that launch_context_for_children drops a variable withheld from children while still passing
 * other variables on.
 */
#include "platform/linux/webview_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "pendra-os/process_start.hpp"

namespace pendra::platform {
namespace {

using Variables = std::map<std::string, std::string>;

TEST(WebviewVariables, CpuPaintingUnderASoftwareGlAFixedMappingThresholdAndNeverOverTheUsersOwn) {
    const Variables none;
    const Variables cpu = {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};
    const Variables threshold = {{"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=262144"}};
    Variables both = cpu;
    both.insert(threshold.begin(), threshold.end());
    struct Case {
        const char *what;
        Variables environment;
        bool render_node;
        Variables set;
    };
    // Two cases pin down the edges. "software GL asked off" shows that "0" with a render node
    // gives only the threshold. "the user's own painting choice" shows that the mere presence of
    // the painting variable, even as "0", keeps the CPU setting out without a render node.
    const Case cases[] = {
        {"a GPU", {}, true, threshold},
        {"no render node", {}, false, both},
        {"software GL asked for", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, both},
        {"software GL asked off", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, threshold},
        {"the user's own painting choice",
         {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}},
         false,
         threshold},
        {"the user's own tunables", {{"GLIBC_TUNABLES", "glibc.malloc.arena_max=1"}}, false, cpu},
        {"both the user's own", both, false, none},
    };
    for (const auto &c : cases) {
        // The lookup serves the case's map, and a name missing from it reads as unset.
        auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            auto found = c.environment.find(std::string(name));
            if (found == c.environment.end())
                return std::nullopt;
            return found->second;
        };
        Variables set;
        // Collected into a map so the order does not matter. The map is compared whole, so an
        // extra variable fails the case just as a missing one does.
        for (const auto &variable : webview_variables(lookup, c.render_node))
            set.emplace(variable.name, variable.value);
        EXPECT_EQ(set, c.set) << c.what;
    }
}

// A link opened in the desktop's browser must not carry the webview's variables either.
TEST(WebviewVariables, TheDefaultHandlersLaunchContextLeavesOutWithheldVariables) {
    ::setenv("PENDRA_TEST_WITHHELD", "1", 1);
    ::setenv("PENDRA_TEST_PASSED_ON", "1", 1);
    withhold_from_children("PENDRA_TEST_WITHHELD");
    GAppLaunchContext *context = launch_context_for_children();
    // GIO returns a copy of the environment that the caller frees with g_strfreev, as the end of
    // the test does.
    char **environment = g_app_launch_context_get_environment(context);
    EXPECT_EQ(g_environ_getenv(environment, "PENDRA_TEST_WITHHELD"), nullptr);
    // An ASSERT comes first, so a missing variable stops the test here instead of passing a null
    // to EXPECT_STREQ.
    ASSERT_NE(g_environ_getenv(environment, "PENDRA_TEST_PASSED_ON"), nullptr);
    EXPECT_STREQ(g_environ_getenv(environment, "PENDRA_TEST_PASSED_ON"), "1");
    g_strfreev(environment);
    g_object_unref(context);
}

} // namespace
} // namespace pendra::platform
