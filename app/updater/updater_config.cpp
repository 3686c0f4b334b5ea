/*
 * Resolves the updater's endpoints and public key by filling a Partial from three places in turn:
 * environment variables, the user's configuration file, then the built-in JSON document. A later
 * place is read only while a half is missing, and it fills only the halves still open, so the
 * first place to supply a half owns it. Every endpoint is then normalised through libcurl's URL
 * parser and the key is decoded, so bad values fail during resolution. The Place recorded for each
 * half yields the source text.
 */
#include "updater/updater_config.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>

#include "config/context.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "hosts/host_place.hpp"
#include "settings/settings_files.hpp"

namespace pendra::updater {
namespace {

// Records where a half was found; place_text maps it to the label used in the source text.
enum class Place { environment = 0, config_file = 1, bundled = 2 };

std::string_view place_text(Place place) {
    switch (place) {
    case Place::environment:
        return kSourceEnvironment;
    case Place::config_file:
        return kSourceConfigFile;
    case Place::bundled:
        return kSourceBundled;
    }
    return kSourceBundled;
}

// Unicode white space at both ends goes, as everywhere pendra reads a configured value.
std::string trim(std::string_view text) { return hosts::trim_white_space(text); }

// An Environment with no get function behaves as if every variable were unset.
std::optional<std::string> variable(const paths::Environment &env, std::string_view name) {
    auto value = env.get ? env.get(name) : std::nullopt;
    // A value that is not UTF-8 counts as unset.
    if (value && !utf8::is_valid(*value))
        return std::nullopt;
    return value;
}

// Reads the whole file in binary mode, so any trailing newline stays in the text. A failed open
// reports errno's text, and content that is not UTF-8 is refused.
Result<std::string> read_text_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return make_error(os_error_text(errno));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        return make_error("the file could not be read");
    std::string text = std::move(out).str();
    if (!utf8::is_valid(text))
        return make_error("stream did not contain valid UTF-8");
    return text;
}

// Holds what the places have found so far. endpoints_from is set whenever endpoints is non-empty,
// and key_from whenever key is set; resolve_updater_config relies on this when it dereferences
// them.
struct Partial {
    std::vector<std::string> endpoints;
    std::optional<Place> endpoints_from;
    std::optional<std::string> key;
    std::optional<Place> key_from;

    // An empty list is ignored so it cannot claim the endpoints. The first place that adds any
    // stays recorded even when a later call appends more.
    void add_endpoints(std::vector<std::string> more, Place from) {
        if (more.empty())
            return;
        endpoints.insert(endpoints.end(), more.begin(), more.end());
        endpoints_from = endpoints_from.value_or(from);
    }
    void set_key(std::string text, Place from) {
        key = std::move(text);
        key_from = from;
    }
    bool complete() const { return !endpoints.empty() && key.has_value(); }
};

// Both endpoint variables are appended, the plural one first. For example, ENDPOINTS "a, b" and
// ENDPOINT "c" give a, b, c, all marked as environment.
Result<void> from_environment(const paths::Environment &env, Partial &found) {
    if (auto list = variable(env, "PENDRA_UPDATER_ENDPOINTS"))
        found.add_endpoints(split_endpoints(*list), Place::environment);
    if (auto one = variable(env, "PENDRA_UPDATER_ENDPOINT"))
        found.add_endpoints(split_endpoints(*one), Place::environment);
    auto key = variable(env, "PENDRA_UPDATER_PUBKEY");
    // A blank key variable counts as unset, and the key file variable is tried instead. A
    // non-blank one is stored as given, untrimmed.
    if (key && !trim(*key).empty()) {
        found.set_key(*key, Place::environment);
    } else if (auto file = variable(env, "PENDRA_UPDATER_PUBKEY_FILE")) {
        auto text = read_text_file(*file);
        if (!text)
            return make_error("Failed to read PENDRA_UPDATER_PUBKEY_FILE: " + text.error());
        found.set_key(std::move(text).value(), Place::environment);
    }
    return ok();
}

Result<void> from_config_file(const paths::Environment &env, Partial &found) {
    auto text = settings::read_config_file(env);
    if (!text)
        return std::move(text).take_error();
    // A missing configuration file is not an error; the built-in document can still fill in.
    if (!*text)
        return ok();
    const std::string &file = **text;
    // File endpoints count only when the environment gave none. Both file keys are then read, and
    // a file holding both gets the plural key's list first.
    if (found.endpoints.empty()) {
        for (auto key : {"updater.endpoints", "updater.endpoint"}) {
            if (auto value = config_file_value(file, key))
                found.add_endpoints(split_endpoints(*value), Place::config_file);
        }
    }
    if (!found.key) {
        if (auto key = config_file_value(file, "updater.pubkey")) {
            // An empty line still counts as the file's answer: the key file is then not read.
            if (!key->empty())
                found.set_key(*key, Place::config_file);
        } else if (auto path = config_file_value(file, "updater.pubkey-file")) {
            // As with the environment, an unreadable key file fails the whole resolution.
            auto key_text = read_text_file(*path);
            if (!key_text)
                return make_error("Failed to read updater.pubkey-file: " + key_text.error());
            found.set_key(std::move(key_text).value(), Place::config_file);
        }
    }
    return ok();
}

// A JSON object keeps only the last of two equal keys; the updater section must not hide one,
// so the parse notes the first key named twice inside plugins.updater.
nlohmann::json::parser_callback_t duplicate_watch(std::optional<std::string> &named_twice) {
    // There is one frame per open object or array, named by the key that preceded it. The root
    // frame and containers inside arrays therefore have empty names.
    struct Frame {
        std::string name;
        std::set<std::string> keys;
    };
    // The callback is a std::function that may be copied, so its stack and pending key live in
    // shared storage. named_twice is held by reference and must outlive the parse.
    auto stack = std::make_shared<std::vector<Frame>>();
    auto pending = std::make_shared<std::string>();
    return [stack, pending, &named_twice](int, nlohmann::json::parse_event_t event,
                                          nlohmann::json &parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::key: {
            *pending = parsed.is_string() ? parsed.get<std::string>() : std::string();
            // A stack size of three means the key sits directly in root, then plugins, then
            // updater. Deeper keys and keys in other sections are not tracked.
            bool in_updater = stack->size() == 3 && (*stack)[1].name == "plugins" &&
                              (*stack)[2].name == "updater";
            // Only the first repeated key is kept, so the error names the earliest duplicate.
            if (in_updater && !stack->back().keys.insert(*pending).second && !named_twice)
                named_twice = *pending;
            break;
        }
        case Event::object_start:
        case Event::array_start:
            // The pending key names the new frame and is then cleared, so a container inside an
            // array is not named after an earlier key.
            stack->push_back({std::exchange(*pending, std::string()), {}});
            break;
        case Event::object_end:
        case Event::array_end:
            if (!stack->empty())
                stack->pop_back();
            break;
        case Event::value:
            // A scalar value uses up its key, so a later container inside an array cannot inherit
            // it.
            pending->clear();
            break;
        }
        return true;
    };
}

// plugins.updater as an object {pubkey, endpoints, endpoint} or the array of those three.
Result<void> from_bundled(const ConfigSources &sources, Partial &found) {
    using Json = nlohmann::json;
    Json document;
    std::optional<std::string> named_twice;
    try {
        document = Json::parse(sources.bundled_document, duplicate_watch(named_twice));
    } catch (const Json::exception &error) {
        return make_error("Failed to parse bundled " + sources.bundled_name + ": " + error.what());
    }
    // A document without plugins.updater supplies nothing and is not an error. The duplicate check
    // below applies only once the section exists.
    if (!document.is_object() || !document.contains("plugins") ||
        !document["plugins"].is_object() || !document["plugins"].contains("updater")) {
        return ok();
    }
    const Json &updater = document["plugins"]["updater"];
    auto bad = [](const std::string &why) {
        return make_error("Failed to parse bundled updater config: " + why);
    };
    if (named_twice)
        return bad("duplicate field `" + *named_twice + "`");
    Json pubkey, endpoints, endpoint;
    // The array form is positional: pubkey, endpoints, endpoint. Object fields that are left out
    // stay JSON null, which counts as not given.
    if (updater.is_array()) {
        if (updater.size() != 3)
            return bad("expected an array of 3 values");
        pubkey = updater[0];
        endpoints = updater[1];
        endpoint = updater[2];
    } else if (updater.is_object()) {
        if (updater.contains("pubkey"))
            pubkey = updater["pubkey"];
        if (updater.contains("endpoints"))
            endpoints = updater["endpoints"];
        if (updater.contains("endpoint"))
            endpoint = updater["endpoint"];
    } else {
        return bad("expected an object");
    }
    // All three fields are type-checked even when earlier places already supplied the matching
    // half, so a malformed section fails resolution whenever it is reached.
    if (!pubkey.is_null() && !pubkey.is_string())
        return bad("`pubkey` must be a string");
    if (!endpoint.is_null() && !endpoint.is_string())
        return bad("`endpoint` must be a string");
    if (!endpoints.is_null()) {
        if (!endpoints.is_array())
            return bad("`endpoints` must be an array of strings");
        for (const auto &entry : endpoints)
            if (!entry.is_string())
                return bad("`endpoints` must be an array of strings");
    }
    // Array entries that are blank after trimming are dropped, and the rest are kept untrimmed.
    // The single endpoint string is split at commas like the environment value, and its pieces
    // follow the array's.
    if (found.endpoints.empty()) {
        std::vector<std::string> list;
        if (endpoints.is_array())
            for (const auto &entry : endpoints) {
                auto text = entry.get<std::string>();
                if (!trim(text).empty())
                    list.push_back(text);
            }
        if (endpoint.is_string())
            for (auto &piece : split_endpoints(endpoint.get<std::string>()))
                list.push_back(piece);
        found.add_endpoints(std::move(list), Place::bundled);
    }
    if (!found.key && pubkey.is_string() && !trim(pubkey.get<std::string>()).empty())
        found.set_key(pubkey.get<std::string>(), Place::bundled);
    return ok();
}

// One place for both halves keeps the three plain values; halves from different places say
// which half came from where, so a partial override is never hidden behind the built-in name.
std::string source_text(Place endpoints, Place key) {
    // For example, environment endpoints with the built-in key give "endpoints: environment; key:
    // bundled app config".
    if (endpoints == key)
        return std::string(place_text(endpoints));
    return "endpoints: " + std::string(place_text(endpoints)) +
           "; key: " + std::string(place_text(key));
}

} // namespace

// Trace for "a, ,b,": the pieces are "a", then a blank one that is dropped, then "b", then an
// empty tail that is dropped once no comma remains. An empty input yields one empty piece, also
// dropped.
std::vector<std::string> split_endpoints(std::string_view text) {
    std::vector<std::string> pieces;
    while (true) {
        auto comma = text.find(',');
        std::string piece = trim(text.substr(0, comma));
        if (!piece.empty())
            pieces.emplace_back(piece);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return pieces;
}

// Lines are trimmed before the "#" test and the split at the first "=", so later "=" signs stay in
// the value and a trailing carriage return goes. The key must match exactly, case included. A
// matching line with nothing after "=" gives an empty string, not nullopt.
std::optional<std::string> config_file_value(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (trim(line.substr(0, equals)) == key)
            return std::string(trim(line.substr(equals + 1)));
    }
    return std::nullopt;
}

Result<std::string> normalise_url(std::string_view text) {
    // The unique_ptr frees the URL handle on every return path. The input is copied into a
    // std::string because curl_url_set takes a NUL-terminated string.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url)
        return make_error("out of memory");
    std::string owned(text);
    // Any scheme parses here; the updater itself refuses what it will not fetch.
    CURLUcode code =
        curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK)
        return make_error(curl_url_strerror(code));
    char *out = nullptr;
    code = curl_url_get(url.get(), CURLUPART_URL, &out, 0);
    if (code != CURLUE_OK)
        return make_error(curl_url_strerror(code));
    std::string normalised(out);
    // curl_url_get allocates the text, so it is copied and then released with curl_free.
    curl_free(out);
    return normalised;
}

ConfigSources process_config_sources() {
    return {paths::Environment::process(), std::string(config::config_document()), "app.conf.json"};
}

// Each later place runs only while a half is missing. A file that cannot be read, or a home that
// cannot be found, therefore matters only when the environment left something open.
Result<UpdaterConfig> resolve_updater_config(const ConfigSources &sources) {
    Partial found;
    if (auto step = from_environment(sources.environment, found); !step)
        return std::move(step).take_error();
    if (!found.complete())
        if (auto step = from_config_file(sources.environment, found); !step)
            return std::move(step).take_error();
    if (!found.complete())
        if (auto step = from_bundled(sources, found); !step)
            return std::move(step).take_error();

    // Endpoints are reported missing before the key, so when neither is configured the message
    // names the endpoints.
    if (found.endpoints.empty())
        return make_error(std::string(kNoEndpoints));
    if (!found.key)
        return make_error(std::string(kNoPublicKey));

    UpdaterConfig config;
    // The first endpoint that fails to parse stops resolution, and the error names it by its text
    // as found.
    for (const auto &text : found.endpoints) {
        auto parsed = normalise_url(text);
        if (!parsed)
            return make_error("Invalid updater URL '" + text + "': " + parsed.error());
        config.endpoints.push_back(std::move(parsed).value());
    }
    // A key that cannot verify anything is refused now, not at the first download.
    auto key = parse_public_key(*found.key);
    if (!key)
        return make_error("Invalid updater public key: " + key.error());
    config.key = *key;
    config.pubkey = std::move(*found.key);
    config.source = source_text(*found.endpoints_from, *found.key_from);
    return config;
}

} // namespace pendra::updater
