// The pendra scheme: the embedded interface's files and the pages' channel streams.
#include "platform/gtk/gtk_shell_impl.hpp"

#include "assets/asset_table.hpp"

namespace pendra::platform::gtk::detail {
namespace {

// The content security policy of every page the scheme serves (CSP Level 3). Scripts come
// only from the embedded assets: no inline script, no eval, no plugins, no <base>. Styles
// allow inline rules because the interface's dialogs lock scrolling by inserting a <style>
// element. Pages connect only to this scheme (channels, assets), to the local model server
// and to the AI assistant's three cloud model providers (their HTTPS endpoints, which the
// page calls with its own fetch); no other origin may be framed, fetched or posted to.
constexpr const char *kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; "
    "font-src 'self' data:; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' data: blob:; worker-src 'self' blob:; "
    "connect-src 'self' http://localhost:11434 http://127.0.0.1:11434 "
    "https://api.anthropic.com https://api.openai.com https://us-south.ml.cloud.ibm.com; "
    "frame-src 'self'; frame-ancestors 'none'; form-action 'none'";

} // namespace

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
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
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
