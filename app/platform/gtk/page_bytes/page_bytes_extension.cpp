// pendra's web process extension: the application sends each piece of a channel's stream to the
// page as bytes in a user message, and this hands the piece to the page's bridge as a Uint8Array
// (window.__PENDRA__.__push), with no text encoding on either side. Pieces and the end of a
// channel are handed over in the order the messages come, which is the order they were sent.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string_view>

#include "page_bytes/page_bytes_id.hpp"

namespace {

using namespace pendra::page_bytes;

constexpr std::string_view kOrigin = "pendra://app/";

// A buffer of the page's own for the next piece of channel `id`: the bridge's lend function
// answers a Uint8Array of exactly `size` bytes when it has one free, else null. Anything else it
// answers (a wrong type or length, a detached buffer, an exception) is logged once and the
// piece goes in a new array as before, so a misbehaving page loses no output.
JSCValue *borrow(JSCContext *js, JSCValue *bridge, guint64 id, gsize size, void **data) {
    if (!jsc_value_object_has_property(bridge, "__lend"))
        return nullptr;
    JSCValue *lent = jsc_value_object_invoke_method(bridge, "__lend", G_TYPE_DOUBLE,
                                                    static_cast<double>(id), G_TYPE_DOUBLE,
                                                    static_cast<double>(size), G_TYPE_NONE);
    const char *fault = nullptr;
    if (jsc_context_get_exception(js) != nullptr) {
        fault = "it threw";
        jsc_context_clear_exception(js);
    } else if (lent == nullptr || jsc_value_is_null(lent) || jsc_value_is_undefined(lent)) {
        // No buffer free, or a channel that does not give its messages back.
    } else if (!jsc_value_is_typed_array(lent) ||
               jsc_value_typed_array_get_type(lent) != JSC_TYPED_ARRAY_UINT8) {
        fault = "it answered something other than a Uint8Array";
    } else {
        gsize length = 0;
        void *start = jsc_value_typed_array_get_data(lent, &length);
        if (start != nullptr && length == size) {
            *data = start;
            return lent;
        }
        fault = "its array has the wrong length or no memory (detached)";
    }
    static bool reported = false;
    if (fault != nullptr && !reported) {
        reported = true;
        g_warning("pendra page bytes: the page's lent buffer is not usable (%s); pieces go in "
                  "new arrays",
                  fault);
    }
    if (lent != nullptr)
        g_object_unref(lent);
    return nullptr;
}

// Calls the bridge's push function of the page in `page` with the channel's id and the piece,
// or null for the end. A page that is not one of pendra's own, or has no bridge, gets nothing.
void hand_to_page(WebKitWebPage *page, guint64 id, GVariant *bytes) {
    const char *uri = webkit_web_page_get_uri(page);
    if (uri == nullptr || !std::string_view(uri).starts_with(kOrigin))
        return;
    // The main frame is where the bridge lives; this release offers no other way to it.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame *frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (frame == nullptr)
        return;
    JSCContext *js = webkit_frame_get_js_context(frame);
    JSCValue *bridge = jsc_context_get_value(js, "__PENDRA__");
    if (jsc_value_is_object(bridge)) {
        JSCValue *piece = nullptr;
        if (bytes != nullptr) {
            gsize size = 0;
            const void *data = g_variant_get_fixed_array(bytes, &size, 1);
            // A buffer the page lent, or a new typed array of the page's own heap (which the
            // engine zero-fills), so its collector counts it like any other.
            void *target = nullptr;
            piece = size > 0 ? borrow(js, bridge, id, size, &target) : nullptr;
            if (piece == nullptr) {
                piece = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
                target = size > 0 ? jsc_value_typed_array_get_data(piece, nullptr) : nullptr;
            }
            if (size > 0)
                std::memcpy(target, data, size);
        } else {
            piece = jsc_value_new_null(js);
        }
        // Channel ids stay below 2^53, so a double carries them exactly as the page's numbers.
        JSCValue *result =
            jsc_value_object_invoke_method(bridge, "__push", G_TYPE_DOUBLE, static_cast<double>(id),
                                           JSC_TYPE_VALUE, piece, G_TYPE_NONE);
        if (result != nullptr)
            g_object_unref(result);
        g_object_unref(piece);
        // Whatever the page's handler threw stays in the page (it logs it itself).
        jsc_context_clear_exception(js);
    }
    g_object_unref(bridge);
    g_object_unref(js);
}

gboolean on_message(WebKitWebPage *page, WebKitUserMessage *message, gpointer) {
    std::string_view name = webkit_user_message_get_name(message);
    GVariant *parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr)
        return FALSE;
    if (name == kPieceMessage && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tay)"))) {
        guint64 id = 0;
        GVariant *bytes = nullptr;
        g_variant_get(parameters, "(t@ay)", &id, &bytes);
        hand_to_page(page, id, bytes);
        g_variant_unref(bytes);
        return TRUE;
    }
    if (name == kEndMessage && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
        guint64 id = 0;
        g_variant_get(parameters, "(t)", &id);
        hand_to_page(page, id, nullptr);
        return TRUE;
    }
    return FALSE;
}

void on_page_created(WebKitWebExtension *, WebKitWebPage *page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
    // Tells the application that this page takes pieces as bytes; until it hears this, it
    // pushes them the old way.
    WebKitUserMessage *ready =
        webkit_user_message_new(kReadyMessage, g_variant_new_string(kBuildId));
    g_object_ref_sink(ready);
    webkit_web_page_send_message_to_view(page, ready, nullptr, nullptr, nullptr);
    g_object_unref(ready);
}

} // namespace

// The application passes its build id; an extension from another build does nothing at all.
extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension *extension,
                                               const GVariant *user_data) {
    auto *data = const_cast<GVariant *>(user_data);
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING) ||
        std::strcmp(g_variant_get_string(data, nullptr), kBuildId) != 0) {
        return;
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
