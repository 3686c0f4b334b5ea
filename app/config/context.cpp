/*
 * Turns the values generated at build time into the application context and exposes them as string
 * views. build_context copies the package name, version and identifier, and checks the version
 * with parse_semver. It then builds the options of the single main window, parses the plugins
 * section and points the default icon at pixels drawn once in memory. parse_semver splits off the
 * build and pre-release parts before it reads the three numeric fields with the helpers above.
 */
#include "config/context.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

#include "config/generated_values.hpp"

namespace pendra::config {
namespace {

// Accepts only decimal digits that fill the whole text: from_chars rejects signs and out-of-range
// values, and the end check rejects trailing characters, so "7x" and "-1" both fail.
bool parse_number(std::string_view text, unsigned long& out) {
    // No leading zeros except "0" itself.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// Checks dot-separated identifiers made of ASCII letters, digits and hyphens. An empty text or an
// empty part fails, so a leading, doubled or trailing dot is rejected, as in "a..b" or "a.".
bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

// The default window icon: a 32 x 32 RGBA picture made once from a small drawing (a rounded
// dark tile with a prompt mark), stored uncompressed.
const std::array<std::uint8_t, 32 * 32 * 4>& icon_pixels() {
    static const auto pixels = [] {
        std::array<std::uint8_t, 32 * 32 * 4> p{};
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                auto* px = &p[static_cast<std::size_t>((y * 32 + x) * 4)];
                // dx and dy measure how far a pixel lies beyond a 4-pixel inset from each edge,
                // and only corner pixels get both non-zero. For (0,0), 16+16 > 16 and for (1,1),
                // 9+9 > 16, so both stay zero and fully transparent; (2,2) gives 8 and is drawn,
                // which rounds the tile's corners.
                int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
                int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
                bool inside = dx * dx + dy * dy <= 16;
                // ">" from (9,10) to (15,16) to (9,22), and "_" from 17 to 23 on row 22.
                bool chevron = (x >= 9 && x <= 15 && (std::abs((y - 16)) == 15 - x || std::abs(y - 16) == 16 - x));
                bool underline = (y == 22 || y == 21) && x >= 17 && x <= 23;
                if (!inside) continue;
                std::uint8_t v = (chevron || underline) ? 235 : 30;
                px[0] = v;
                px[1] = v;
                px[2] = static_cast<std::uint8_t>(chevron || underline ? 240 : 38);
                px[3] = 255;
            }
        }
        return p;
    }();
    return pixels;
}

} // namespace

std::string_view config_document() { return generated::kDocument; }
std::string_view product_name() { return generated::kProductName; }
std::string_view product_version() { return generated::kVersion; }
std::string_view product_identifier() { return generated::kIdentifier; }

Result<SemVer> parse_semver(std::string_view text) {
    auto fail = [&] { return make_error("invalid version `" + std::string(text) + "`: not a semantic version"); };
    SemVer version;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(version.build)) return fail();
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        if (!valid_identifiers(version.pre_release)) return fail();
        core = core.substr(0, dash);
    }
    std::array<unsigned long*, 3> parts{&version.major, &version.minor, &version.patch};
    std::size_t start = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t dot = core.find('.', start);
        bool last = i + 1 == parts.size();
        if (last != (dot == std::string_view::npos)) return fail();
        std::string_view number = core.substr(start, last ? core.npos : dot - start);
        if (!parse_number(number, *parts[i])) return fail();
        start = dot + 1;
    }
    return version;
}

Result<Context> build_context(const assets::AssetTable* assets) {
    Context context;
    context.package.name = generated::kProductName;
    context.package.version_text = generated::kVersion;
    auto version = parse_semver(generated::kVersion);
    if (!version) return std::move(version).take_error();
    context.package.version = std::move(version).value();
    context.identifier = generated::kIdentifier;

    WindowOptions main;
    main.label = "main";
    main.url = "index.html";
    main.title = generated::kWindowTitle;
    main.width = generated::kWindowWidth;
    main.height = generated::kWindowHeight;
    main.resizable = generated::kWindowResizable;
    main.fullscreen = generated::kWindowFullscreen;
    main.hidden_title = generated::kWindowHiddenTitle;
    main.title_bar_overlay = generated::kWindowOverlayTitleBar;
    main.transparent = generated::kWindowTransparent;
    context.windows.push_back(std::move(main));

    // ordered_json keeps the section's keys in document order.
    context.plugins = nlohmann::ordered_json::parse(generated::kPluginsJson);
    context.assets = assets;
    // The span views the function-local static array, which lives until the program ends, so every
    // copy of the context keeps a valid icon.
    context.default_icon = icon_pixels();
    return context;
}

} // namespace pendra::config
