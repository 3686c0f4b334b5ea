// How a window is made: the options the configuration and the window commands use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pendra {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
    std::string label;
    std::string url = "index.html"; // a page of the embedded assets, optionally with a #fragment
    std::string title = "pendra";
    double width = 800;             // inner size in logical pixels
    double height = 600;
    std::optional<double> x;        // outer position; centred when absent and center is set
    std::optional<double> y;
    bool center = false;
    bool visible = true;
    bool resizable = true;
    bool fullscreen = false;
    bool focus = true;
    bool decorations = true;
    bool transparent = false;
    bool hidden_title = false;
    bool title_bar_overlay = false; // the page extends under the title bar
    std::optional<Rgba> background_color;
    std::optional<double> min_width;
    std::optional<double> min_height;
};

} // namespace pendra
