// Variables the application sets for its webview's processes, which inherit its environment.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendra::platform {

struct WebviewVariable {
    std::string name;
    std::string value;
};

using VariableLookup = std::function<std::optional<std::string>(std::string_view)>;

// Under a software GL (no GPU render node, or LIBGL_ALWAYS_SOFTWARE asks for it) the webview
// paints its layers with Skia's CPU raster instead of Skia on GL: on a software GL both run on
// the processor, and the GL path keeps every layer's tiles as GL textures besides (about 45 MiB
// of the web process with one pane).
//
// The webview's processes also get the allocator's threshold for mapping a block by itself
// fixed at 256 KiB: by default it starts at 128 KiB and each freed mapped block raises it (up to
// 32 MiB), and the web process, whose graphics libraries free large blocks whenever a pane's GL
// context or canvas size changes, then took those sizes from its heap and kept the freed ones
// there as holes it cannot give back (in a session of a pane opened and closed every minute,
// 54 MiB of its main heap and 30 MiB of its other arenas were free but held at the fifth
// minute). Not 128 KiB: the software GL's start makes and frees many blocks just above it, and
// with each one mapped and unmapped on its own the page's first WebGL context took twice as
// long (80-115 ms against 35-60). A variable the user set is left as it is.
std::vector<WebviewVariable> webview_variables(const VariableLookup &lookup, bool gpu_render_node);

// Whether a GPU render node (/dev/dri/renderD*) can be opened for reading and writing.
bool has_gpu_render_node();

// Sets webview_variables for this process's environment, before the webview starts its
// processes, and withholds each one from every program the application starts (shells,
// agents, tools), so none of them inherits a setting meant for the webview.
void apply_webview_variables();

// A launch context for the desktop's default handlers (a link opened in the browser) whose
// environment leaves out every variable withheld from the programs the application starts.
// The caller owns the reference.
GAppLaunchContext *launch_context_for_children();

} // namespace pendra::platform
