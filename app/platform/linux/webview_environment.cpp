/*
 * Works out the variables the webview needs from an environment lookup and from whether a GPU
 * render node opens. apply_webview_variables sets them in this process's environment and records
 * each one with withhold_from_children. launch_context_for_children reads that same record, so the
 * desktop's default handlers leave those variables out as well.
 */
#include "platform/linux/webview_environment.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "pendra-os/process_start.hpp"

namespace pendra::platform {

namespace {

bool software_gl_asked(const VariableLookup &lookup) {
    auto value = lookup("LIBGL_ALWAYS_SOFTWARE");
    // Any non-empty value other than "0" or "false" asks for software GL; for example "1" or "yes"
    // do, while "0" does not.
    return value && !value->empty() && *value != "0" && *value != "false";
}

} // namespace

std::vector<WebviewVariable> webview_variables(const VariableLookup &lookup, bool gpu_render_node) {
    std::vector<WebviewVariable> variables;
    bool software_gl = !gpu_render_node || software_gl_asked(lookup);
    // The user's variable is tested for presence only, so even a value of "0" keeps the
    // application's "1" out.
    if (software_gl && !lookup("WEBKIT_SKIA_ENABLE_CPU_RENDERING"))
        variables.push_back({"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"});
    if (!lookup("GLIBC_TUNABLES"))
        variables.push_back({"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=262144"});
    return variables;
}

bool has_gpu_render_node() {
    std::error_code error;
    // The error_code overload never throws: a missing /dev/dri yields no entries, and the answer
    // is false.
    for (const auto &entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (!entry.path().filename().string().starts_with("renderD"))
            continue;
        // The node is closed again at once, since only whether it can be opened matters. A node
        // the user lacks permission for does not count.
        int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

void apply_webview_variables() {
    auto lookup = [](std::string_view name) -> std::optional<std::string> {
        const char *value = std::getenv(std::string(name).c_str());
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    };
    for (auto &variable : webview_variables(lookup, has_gpu_render_node())) {
        ::setenv(variable.name.c_str(), variable.value.c_str(), 0);
        // The name is moved here because this variable is not read again after this line.
        withhold_from_children(std::move(variable.name));
    }
}

GAppLaunchContext *launch_context_for_children() {
    GAppLaunchContext *context = g_app_launch_context_new();
    for (const auto &name : withheld_from_children())
        g_app_launch_context_unsetenv(context, name.c_str());
    return context;
}

} // namespace pendra::platform
