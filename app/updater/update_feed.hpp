// The update feed: a JSON document naming the newest release, its notes and publication time,
// and per platform the archive's URL and its minisign signature.
//
//   {"version": "0.7.0", "notes": "…", "pub_date": "2025-03-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/pendra.tar.gz", "signature": "…"}}}
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/context.hpp"
#include "core/result.hpp"

namespace pendra::updater {

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date; // already in the form shown to the user
    std::string url;
    std::string signature;
};

// What the running program is, for the endpoint placeholders and the platform key.
struct RunningProgram {
    std::string version;
    std::string target = "linux";
    std::string arch;                    // "x86_64", "aarch64", …
    std::string bundle_type = "tarball"; // the executable ships as a .tar.gz
    std::string platform_key() const { return target + "-" + arch; }
};

RunningProgram running_program();

// Fills {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, plain or percent-encoded.
std::string expand_placeholders(std::string_view url, const RunningProgram &program);

// Reads a feed document for one platform. Fails with a reason when the document is malformed
// or has no entry for the platform.
Result<Release> parse_feed(std::string_view document, const std::string &platform_key);

// -1, 0 or 1 by semantic-version precedence (build metadata ignored).
int compare_versions(const config::SemVer &a, const config::SemVer &b);

// Parses a version as a feed writes it, with or without a leading "v".
Result<config::SemVer> parse_feed_version(std::string_view text);

// An RFC 3339 time "2025-03-01T00:00:00Z" as "2025-03-01 0:00:00.0 +00:00:00"; nothing when it
// does not parse.
std::optional<std::string> format_release_date(std::string_view rfc3339);

} // namespace pendra::updater
