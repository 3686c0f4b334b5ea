// Where the updater's feed endpoints and signature key come from. Three places are asked in a
// fixed order — the process environment, the user's configuration file, the configuration built
// into the program — and a later place only fills what the earlier ones left open. Nothing is
// cached: every update command resolves afresh, so a changed variable or file counts at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.hpp"
#include "core/result.hpp"
#include "updater/minisign.hpp"

namespace pendra::updater {

inline constexpr std::string_view kSourceEnvironment = "environment";
inline constexpr std::string_view kSourceConfigFile = "~/.config/pendra/config";
inline constexpr std::string_view kSourceBundled = "bundled app config";

inline constexpr std::string_view kNoEndpoints =
    "Updater is not configured. Set PENDRA_UPDATER_ENDPOINT(S) or add "
    "updater.endpoint/updater.endpoints to ~/.config/pendra/config.";
inline constexpr std::string_view kNoPublicKey =
    "Updater is not configured. Set PENDRA_UPDATER_PUBKEY / PENDRA_UPDATER_PUBKEY_FILE or add "
    "updater.pubkey / updater.pubkey-file to ~/.config/pendra/config.";

struct UpdaterConfig {
    std::vector<std::string> endpoints; // parsed and normalised absolute URLs, in order
    std::string pubkey;                 // the key text as found
    PublicKey key;                      // the same key, decoded
    std::string source;
};

// What the resolution reads, handed in so tests control every place.
struct ConfigSources {
    paths::Environment environment;
    std::string bundled_document;               // the built-in configuration document (JSON)
    std::string bundled_name = "app.conf.json"; // its file name, for the parse error
};

// The process's environment and the configuration compiled into the program.
ConfigSources process_config_sources();

Result<UpdaterConfig> resolve_updater_config(const ConfigSources &sources);

// "a, ,b," -> {"a", "b"}: split at commas, trim, drop empty pieces.
std::vector<std::string> split_endpoints(std::string_view text);

// The value of the first `key = value` line for key in the configuration file's text.
std::optional<std::string> config_file_value(std::string_view text, std::string_view key);

// Parses an absolute URL and gives it back in its normalised form, or the parser's reason.
Result<std::string> normalise_url(std::string_view text);

} // namespace pendra::updater
