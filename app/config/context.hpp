// The application context: the configuration document compiled into ready-made records, with
// the package information, the default window icon and the embedded interface. Generated from
// app.conf.json when the executable is built, so the document and the context cannot differ.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/window_options.hpp"

namespace pendra::assets {
class AssetTable;
}

namespace pendra::config {

struct SemVer {
    unsigned long major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
};

struct PackageInfo {
    std::string name;
    std::string version_text;
    SemVer version;
    std::vector<std::string> authors;
    std::string description;
};

struct Context {
    PackageInfo package;
    std::string identifier;
    std::vector<WindowOptions> windows; // created, in order, when the event loop is ready
    std::optional<std::string> csp;     // as configured (none)
    nlohmann::ordered_json plugins;             // the "plugins" section, handed to the facilities
    const assets::AssetTable* assets = nullptr;
    std::span<const std::uint8_t> default_icon; // 32 x 32 RGBA
    int default_icon_size = 32;
};

// The configuration document, verbatim as stored in the executable.
std::string_view config_document();

// Semantic version 2.0.0: MAJOR.MINOR.PATCH with optional -pre-release and +build.
Result<SemVer> parse_semver(std::string_view text);

// Builds the context from the generated values. Fails only when the version does not parse.
Result<Context> build_context(const assets::AssetTable* assets);

// Product identity, from the same document.
std::string_view product_name();
std::string_view product_version();
std::string_view product_identifier();

} // namespace pendra::config
