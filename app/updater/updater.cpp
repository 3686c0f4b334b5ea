/*
 * Checks for and installs updates over HTTPS with libcurl. Updater::build fills in the install
 * path and validates the running version. check walks the configured endpoints until one gives a
 * usable answer, and returns a release only when it is newer. download_and_install fetches that
 * release's archive, verifies its minisign signature over the whole body and hands it to
 * install_executable. https_get is the single network path for both feed and archive, applying the
 * protocol restriction, timeouts and a byte cap on every transfer.
 */
#include "updater/updater.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <memory>
#include <span>

#include "updater/archive_install.hpp"

namespace pendra::updater {
namespace {

struct Transfer {
    std::string body;
    std::size_t max_bytes = 0;
    bool too_large = false;
};

std::size_t on_body(char *data, std::size_t size, std::size_t count, void *user) {
    auto *transfer = static_cast<Transfer *>(user);
    std::size_t bytes = size * count;
    // The cap counts bytes as delivered here, after any content decoding. Returning a count other
    // than the one offered makes libcurl abort the transfer with a write error.
    if (transfer->body.size() + bytes > transfer->max_bytes) {
        transfer->too_large = true;
        return 0; // ends the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

bool is_https(const std::string &url) {
    std::string scheme = url.substr(0, url.find(':'));
    for (auto &c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https";
}

Result<std::filesystem::path> own_executable() {
    std::error_code error;
    // On Linux this link names the running executable's file, which becomes the default install
    // target.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return make_error("cannot find the installed program: " + error.message());
    return path;
}

} // namespace

Result<HttpAnswer> https_get(const std::string &url, const UpdaterOptions &options,
                             std::chrono::seconds total_timeout, std::size_t max_bytes) {
    // Global initialisation runs once per process, on the first call, and its result is kept; if
    // it fails, every later call fails too.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        return make_error("the HTTP client did not start");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return make_error("the HTTP client did not start");
    Transfer transfer;
    transfer.max_bytes = max_bytes;
    char error[CURL_ERROR_SIZE] = {};
    CURL *handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // HTTPS only, also after a redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file)
        curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file->c_str());
    // Makes libcurl avoid signals for its timeouts, as it requires when transfers run in threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(total_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, ("pendra/" + options.program.version).c_str());
    // An empty string asks libcurl to offer every encoding it supports and to decode the body
    // before it reaches on_body.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    CURLcode code = curl_easy_perform(handle);
    // This is checked before the curl code, because a cap overrun also surfaces as a write error;
    // the size message is reported instead.
    if (transfer.too_large)
        return make_error("the answer is larger than " + std::to_string(max_bytes) + " bytes");
    if (code != CURLE_OK)
        return make_error(error[0] != '\0' ? std::string(error) : curl_easy_strerror(code));
    HttpAnswer answer;
    // After redirects this is the status of the last response.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(transfer.body);
    return answer;
}

Result<std::vector<std::string>>
Updater::check_endpoints(const std::vector<std::string> &endpoints) {
    // Fails on the first non-https URL; on success the list comes back unchanged.
    for (const auto &url : endpoints)
        if (!is_https(url))
            return make_error("URL scheme must be https: " + url);
    return endpoints;
}

Result<Updater> Updater::build(UpdaterOptions options, const UpdaterConfig &config) {
    if (options.install_path.empty()) {
        auto path = own_executable();
        if (!path)
            return std::move(path).take_error();
        options.install_path = *path;
    }
    // Validating the running version here lets check dereference its parse result without testing
    // it again.
    if (options.program.version.empty() || !parse_feed_version(options.program.version))
        return make_error("the running version '" + options.program.version + "' is not a version");
    Updater updater;
    updater.options_ = std::move(options);
    updater.endpoints_ = config.endpoints;
    updater.key_ = config.key;
    return updater;
}

Result<std::optional<Release>> Updater::check() const {
    std::string last_failure = "no endpoint answered";
    for (const auto &endpoint : endpoints_) {
        // Transport errors and statuses outside 2xx move on to the next endpoint, keeping only the
        // latest failure for the final error. An empty endpoint list yields "no endpoint
        // answered".
        std::string url = expand_placeholders(endpoint, options_.program);
        auto answer = https_get(url, options_, options_.check_timeout, options_.max_feed_bytes);
        if (!answer) {
            last_failure = url + ": " + answer.error();
            continue;
        }
        // A 204 answer means the endpoint has no update to offer.
        if (answer->status == 204)
            return std::optional<Release>{};
        if (answer->status < 200 || answer->status > 299) {
            last_failure = url + ": status " + std::to_string(answer->status);
            continue;
        }
        auto release = parse_feed(answer->body, options_.program.platform_key());
        // A 2xx answer that does not parse ends the check at once rather than trying the remaining
        // endpoints.
        if (!release)
            return make_error(url + ": " + release.error());
        auto offered = parse_feed_version(release->version);
        if (!offered)
            return make_error(url + ": the feed's version '" + release->version +
                              "' is not a version");
        auto running = parse_feed_version(options_.program.version);
        // Only a strictly newer version is offered; an equal or older one gives an empty result.
        if (compare_versions(*offered, *running) <= 0)
            return std::optional<Release>{};
        return std::optional<Release>(std::move(release).value());
    }
    return make_error(last_failure);
}

Result<void> Updater::download_and_install(const Release &release) const {
    // The scheme and the signature text are checked before any download, so a malformed release
    // costs no network traffic.
    if (!is_https(release.url))
        return make_error("the release URL must be https: " + release.url);
    auto signature = parse_signature(release.signature);
    if (!signature)
        return make_error("the release's signature: " + signature.error());
    auto answer =
        https_get(release.url, options_, options_.download_timeout, options_.max_archive_bytes);
    if (!answer)
        return std::move(answer).take_error();
    if (answer->status < 200 || answer->status > 299)
        return make_error("Download request failed with status: " + std::to_string(answer->status));
    std::span<const std::uint8_t> archive(
        reinterpret_cast<const std::uint8_t *>(answer->body.data()), answer->body.size());
    // The whole archive is verified before a single entry is read.
    if (auto verified = verify(key_, *signature, archive); !verified)
        return make_error("signature verification failed: " + verified.error());
    return install_executable(archive, options_.install_path);
}

} // namespace pendra::updater
