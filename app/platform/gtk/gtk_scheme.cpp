// The pendra scheme: the embedded interface's files and the pages' channel streams.
#include "platform/gtk/gtk_shell_impl.hpp"

#include "assets/asset_table.hpp"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace pendra::platform::gtk::detail {
namespace {

// The content security policy of every page the scheme serves (CSP Level 3). Scripts come
// only from the embedded assets: no inline script, no eval, no plugins, no <base>. Styles
// allow inline rules because the interface's dialogs lock scrolling by inserting a <style>
// element. Pages connect only to this scheme (channels, assets), to the local model server, to
// the AI assistant's three cloud model providers (their HTTPS endpoints, which the page calls
// with its own fetch) and to the sources the interface's build names in connect-sources.txt
// (the web service and its relay for remote access); no other origin may be framed, fetched or
// posted to.
constexpr const char *kPolicyBeforeConnect =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; "
    "font-src 'self' data:; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' data: blob:; worker-src 'self' blob:; "
    "connect-src 'self' http://localhost:11434 http://127.0.0.1:11434 "
    "https://api.anthropic.com https://api.openai.com https://us-south.ml.cloud.ibm.com";
constexpr const char *kPolicyAfterConnect =
    "; frame-src 'self'; frame-ancestors 'none'; form-action 'none'";

// A connect source as the build writes it: scheme, host of letters, digits, dots and dashes,
// and an optional port (digits, or * in the test build). Anything else is left out, so the
// file can never add a directive or a keyword to the policy.
bool plain_connect_source(std::string_view source) {
    std::size_t scheme_end = source.find("://");
    if (scheme_end == std::string_view::npos) return false;
    std::string_view scheme = source.substr(0, scheme_end);
    if (scheme != "https" && scheme != "wss" && scheme != "http" && scheme != "ws") return false;
    std::string_view rest = source.substr(scheme_end + 3);
    std::size_t colon = rest.find(':');
    std::string_view host = rest.substr(0, colon);
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
    if (colon == std::string_view::npos) return true;
    std::string_view port = rest.substr(colon + 1);
    if (port == "*") return true;
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string content_security_policy(const assets::AssetTable *table) {
    std::string policy = kPolicyBeforeConnect;
    if (table != nullptr) {
        if (auto text = table->read("/connect-sources.txt")) {
            std::string sources(text->begin(), text->end());
            std::size_t at = 0;
            while (at < sources.size()) {
                std::size_t end = sources.find_first_of(" \t\r\n", at);
                if (end == std::string::npos) end = sources.size();
                std::string_view source(sources.data() + at, end - at);
                if (plain_connect_source(source)) {
                    policy += ' ';
                    policy += source;
                }
                at = end + 1;
            }
        }
    }
    return policy + kPolicyAfterConnect;
}

// The most one push carries: a flood then reaches the page in a few hundred script calls per
// 100 MiB instead of thousands of pieces, while a small write still goes on at once.
constexpr std::size_t kPushRead = 256 * 1024;
// A read of this much that did not fill a push is a program writing in bulk: the pipe is then
// read again after kFloodRest, so the next push carries what came meanwhile rather than one
// 64 KiB batch of the terminal's reader. A small write (an echo, a prompt) goes on at once.
constexpr std::size_t kFloodPiece = 64 * 1024;
constexpr guint kFloodRestMs = 2;

// What hands the page one piece of a channel, or its end (null). The piece goes as an argument
// of a fixed function body, base64 in a string: the page neither parses nor interns a script
// the size of the piece (a string literal of a few hundred kilobytes cost the page's main
// thread more than decoding it), and nothing in the bytes can change what runs.
constexpr const char *kPushBody = "window.__PENDRA__&&window.__PENDRA__.__push(id,piece)";
constexpr const char *kEndBody = "window.__PENDRA__&&window.__PENDRA__.__push(id,null)";

void push_piece(WebKitWebView *view, std::uint64_t id, const std::uint8_t *bytes,
                std::size_t size) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    // Channel ids stay below 2^53, so a double carries them exactly as the page's numbers.
    g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
    if (bytes != nullptr) {
        gchar *text = static_cast<gchar *>(g_malloc((size / 3 + 1) * 4 + 4 + 1));
        gint state = 0;
        gint save = 0;
        gsize written = g_base64_encode_step(bytes, size, FALSE, text, &state, &save);
        written += g_base64_encode_close(FALSE, text + written, &state, &save);
        text[written] = '\0';
        g_variant_builder_add(&arguments, "{sv}", "piece", g_variant_new_take_string(text));
    }
    const char *body = bytes != nullptr ? kPushBody : kEndBody;
    // Handed over floating, the arguments were never freed: every push of a flood stayed in
    // this process's heap (its serialised copy, base64 and all). Held here across the call and
    // let go after it, they live as long as the webview's own reference, if it takes one.
    GVariant *held = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(view, body, -1, held, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
    g_variant_unref(held);
}

// The same through the web process extension: the piece goes as bytes in a message, and the
// extension hands the page's bridge a Uint8Array of them. Messages to one page arrive in the
// order they were sent, like the script calls above.
void send_piece(WebKitWebView *view, std::uint64_t id, const std::uint8_t *bytes,
                std::size_t size) {
    GVariant *parameters =
        bytes != nullptr
            ? g_variant_new("(t@ay)", static_cast<guint64>(id),
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, size, 1))
            : g_variant_new("(t)", static_cast<guint64>(id));
    WebKitUserMessage *message = webkit_user_message_new(
        bytes != nullptr ? page_bytes::kPieceMessage : page_bytes::kEndMessage, parameters);
    g_object_ref_sink(message);
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
    g_object_unref(message);
}

} // namespace

void PushedChannels::start(WebKitWebView *view, std::uint64_t channel_id, int fd, bool as_bytes) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->view = view;
    stream->id = channel_id;
    stream->fd = fd;
    stream->as_bytes = as_bytes;
    stream->source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   &PushedChannels::on_readable, stream.get());
    auto old = streams_.find(channel_id);
    if (old != streams_.end()) {
        // Ids are the page's; a second stream under one id replaces nothing silently.
        g_source_remove(old->second->source);
        ::close(old->second->fd);
        streams_.erase(old);
    }
    streams_.emplace(channel_id, std::move(stream));
}

void PushedChannels::stop_all() {
    for (auto &[id, stream] : streams_) {
        g_source_remove(stream->source);
        ::close(stream->fd);
    }
    streams_.clear();
}

std::size_t PushedChannels::pump(Stream &stream, bool &ended) {
    static thread_local std::vector<std::uint8_t> buffer(kPushRead);
    std::size_t got = 0;
    ended = false;
    while (got < buffer.size()) {
        ssize_t n = ::read(stream.fd, buffer.data() + got, buffer.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ended = n == 0 || errno != EAGAIN;
        break;
    }
    auto push = stream.as_bytes ? &send_piece : &push_piece;
    if (got > 0) push(stream.view, stream.id, buffer.data(), got);
    if (ended) push(stream.view, stream.id, nullptr, 0);
    return got;
}

gboolean PushedChannels::on_readable(gint, GIOCondition, gpointer data) {
    auto *stream = static_cast<Stream *>(data);
    bool ended = false;
    std::size_t got = 0;
    guarded("channel push", [&] { got = pump(*stream, ended); });
    if (ended) {
        PushedChannels *owner = stream->owner;
        ::close(stream->fd);
        owner->streams_.erase(stream->id); // frees `stream`; the source ends with this return
        return G_SOURCE_REMOVE;
    }
    if (got < kFloodPiece || got == kPushRead) return G_SOURCE_CONTINUE;
    stream->source = g_timeout_add(kFloodRestMs, &PushedChannels::on_rested, stream);
    return G_SOURCE_REMOVE;
}

gboolean PushedChannels::on_rested(gpointer data) {
    auto *stream = static_cast<Stream *>(data);
    stream->source = g_unix_fd_add(stream->fd,
                                   static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   &PushedChannels::on_readable, stream);
    return G_SOURCE_REMOVE;
}

void GtkShellImpl::use_web_extension() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return;
    auto folder = executable.parent_path() / page_bytes::kFolder;
    // Only a folder that holds the extension: the webview loads every library in it.
    if (!std::filesystem::is_regular_file(folder / page_bytes::kFile, error)) return;
    webkit_web_context_set_web_extensions_directory(web_context_, folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        web_context_, g_variant_new_string(page_bytes::kBuildId));
}

void GtkShellImpl::on_scheme_request(WebKitURISchemeRequest *request, gpointer data) {
    try {
        static_cast<GtkShellImpl *>(data)->serve(request);
    } catch (...) {
        std::string text = current_exception_text();
        log_callback_failure("scheme request", text);
        // The request may have been answered before the failure; an unanswered one fails.
        guarded("scheme request",
                [&] { finish_text(request, 500, "Internal Server Error", "request failed"); });
    }
}

void GtkShellImpl::finish(WebKitURISchemeRequest *request, GInputStream *stream, gint64 length,
                          int status, const char *reason, const std::string &content_type) {
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The type also goes into the headers, or fetch() reports none.
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The embedded interface does not change while the application runs.
    static const std::string policy = content_security_policy(&assets::embedded_assets());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void GtkShellImpl::finish_text(WebKitURISchemeRequest *request, int status, const char *reason,
                               const std::string &text) {
    GBytes *bytes = g_bytes_new(text.data(), text.size());
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    finish(request, stream, static_cast<gint64>(text.size()), status, reason, "text/plain");
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void GtkShellImpl::serve(WebKitURISchemeRequest *request) {
    const char *uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !std::string_view(uri).starts_with(kOrigin)) {
        finish_text(request, 404, "Not Found", "not found");
        return;
    }
    std::string path = webkit_uri_scheme_request_get_path(request)
                           ? webkit_uri_scheme_request_get_path(request)
                           : "/";
    if (path.starts_with(kChannelPath)) {
        serve_channel(request, path.substr(kChannelPath.size()));
        return;
    }
    if (!context_ || context_->assets == nullptr) {
        finish_text(request, 404, "Not Found", "no interface is embedded");
        return;
    }
    auto served = context_->assets->serve(path);
    if (!served) {
        finish_text(request, 404, "Not Found", served.error());
        return;
    }
    auto *body = new std::vector<std::uint8_t>(std::move(served->body));
    GBytes *bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t> *>(p); }, body);
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), 200, "OK",
           served->content_type);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void GtkShellImpl::serve_channel(WebKitURISchemeRequest *request, const std::string &id_text) {
    Window *window = window_for_view(webkit_uri_scheme_request_get_web_view(request));
    std::uint64_t id = 0;
    bool valid = !id_text.empty() && id_text.size() <= 19;
    for (char c : id_text) {
        if (c < '0' || c > '9')
            valid = false;
        else
            id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (window == nullptr || !valid) {
        finish_text(request, 404, "Not Found", "no such channel");
        return;
    }
    auto fd = window->channels->take_stream(id);
    if (!fd) {
        finish_text(request, 409, "Conflict", fd.error());
        return;
    }
    GInputStream *stream = g_unix_input_stream_new(*fd, TRUE);
    finish(request, stream, -1, 200, "OK", "application/octet-stream");
    g_object_unref(stream);
}

} // namespace pendra::platform::gtk::detail
