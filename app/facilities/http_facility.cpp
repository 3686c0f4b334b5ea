// The HTTP facility: requests from the pages to the addresses its scope allows, made with
// libcurl on the blocking pool.
//   fetch {clientConfig: {method, url, headers: [[name, value]], data: bytes | null,
//          connectTimeout: ms | null}}                         -> rid
//   fetch_send {rid}        -> {status, statusText, url, headers: [[name, value]], rid}
//                              once the response's headers are in
//   fetch_read_body {rid, streamChannel}
//                           -> null when the body has ended; the body arrives on the channel
//                              as byte messages, then {end: true} or {error: <text>}
//   fetch_cancel {rid}, fetch_cancel_body {rid} -> null
// Redirects are not followed: a 3xx answer reaches the page as it is, so no request ever
// goes to an address the scope did not check. "localhost" resolves to the loopback
// addresses only, whatever the system's resolver says, and no proxy is used.
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/excerpt.hpp"
#include "facilities/facilities.hpp"
#include "facilities/facility_table.hpp"
#include "facilities/url_scope.hpp"
#include "runtime/runtime.hpp"

namespace pendra::facilities {
namespace {

namespace jr = ipc::json_reader;

// How long a response body waits for the page to start reading it before the request is
// dropped: a page that only looks at the status must not hold a connection and a thread.
constexpr auto kBodyWait = std::chrono::seconds(60);

struct Request {
    // Set by fetch, read by the worker.
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<ipc::Bytes> data;
    long connect_timeout_ms = 0;

    std::mutex lock;
    std::condition_variable changed;
    bool sent = false;
    bool cancelled = false;
    bool body_cancelled = false;
    bool finished = false;
    std::shared_ptr<ipc::Invocation> send_call; // answered when the headers are in
    std::shared_ptr<ipc::ChannelSender> body;
    std::shared_ptr<ipc::Invocation> read_call; // answered when the body has ended
    // The response as it arrives.
    long status = 0;
    std::string status_text;
    std::vector<std::pair<std::string, std::string>> response_headers;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

Result<Headers> read_headers(const Json& value) {
    Headers headers;
    if (value.is_null()) return headers;
    if (value.is_object()) {
        for (const auto& [name, item] : value.items()) {
            auto text = jr::read_text(item);
            if (!text) return std::move(text).take_error();
            headers.emplace_back(name, *text);
        }
        return headers;
    }
    if (!value.is_array()) return jr::invalid_type(value, "a list of [name, value] pairs");
    for (const auto& pair : value) {
        if (!pair.is_array() || pair.size() != 2) return jr::invalid_type(pair, "a [name, value] pair of strings");
        auto name = jr::read_text(pair.front());
        auto text = jr::read_text(pair.back());
        if (!name || !text) return jr::invalid_type(pair, "a [name, value] pair of strings");
        headers.emplace_back(std::move(*name), std::move(*text));
    }
    return headers;
}

bool header_text_ok(const std::string& text) {
    // A line break would start a header of the page's own making, and a NUL would end the
    // line early where libcurl takes it as a C string.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// A method is a name of letters (RFC 9110's token, narrowed to what methods are): no blank,
// line break or other character that would let the page write its own request line.
Result<std::string> read_method(const Json& value) {
    auto text = jr::read_text(value);
    if (!text) return text;
    bool letters = !text->empty();
    for (char c : *text) letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    if (!letters) return make_error("invalid value: " + jr::describe(value) + ", expected a method name of letters");
    return text;
}

class HttpFacility : public platform::Facility {
  public:
    HttpFacility() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    std::string_view name() const override { return "http"; }

    bool handle(std::string_view command, ipc::Invocation& inv, const platform::ScopeLists& scopes) override {
        if (command == "fetch") fetch(inv, scopes);
        else if (command == "fetch_send") send(inv);
        else if (command == "fetch_read_body") read_body(inv);
        else if (command == "fetch_cancel") cancel(inv, false);
        else if (command == "fetch_cancel_body") cancel(inv, true);
        else return false;
        return true;
    }

  private:
    void fetch(ipc::Invocation& inv, const platform::ScopeLists& scopes) {
        auto args = extract(inv, ipc::any("clientConfig"));
        if (!args) return;
        const Json& config = std::get<0>(*args);
        if (!config.is_object()) return inv.reject("invalid args `clientConfig` for command `" + inv.name() +
                                                   "`: " + jr::invalid_type(config, "a record").message);
        auto request = std::make_shared<Request>();
        // Every field through the checked reader: a value of the wrong type is this command's
        // error, never an exception.
        jr::RecordReader fields(config, true);
        std::optional<std::string> url;
        Json headers_value;
        std::optional<ipc::Bytes> data;
        std::optional<std::uint32_t> connect_timeout;
        request->method = "GET";
        fields.optional_into("method", read_method, request->method);
        fields.optional("url", jr::read_plain_text, url);
        fields.optional_into("headers", jr::read_any_value, headers_value);
        fields.optional("data", jr::read_bytes, data);
        fields.optional("connectTimeout", jr::read_int<std::uint32_t>, connect_timeout);
        if (fields.failed()) return inv.reject("fetch: " + fields.finish(0).error());
        if (!url) return inv.reject("fetch: the request has no url");
        for (char& c : request->method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto allowed = url_in_scope(scopes, *url);
        if (!allowed) return inv.reject(allowed.error());
        request->url = *allowed;
        auto headers = read_headers(headers_value);
        if (!headers) return inv.reject("fetch: headers: " + headers.error());
        for (const auto& [name, value] : *headers) {
            if (name.empty() || !header_text_ok(name) || !header_text_ok(value) || name.find(':') != std::string::npos) {
                return inv.reject("fetch: invalid header `" + excerpt(name) + "`");
            }
        }
        request->headers = std::move(*headers);
        request->data = std::move(data);
        request->connect_timeout_ms = static_cast<long>(connect_timeout.value_or(0));
        std::lock_guard guard(lock_);
        std::uint64_t rid = next_rid_++;
        requests_[rid] = request;
        inv.resolve(rid);
    }

    std::shared_ptr<Request> find(std::uint64_t rid) {
        std::lock_guard guard(lock_);
        auto it = requests_.find(rid);
        return it == requests_.end() ? nullptr : it->second;
    }
    void forget(std::uint64_t rid) {
        std::lock_guard guard(lock_);
        requests_.erase(rid);
    }

    void send(ipc::Invocation& inv) {
        auto args = extract(inv, ipc::u64("rid"));
        if (!args) return;
        std::uint64_t rid = std::get<0>(*args);
        auto request = find(rid);
        if (!request) return inv.reject("fetch_send: no request with id " + std::to_string(rid));
        {
            std::lock_guard guard(request->lock);
            if (request->sent) return inv.reject("fetch_send: the request was sent already");
            if (request->cancelled) {
                forget(rid);
                return inv.reject("Request canceled");
            }
            request->sent = true;
            request->send_call = std::make_shared<ipc::Invocation>(std::move(inv));
        }
        runtime::Runtime::shared().spawn_blocking([this, rid, request] { perform(rid, *request); });
    }

    void read_body(ipc::Invocation& inv) {
        auto args = extract(inv, ipc::u64("rid"), ipc::arg::Channel{"streamChannel"});
        if (!args) return;
        auto& [rid, channel] = *args;
        auto request = find(rid);
        if (!request) return inv.reject("fetch_read_body: no request with id " + std::to_string(rid));
        std::lock_guard guard(request->lock);
        if (request->body || request->read_call) return inv.reject("fetch_read_body: the body is read already");
        if (request->finished) {
            // Nothing was left to read (an empty body, or one that ended before anyone asked).
            channel->send({{"end", true}});
            forget(rid);
            return inv.resolve(nullptr);
        }
        request->body = std::move(channel);
        request->read_call = std::make_shared<ipc::Invocation>(std::move(inv));
        request->changed.notify_all();
    }

    void cancel(ipc::Invocation& inv, bool body_only) {
        auto args = extract(inv, ipc::u64("rid"));
        if (!args) return;
        std::uint64_t rid = std::get<0>(*args);
        if (auto request = find(rid)) {
            std::lock_guard guard(request->lock);
            if (body_only) request->body_cancelled = true;
            else request->cancelled = true;
            request->changed.notify_all();
            // A finished request that nobody will read is dropped now; a running one is
            // dropped by its transfer when it stops.
            if (request->finished) forget(rid);
        }
        inv.resolve(nullptr);
    }

    // --- the transfer, on a blocking thread ---------------------------------------------

    static bool aborted(Request& r) { return r.cancelled || r.body_cancelled; }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto& r = *static_cast<Request*>(user);
        std::string line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::lock_guard guard(r.lock);
        if (line.starts_with("HTTP/")) {
            // A new status line: an interim (1xx) answer's headers are dropped.
            r.response_headers.clear();
            auto first = line.find(' ');
            auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
            r.status_text = second == std::string::npos ? "" : line.substr(second + 1);
            r.status = first == std::string::npos ? 0 : std::strtol(line.c_str() + first + 1, nullptr, 10);
        } else if (!line.empty()) {
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                auto value = line.find_first_not_of(" \t", colon + 1);
                r.response_headers.emplace_back(line.substr(0, colon),
                                                value == std::string::npos ? "" : line.substr(value));
            }
        } else if (r.status >= 200 && r.send_call) {
            answer_headers(r);
        }
        return size * count;
    }

    static void answer_headers(Request& r) {
        Json headers = Json::array();
        for (const auto& [name, value] : r.response_headers) headers.push_back({name, value});
        auto call = std::move(r.send_call);
        call->resolve({{"status", r.status}, {"statusText", r.status_text}, {"url", r.url}, {"headers", headers},
                       {"rid", rid_of(*call)}});
    }

    static std::uint64_t rid_of(const ipc::Invocation& call) {
        auto rid = ipc::u64("rid").extract(call);
        return rid ? *rid : 0;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto& r = *static_cast<Request*>(user);
        std::shared_ptr<ipc::ChannelSender> body;
        {
            std::unique_lock guard(r.lock);
            if (!r.changed.wait_for(guard, kBodyWait, [&] { return r.body != nullptr || aborted(r); })) return 0;
            if (aborted(r)) return 0;
            body = r.body;
        }
        // Blocks while the page is behind, which holds the server back too.
        if (!body->send_data(std::span(reinterpret_cast<const std::uint8_t*>(data), size * count))) return 0;
        return size * count;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& r = *static_cast<Request*>(user);
        std::lock_guard guard(r.lock);
        return aborted(r) ? 1 : 0;
    }

    void perform(std::uint64_t rid, Request& r) {
        CURL* curl = curl_easy_init();
        curl_slist* headers = nullptr;
        curl_slist* resolve = nullptr;
        for (const auto& [name, value] : r.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
        CURLU* parsed = curl_url();
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_set(parsed, CURLUPART_URL, r.url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
            std::string_view(host) == "localhost") {
            resolve = curl_slist_append(resolve, ("localhost:" + std::string(port) + ":127.0.0.1,[::1]").c_str());
        }
        curl_free(host);
        curl_free(port);
        curl_url_cleanup(parsed);

        curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (r.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        else if (r.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        if (r.data) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.data->size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.data->data());
        }
        if (r.connect_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, r.connect_timeout_ms);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpFacility::on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpFacility::on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpFacility::on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &r);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

        CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        curl_slist_free_all(resolve);

        std::shared_ptr<ipc::ChannelSender> body;
        std::shared_ptr<ipc::Invocation> read_call;
        std::string failure;
        {
            std::lock_guard guard(r.lock);
            r.finished = true;
            if (code != CURLE_OK) {
                failure = r.cancelled ? "Request canceled"
                          : r.body_cancelled ? "the body was cancelled"
                          : error[0] != 0 ? std::string(error)
                                          : std::string(curl_easy_strerror(code));
            }
            if (r.send_call) {
                // No final headers arrived: the request itself failed.
                auto call = std::move(r.send_call);
                call->reject(failure.empty() ? std::string("the server sent no response") : failure);
                r.body = nullptr;
            }
            body = std::move(r.body);
            read_call = std::move(r.read_call);
        }
        if (body) {
            if (failure.empty()) body->send({{"end", true}});
            else body->send({{"error", failure}});
        }
        if (read_call) {
            if (failure.empty()) read_call->resolve(nullptr);
            else read_call->reject(failure);
        }
        // Kept only while a body could still be asked for.
        if (body || !failure.empty()) forget(rid);
    }

    std::mutex lock_;
    std::uint64_t next_rid_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Request>> requests_;
};

} // namespace

std::shared_ptr<platform::Facility> make_http_facility() { return std::make_shared<HttpFacility>(); }

} // namespace pendra::facilities
