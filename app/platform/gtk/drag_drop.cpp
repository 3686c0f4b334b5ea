/*
 * Turns the GTK drag signals of one web view into JSON reports for a sink, tracking one drag at a
 * time in a DragState that the view owns. Motion sends "enter" once per drag and then "over".
 * Leave sends "leave" only while inside. Data-received gathers the local paths of the drag's URIs.
 * Drop sends those paths with the drop position and resets the state. The handlers leave the drag
 * unclaimed, so the web view's own handling goes on beside the reports.
 */
#include "platform/gtk/drag_drop.hpp"

#include "platform/callback_guard.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace pendra::platform::gtk {
namespace {

using Json = nlohmann::ordered_json;

struct DragState {
    DragDropSink sink;
    bool inside = false;
    std::vector<std::string> paths; // from the current drag's text/uri-list
};

Json report(GtkWidget *widget, const char *type, int x, int y) {
    // GTK gives logical pixels, and multiplying by the scale factor gives physical ones: x 100 at
    // scale 2 is reported as 200.
    int scale = gtk_widget_get_scale_factor(widget);
    return Json{{"type", type}, {"position", {{"x", x * scale}, {"y", y * scale}}}};
}

void send(DragState *state, const Json &payload) {
    // Nothing may escape into GTK's signal emission.
    try {
        state->sink(payload);
    } catch (...) {
    }
}

gboolean on_motion(GtkWidget *widget, GdkDragContext *, gint x, gint y, guint, gpointer data) {
    guarded("drag-motion", [&] {
        auto *state = static_cast<DragState *>(data);
        if (!state->inside) {
            state->inside = true;
            // Clearing here keeps the paths of an earlier drag that left without dropping out of
            // this drag's drop.
            state->paths.clear();
            send(state, report(widget, "enter", x, y));
        }
        send(state, report(widget, "over", x, y));
    });
    return FALSE; // the web view goes on handling the drag
}

void on_leave(GtkWidget *, GdkDragContext *, guint, gpointer data) {
    guarded("drag-leave", [&] {
        auto *state = static_cast<DragState *>(data);
        // A leave with no motion before it, or one after a drop has already reset inside, sends
        // nothing.
        if (!state->inside) return;
        state->inside = false;
        send(state, Json{{"type", "leave"}});
    });
}

void on_data_received(GtkWidget *, GdkDragContext *, gint, gint, GtkSelectionData *selection, guint, guint,
                      gpointer data) {
    gchar **uris = gtk_selection_data_get_uris(selection);
    // The URI list is taken outside the guard, so it is freed below even when the body throws.
    if (uris == nullptr) return;
    guarded("drag-data-received", [&] {
        auto *state = static_cast<DragState *>(data);
        state->paths.clear();
        for (gchar **uri = uris; *uri != nullptr; ++uri) {
            // Only local files have a path; g_filename_from_uri refuses anything else.
            gchar *path = g_filename_from_uri(*uri, nullptr, nullptr);
            if (path == nullptr) continue;
            std::string owned(path);
            g_free(path);
            state->paths.push_back(std::move(owned));
        }
    });
    g_strfreev(uris);
}

gboolean on_drop(GtkWidget *widget, GdkDragContext *, gint x, gint y, guint, gpointer data) {
    guarded("drag-drop", [&] {
        auto *state = static_cast<DragState *>(data);
        state->inside = false;
        Json payload = report(widget, "drop", x, y);
        Json paths = Json::array();
        for (const auto &path : state->paths) {
            // Names that are not UTF-8 cannot travel as JSON text; they are left out.
            if (g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
                paths.push_back(path);
        }
        payload["paths"] = std::move(paths);
        // Emptied so the next drag starts with no paths even if its data never arrives.
        state->paths.clear();
        send(state, payload);
    });
    return FALSE;
}

} // namespace

void attach_drag_drop(WebKitWebView *view, DragDropSink sink) {
    auto *state = new DragState();
    state->sink = std::move(sink);
    // Tying the state to the view frees it when the view is finalized, which keeps the data
    // pointer valid for every signal connected below.
    g_object_set_data_full(G_OBJECT(view), "pendra-drag-drop", state,
                           [](gpointer data) { delete static_cast<DragState *>(data); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
}

} // namespace pendra::platform::gtk
