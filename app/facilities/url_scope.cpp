#include "facilities/url_scope.hpp"

#include <curl/curl.h>

#include "acl/acl.hpp"
#include "core/excerpt.hpp"
#include "ipc/json_reader.hpp"

namespace pendra::facilities {
namespace {

// libcurl's reading of the URL, re-written in its normal form: scheme and host in lower case,
// default port dropped, a path of at least "/". Only absolute URLs with a scheme parse.
std::optional<std::string> normalise(const std::string& url) {
    CURLU* parsed = curl_url();
    std::optional<std::string> out;
    char* text = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        out = text;
    }
    curl_free(text);
    curl_url_cleanup(parsed);
    return out;
}

bool matches(const std::vector<platform::Json>& entries, const std::string& url) {
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        auto pattern = ipc::json_reader::field<std::string>(entry, "url", ipc::json_reader::read_text);
        if (pattern && acl::glob_match(*pattern, url)) return true;
    }
    return false;
}

} // namespace

Result<std::string> url_in_scope(const platform::ScopeLists& scopes, const std::string& url) {
    auto normal = normalise(url);
    if (!normal || matches(scopes.deny, *normal) || !matches(scopes.allow, *normal)) {
        return make_error("url not allowed on the configured scope: " + excerpt(url));
    }
    return *normal;
}

} // namespace pendra::facilities
