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
//
// Threads: one transfer thread drives every request through libcurl's multi interface. A body
// that nobody reads yet is paused there, costing no thread, and dropped after kBodyWait. Body
// bytes go to the page's channel on the blocking pool one piece at a time (a send waits while
// the page is behind), with the transfer paused meanwhile. A request ends with the page that
// made it.
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/excerpt.hpp"
#include "facilities/facilities.hpp"
#include "facilities/facility_table.hpp"
#include "facilities/url_scope.hpp"
#include "core/signal_stack.hpp"
#include "ipc/page_resources.hpp"
#include "runtime/runtime.hpp"

namespace pendra::facilities {
namespace {

namespace jr = ipc::json_reader;

// How long a response body waits for the page to start reading it before the request is
// dropped: a page that only looks at the status must not hold a connection.
constexpr auto kBodyWait = std::chrono::seconds(60);

struct Request : std::enable_shared_from_this<Request> {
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

    // The transfer (owned by the transfer thread).
    std::uint64_t rid = 0;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_slist* resolve_list = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    bool paused = false;          // the body waits for a reader, or for a send in progress
    bool sending = false;         // a piece of the body is on its way to the page
    bool transfer_done = false;   // libcurl is done; the end goes out after the last piece
    CURLcode code = CURLE_OK;
    std::chrono::steady_clock::time_point waiting_since;
    std::uint64_t page_hold = 0;  // the page's hold (ipc/page_resources.hpp)
};

// The facility's requests by id, shared with the transfer thread, which may outlive a
// facility (tests make one per case).
struct RequestTable {
    std::mutex lock;
    std::uint64_t next_rid = 1;
    std::map<std::uint64_t, std::shared_ptr<Request>> requests;

    std::shared_ptr<Request> find(std::uint64_t rid) {
        std::lock_guard guard(lock);
        auto it = requests.find(rid);
        return it == requests.end() ? nullptr : it->second;
    }
    void forget(std::uint64_t rid) {
        std::shared_ptr<Request> dropped;
        {
            std::lock_guard guard(lock);
            auto it = requests.find(rid);
            if (it == requests.end()) return;
            dropped = it->second;
            requests.erase(it);
        }
        ipc::PageResources::shared().release(dropped->page_hold);
    }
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

// Drives every transfer on one thread with libcurl's multi interface.
class TransferLoop {
  public:
    static TransferLoop& shared() {
        static auto* loop = new TransferLoop(); // used until the process ends
        return *loop;
    }

    void add(std::shared_ptr<Request> request, std::shared_ptr<RequestTable> table) {
        {
            std::lock_guard guard(lock_);
            incoming_.emplace_back(std::move(request), std::move(table));
        }
        wake();
    }

    // Something changed that the transfer thread must look at (a reader came, a cancel, a
    // piece was delivered).
    void wake() { curl_multi_wakeup(multi_); }

    std::size_t active() {
        std::lock_guard guard(lock_);
        return active_count_;
    }

  private:
    using Entry = std::pair<std::shared_ptr<Request>, std::shared_ptr<RequestTable>>;

    TransferLoop() : multi_(curl_multi_init()) {
        // Idle connections kept for reuse: a fixed few, so a burst of requests does not leave
        // descriptors open for good.
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 8L);
        threads::start_thread([this] { run(); }).detach();
    }

    static bool aborted(Request& r) { return r.cancelled || r.body_cancelled; }

    void run() {
        std::map<CURL*, Entry> transfers;
        for (;;) {
            std::deque<Entry> incoming;
            {
                std::lock_guard guard(lock_);
                incoming.swap(incoming_);
            }
            for (auto& entry : incoming) {
                CURL* easy = start(*entry.first);
                if (easy == nullptr) {
                    finish(entry, "the request could not be started");
                    continue;
                }
                transfers.emplace(easy, std::move(entry));
            }
            // Pauses, readers, cancels and the body wait, before libcurl goes on.
            auto now = std::chrono::steady_clock::now();
            for (auto it = transfers.begin(); it != transfers.end();) {
                Request& r = *it->second.first;
                bool resume = false;
                std::string drop;
                {
                    std::lock_guard guard(r.lock);
                    if (r.sending) {
                        // The end or the next piece waits for the piece on its way.
                    } else if (aborted(r)) {
                        drop = r.cancelled ? "Request canceled" : "the body was cancelled";
                    } else if (r.transfer_done) {
                        drop = "-";
                    } else if (r.paused && r.body) {
                        r.paused = false;
                        resume = true;
                    } else if (r.paused && !r.body && now - r.waiting_since >= kBodyWait) {
                        drop = "the response body was not read in time";
                    }
                }
                if (resume) curl_easy_pause(r.easy, CURLPAUSE_CONT);
                if (drop.empty()) {
                    ++it;
                    continue;
                }
                curl_multi_remove_handle(multi_, it->first);
                finish(it->second, drop == "-" ? std::string() : drop);
                it = transfers.erase(it);
            }
            {
                std::lock_guard guard(lock_);
                active_count_ = transfers.size();
            }
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto it = transfers.find(message->easy_handle);
                if (it == transfers.end()) continue;
                Request& r = *it->second.first;
                bool sending = false;
                {
                    std::lock_guard guard(r.lock);
                    r.transfer_done = true;
                    r.code = message->data.result;
                    sending = r.sending;
                }
                if (sending) continue; // finished once the last piece is delivered
                curl_multi_remove_handle(multi_, it->first);
                finish(it->second, {});
                transfers.erase(it);
            }
            // Paused transfers are looked at again at least once a second (the body wait).
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    CURL* start(Request& r) {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) return nullptr;
        for (const auto& [name, value] : r.headers) r.header_list = curl_slist_append(r.header_list, (name + ": " + value).c_str());
        CURLU* parsed = curl_url();
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_set(parsed, CURLUPART_URL, r.url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
            std::string_view(host) == "localhost") {
            r.resolve_list = curl_slist_append(r.resolve_list, ("localhost:" + std::string(port) + ":127.0.0.1,[::1]").c_str());
        }
        curl_free(host);
        curl_free(port);
        curl_url_cleanup(parsed);

        curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (r.resolve_list) curl_easy_setopt(curl, CURLOPT_RESOLVE, r.resolve_list);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, r.header_list);
        if (r.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        else if (r.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        if (r.data) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.data->size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.data->data());
        }
        if (r.connect_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, r.connect_timeout_ms);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TransferLoop::on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TransferLoop::on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TransferLoop::on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &r);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, r.error);
        r.easy = curl;
        curl_multi_add_handle(multi_, curl);
        return curl;
    }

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
                       {"rid", r.rid}});
    }

    // On the transfer thread: never waits. Without a reader, or while a piece is on its way,
    // the transfer pauses (libcurl hands the same bytes again when it resumes).
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto& r = *static_cast<Request*>(user);
        std::shared_ptr<ipc::ChannelSender> body;
        std::vector<std::uint8_t> piece;
        {
            std::lock_guard guard(r.lock);
            if (aborted(r)) return 0;
            if (!r.body || r.sending) {
                if (!r.paused && !r.body) r.waiting_since = std::chrono::steady_clock::now();
                r.paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            body = r.body;
            piece.assign(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + size * count);
            r.sending = true;
        }
        // Blocks while the page is behind, which holds the server back too (the transfer
        // pauses on the next piece until this one is delivered).
        runtime::Runtime::shared().spawn_blocking([request = r.shared_from_this(), body, piece = std::move(piece)] {
            bool delivered = body->send_data(piece);
            {
                std::lock_guard guard(request->lock);
                request->sending = false;
                if (!delivered) request->body_cancelled = true; // the page is gone
            }
            TransferLoop::shared().wake();
        });
        return size * count;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& r = *static_cast<Request*>(user);
        std::lock_guard guard(r.lock);
        return aborted(r) ? 1 : 0;
    }

    // The transfer has ended (`failure` empty: libcurl's outcome decides): the headers call,
    // the body channel and the read call are answered on the blocking pool, since a send to
    // the page may wait.
    void finish(const Entry& entry, std::string failure) {
        auto request = entry.first;
        auto table = entry.second;
        Request& r = *request;
        if (r.easy != nullptr) curl_easy_cleanup(r.easy);
        r.easy = nullptr;
        curl_slist_free_all(r.header_list);
        curl_slist_free_all(r.resolve_list);
        r.header_list = r.resolve_list = nullptr;
        std::shared_ptr<ipc::ChannelSender> body;
        std::shared_ptr<ipc::Invocation> read_call;
        {
            std::lock_guard guard(r.lock);
            r.finished = true;
            r.paused = false;
            if (failure.empty() && r.code != CURLE_OK) {
                failure = r.cancelled        ? "Request canceled"
                          : r.body_cancelled ? "the body was cancelled"
                          : r.error[0] != 0  ? std::string(r.error)
                                             : std::string(curl_easy_strerror(r.code));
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
        // Kept only while a body could still be asked for.
        if (body || !failure.empty()) table->forget(r.rid);
        if (!body && !read_call) return;
        runtime::Runtime::shared().spawn_blocking([body, read_call, failure] {
            if (body) {
                if (failure.empty()) body->send({{"end", true}});
                else body->send({{"error", failure}});
            }
            if (read_call) {
                if (failure.empty()) read_call->resolve(nullptr);
                else read_call->reject(failure);
            }
        });
    }

    CURLM* multi_;
    std::mutex lock_;
    std::deque<Entry> incoming_;
    std::size_t active_count_ = 0;
};

// Cancels a request (its body only, or the whole request). A finished request that nobody
// will read is dropped now; a running one by the transfer thread.
void cancel_request(RequestTable& table, std::uint64_t rid, bool body_only) {
    auto request = table.find(rid);
    if (!request) return;
    bool finished = false;
    {
        std::lock_guard guard(request->lock);
        if (body_only) request->body_cancelled = true;
        else request->cancelled = true;
        finished = request->finished;
    }
    if (finished) table.forget(rid);
    else TransferLoop::shared().wake();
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
        std::uint64_t rid = 0;
        {
            std::lock_guard guard(table_->lock);
            rid = table_->next_rid++;
            request->rid = rid;
            table_->requests[rid] = request;
        }
        // The request ends with the page that made it.
        std::weak_ptr<RequestTable> table = table_;
        request->page_hold = ipc::PageResources::shared().hold(inv.caller().page, [table, rid] {
            if (auto owner = table.lock()) cancel_request(*owner, rid, false);
        });
        inv.resolve(rid);
    }

    void send(ipc::Invocation& inv) {
        auto args = extract(inv, ipc::u64("rid"));
        if (!args) return;
        std::uint64_t rid = std::get<0>(*args);
        auto request = table_->find(rid);
        if (!request) return inv.reject("fetch_send: no request with id " + std::to_string(rid));
        {
            std::lock_guard guard(request->lock);
            if (request->sent) return inv.reject("fetch_send: the request was sent already");
            if (request->cancelled) {
                table_->forget(rid);
                return inv.reject("Request canceled");
            }
            request->sent = true;
            request->send_call = std::make_shared<ipc::Invocation>(std::move(inv));
        }
        TransferLoop::shared().add(request, table_);
    }

    void read_body(ipc::Invocation& inv) {
        auto args = extract(inv, ipc::u64("rid"), ipc::arg::Channel{"streamChannel"});
        if (!args) return;
        auto& [rid, channel] = *args;
        auto request = table_->find(rid);
        if (!request) return inv.reject("fetch_read_body: no request with id " + std::to_string(rid));
        {
            std::lock_guard guard(request->lock);
            if (request->body || request->read_call) return inv.reject("fetch_read_body: the body is read already");
            if (!request->finished) {
                request->body = std::move(channel);
                request->read_call = std::make_shared<ipc::Invocation>(std::move(inv));
            }
        }
        if (!inv.answered()) {
            // Nothing was left to read (an empty body, or one that ended before anyone asked).
            channel->send({{"end", true}});
            table_->forget(rid);
            return inv.resolve(nullptr);
        }
        TransferLoop::shared().wake();
    }

    void cancel(ipc::Invocation& inv, bool body_only) {
        auto args = extract(inv, ipc::u64("rid"));
        if (!args) return;
        cancel_request(*table_, std::get<0>(*args), body_only);
        inv.resolve(nullptr);
    }

    std::shared_ptr<RequestTable> table_ = std::make_shared<RequestTable>();
};

} // namespace

std::shared_ptr<platform::Facility> make_http_facility() { return std::make_shared<HttpFacility>(); }

} // namespace pendra::facilities
