/* The floor under pendra's start: the least a GTK 3 + WebKitGTK 4.1 program does to put a WebGL
 * frame on the X screen. One window, one web view, a page that makes a WebGL context on a canvas
 * the size of the window (with the attributes the terminal's renderer asks for) and draws one
 * frame of pure magenta, which is what screen_probe waits for. run.mjs --floor times it the same
 * way as pendra's starts. Nothing else: no custom scheme, no bridge, no settings, no fonts. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html><body style='margin:0;overflow:hidden;background:#202020'>"
    "<canvas id=c style='display:block;width:100vw;height:100vh'></canvas><script>"
    "const c = document.getElementById('c');"
    "c.width = innerWidth * devicePixelRatio; c.height = innerHeight * devicePixelRatio;"
    "const a = {alpha: true, antialias: false, depth: false, stencil: false};"
    "const gl = c.getContext('webgl2', a) || c.getContext('webgl', a);"
    "gl.clearColor(1, 0, 1, 1); gl.clear(gl.COLOR_BUFFER_BIT);"
    "</script></body></html>";

static gboolean on_delete(GtkWidget *window, GdkEvent *event, gpointer data) {
    (void)window, (void)event, (void)data;
    gtk_main_quit();
    return FALSE;
}

int main(int argc, char **argv) {
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "startup_floor: cannot open the display\n");
        return 1;
    }
    WebKitSettings *settings = webkit_settings_new();
    webkit_settings_set_enable_webgl(settings, TRUE);
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, NULL));
    g_object_unref(settings);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
