// Commands from the page and their answers, and events to the page.
#include "platform/gtk/gtk_shell_impl.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "ipc/dispatcher.hpp"

namespace pendra::platform::gtk::detail {
namespace {

std::string property_text(JSCValue *object, const char *name) {
    JSCValue *value = jsc_value_object_get_property(object, name);
    std::string text;
    if (value != nullptr && jsc_value_is_string(value)) {
        // As bytes with their length: a C string would end at a NUL, and "write_pty\0" would
        // then run write_pty.
        GBytes *bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
        if (data != nullptr)
            text.assign(data, size);
        g_bytes_unref(bytes);
    }
    if (value != nullptr)
        g_object_unref(value);
    return text;
}

// A non-negative whole number property (channel ids and byte counts stay below 2^53).
std::uint64_t property_count(JSCValue *object, const char *name) {
    JSCValue *value = jsc_value_object_get_property(object, name);
    double number = value != nullptr && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
    if (value != nullptr)
        g_object_unref(value);
    return number > 0 && number < 9007199254740992.0 ? static_cast<std::uint64_t>(number) : 0;
}

bool has_property(JSCValue *object, const char *name) {
    return jsc_value_object_has_property(object, name);
}

// Answers one command through the reply object WebKit handed over. The page's promise gets
// {ok: value} or {err: text}; the bridge turns that into a resolve or a reject with the text.
// An answer that comes after its page has gone (reload, navigation, window closed) never
// touches that page's script context: WebKit may have released it, and building a value in
// it then ends the process. Such a reply is closed with an error message instead.
class GtkAnswerer : public ipc::Answerer {
  public:
    GtkAnswerer(WebKitScriptMessageReply *reply, JSCContext *context, ipc::PageId page)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))), page_(page) {}
    ~GtkAnswerer() override {
        // Reply objects belong to the main thread.
        auto *reply = reply_;
        auto *context = context_;
        post_to_main([reply, context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }
    void resolve(ipc::Json value) override { answer(ipc::Json{{"ok", std::move(value)}}); }
    void reject(ipc::Json error) override { answer(ipc::Json{{"err", std::move(error)}}); }

  private:
    void answer(ipc::Json envelope) {
        std::string text = envelope.dump(-1, ' ', false, ipc::Json::error_handler_t::replace);
        auto *reply = webkit_script_message_reply_ref(reply_);
        auto *context = JSC_CONTEXT(g_object_ref(context_));
        post_to_main([reply, context, page = page_, text = std::move(text)] {
            if (ipc::PageResources::shared().live(page)) {
                // Sent as text and parsed by the bridge: a value built here reaches the page
                // with its object keys in no fixed order, the text keeps them as written.
                JSCValue *value = jsc_value_new_string(context, text.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(reply, "the page is gone");
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    WebKitScriptMessageReply *reply_;
    JSCContext *context_;
    ipc::PageId page_;
};

} // namespace

void post_to_main(std::function<void()> task) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            guarded("main-thread task", [&] { (*static_cast<std::function<void()> *>(data))(); });
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
}

void GtkShellImpl::emit(std::string_view target, std::string_view event, const Json &payload) {
    std::string script = "window.__PENDRA__&&window.__PENDRA__.__emit(" + script_json(Json(event)) +
                         "," + script_json(payload) + ")";
    auto deliver = [this, target = std::string(target), event_name = std::string(event),
                    script = std::move(script)] {
        for (auto &[label, window] : windows_) {
            if (target != kAllWindows && target != label)
                continue;
            if (!listeners_.wants(label, event_name))
                continue;
            webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    };
    if (on_main_thread())
        deliver();
    else
        post_to_main(std::move(deliver));
}

std::string GtkShellImpl::script_json(const Json &value) {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

gboolean GtkShellImpl::on_script_message(WebKitUserContentManager *, JSCValue *message,
                                         WebKitScriptMessageReply *reply, gpointer data) {
    auto *window = static_cast<Window *>(data);
    // An exception past this point still answers the page: the invocation (or the answerer)
    // rejects itself when it is dropped unanswered.
    guarded("script-message", [&] { window->shell->handle_message(*window, message, reply); });
    return TRUE;
}

void GtkShellImpl::handle_message(Window &window, JSCValue *message,
                                  WebKitScriptMessageReply *reply) {
    JSCContext *js = jsc_value_get_context(message);
    auto answerer = std::make_unique<GtkAnswerer>(reply, js, window.page);
    if (!jsc_value_is_object(message) || property_text(message, "token") != window.token) {
        answerer->reject(
            "the bridge refused a message that did not come from the page's own script");
        return;
    }
    const char *uri = webkit_web_view_get_uri(window.view);
    if (uri == nullptr || !std::string_view(uri).starts_with(kOrigin)) {
        answerer->reject("commands are served only to pendra's own pages");
        return;
    }
    if (has_property(message, "ack")) {
        // A channel's acknowledgement of what the page has taken in (not a command).
        window.channels->acknowledge(property_count(message, "ack"),
                                     property_count(message, "consumed"));
        answerer->resolve(nullptr);
        return;
    }
    if (has_property(message, "push")) {
        // The page asks for a channel's bytes to be pushed to it (not a command).
        std::uint64_t id = property_count(message, "push");
        if (id == 0) {
            answerer->reject("no such channel");
            return;
        }
        auto fd = window.channels->take_stream(id);
        if (!fd) {
            answerer->reject(fd.error());
            return;
        }
        window.pushed.start(window.view, id, *fd, window.page_bytes);
        answerer->resolve(nullptr);
        return;
    }
    std::string name = property_text(message, "cmd");
    ipc::Payload payload;
    if (has_property(message, "bytes")) {
        std::string encoded = property_text(message, "bytes");
        gsize size = 0;
        guchar *decoded = g_base64_decode(encoded.c_str(), &size);
        payload = ipc::Bytes(decoded, decoded + size);
        g_free(decoded);
    } else {
        auto parsed = Json::parse(property_text(message, "args"), nullptr, false);
        if (parsed.is_discarded()) {
            answerer->reject("invalid command payload for `" + name + "`: not JSON");
            return;
        }
        payload = std::move(parsed);
    }
    ipc::Invocation invocation(name, {window.label, window.label, window.page}, std::move(payload),
                               std::move(answerer), window.channels, this);
    route_invocation(invocation, command_handler_, facilities_, access_check_);
}

} // namespace pendra::platform::gtk::detail
