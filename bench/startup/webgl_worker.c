/* Where a page of this webview can make its first WebGL context, and what the page's thread pays
 * for it. One window, one web view; the page makes a WebGL 2 context with the terminal renderer's
 * attributes on its own thread, gives the canvas a pane's drawing buffer and clears it, and prints
 * the milliseconds of each call. With "worker", a worker first makes a context on an
 * OffscreenCanvas (the GL stack's start off the page's thread) and the page's comes after it
 * answers; a worker that has not answered in 10 s is reported as such. With "transfer", the
 * page hands its canvas to a worker (transferControlToOffscreen), which gives it the pane's size,
 * makes the context and clears it to pure magenta in each of its next two animation frames (a
 * frame such a canvas draws reaches the screen only when the next one is drawn); the page's thread
 * only pays the hand-over, and the frame stays on the screen for two seconds after the worker
 * answers (a screenshot shows it).
 *
 * "keys-page" and "keys-transfer" stay up until the window is closed: a magenta block, and a white
 * one right of it after "a" (Backspace takes it away), drawn in the next animation frame from the
 * page's thread or from a worker holding the canvas ("keys-transfer-twice": drawn again in the
 * frame after); `screen_probe keys 40` times each press until it is on the screen.
 *
 *   startup_webgl_worker page|worker|transfer|keys-page|keys-transfer[-twice]
 *                        [--feature Identifier]...
 *
 * --feature switches on one of the webview's features by its identifier (AllowWebGLInWorkers,
 * UseGPUProcessForWebGL, ...); an unknown one is an error. Started under dbus-run-session on an X
 * display, as pendra is. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* The keys modes' drawing, the same in the page and in a worker. */
static const char keys_script[] =
    "const keyDrawer = `let gl; let typed = false; let twice = false;"
    "  function draw() {"
    "    gl.disable(gl.SCISSOR_TEST); gl.clearColor(0.1, 0.1, 0.1, 1);"
    "    gl.clear(gl.COLOR_BUFFER_BIT); gl.enable(gl.SCISSOR_TEST);"
    "    gl.scissor(20, 600, 20, 20); gl.clearColor(1, 0, 1, 1); gl.clear(gl.COLOR_BUFFER_BIT);"
    "    if (!typed) return;"
    "    gl.scissor(44, 600, 14, 20); gl.clearColor(1, 1, 1, 1); gl.clear(gl.COLOR_BUFFER_BIT); }"
    "  function start(canvas, drawTwice) {"
    "    twice = drawTwice; canvas.width = 960; canvas.height = 640;"
    "    gl = canvas.getContext('webgl2', ${JSON.stringify(attributes)});"
    "    requestAnimationFrame(() => { draw(); requestAnimationFrame(draw); }); }"
    "  function set(value) {"
    "    typed = value;"
    "    requestAnimationFrame(() => { draw(); if (twice) requestAnimationFrame(draw); }); }`;"
    "function keys(inWorker, twice) {"
    "  const c = document.getElementById('c');"
    "  let set;"
    "  if (inWorker) {"
    "    const worker = workerOf(keyDrawer +"
    "      '; onmessage = (e) => e.data.canvas ? start(e.data.canvas, e.data.twice) : "
    "set(e.data.typed);');"
    "    const offscreen = c.transferControlToOffscreen();"
    "    worker.postMessage({canvas: offscreen, twice}, [offscreen]);"
    "    set = (typed) => worker.postMessage({typed});"
    "  } else {"
    "    const drawer = new Function(keyDrawer + '; return {start, set};')();"
    "    drawer.start(c, twice); set = drawer.set; }"
    "  addEventListener('keydown', (e) => {"
    "    if (e.key === 'a') set(true); else if (e.key === 'Backspace') set(false); }); }";

static const char page_template[] =
    "<!doctype html><html><body style='margin:0'><canvas id=c width=1 height=1 "
    "style='width:960px;height:640px'></canvas><script>"
    "const mode = '%s'; const t0 = performance.now(); const out = {mode};"
    "const ms = (t) => Math.round(performance.now() - t);"
    "const workerOf = (source) =>"
    "  new Worker(URL.createObjectURL(new Blob([source], {type: 'text/javascript'})));"
    "const attributes = {alpha: true, antialias: false, depth: false, stencil: false};"
    "function done() { document.title = 'result ' + JSON.stringify(out); }"
    "function onPage() {"
    "  let t = performance.now(); const c = document.getElementById('c');"
    "  const gl = c.getContext('webgl2', attributes);"
    "  out.pageContextMs = ms(t); if (!gl) { out.pageContext = false; done(); return; }"
    "  t = performance.now(); c.width = 960; c.height = 640;"
    "  gl.clearColor(1, 0, 1, 1); gl.clear(gl.COLOR_BUFFER_BIT); gl.finish();"
    "  out.pageBufferMs = ms(t); out.atMs = ms(t0); done(); }"
    "function answered(worker, then) {"
    "  const late = setTimeout(() => { out.worker = 'no answer in 10 s'; done(); }, 10000);"
    "  worker.onmessage = (e) => { clearTimeout(late); out.worker = e.data.made;"
    "    out.workerMs = Math.round(e.data.ms); out.workerAnsweredAtMs = ms(t0); then(); }; }"
    "function inWorker() {"
    "  const worker = workerOf(`const t = performance.now(); let made = false;"
    "    try {"
    "      const gl = new OffscreenCanvas(1, 1).getContext('webgl2'); made = gl !== null;"
    "      if (gl) { gl.clear(gl.COLOR_BUFFER_BIT); gl.finish(); }"
    "    } catch (e) { made = String(e); }"
    "    postMessage({made, ms: performance.now() - t});`);"
    "  answered(worker, onPage); }"
    "function transferred() {"
    "  const worker = workerOf(`onmessage = (e) => { const t = performance.now(); let made = false;"
    "    try {"
    "      const canvas = e.data; canvas.width = 960; canvas.height = 640;"
    "      const gl = canvas.getContext('webgl2', ${JSON.stringify(attributes)});"
    "      made = gl !== null; const ms = performance.now() - t;"
    "      if (!gl) { postMessage({made, ms}); return; }"
    "      const frame = () => { gl.clearColor(1, 0, 1, 1); gl.clear(gl.COLOR_BUFFER_BIT); };"
    "      requestAnimationFrame(() => { frame(); requestAnimationFrame(() => { frame();"
    "        postMessage({made, ms}); }); });"
    "    } catch (e) { postMessage({made: String(e), ms: performance.now() - t}); } };`);"
    "  const c = document.getElementById('c');"
    "  const t = performance.now(); const offscreen = c.transferControlToOffscreen();"
    "  worker.postMessage(offscreen, [offscreen]); out.pageTransferMs = ms(t);"
    "  answered(worker, () => { out.atMs = out.workerAnsweredAtMs; setTimeout(done, 2000); }); }"
    "%s"
    "if (mode === 'worker') inWorker();"
    "else if (mode === 'transfer') transferred();"
    "else if (mode === 'keys-page') keys(false, false);"
    "else if (mode === 'keys-transfer') keys(true, false);"
    "else if (mode === 'keys-transfer-twice') keys(true, true);"
    "else setTimeout(onPage, 0);"
    "</script></body></html>";

static void on_title(WebKitWebView *view, GParamSpec *property, gpointer data) {
    (void)property, (void)data;
    const char *title = webkit_web_view_get_title(view);
    if (title && strncmp(title, "result ", 7) == 0) {
        printf("%s\n", title + 7);
        gtk_main_quit();
    }
}

static void on_terminated(WebKitWebView *view, WebKitWebProcessTerminationReason reason,
                          gpointer data) {
    (void)view, (void)data;
    printf("{\"webProcessEnded\":%d}\n", (int)reason);
    gtk_main_quit();
}

static gboolean on_timeout(gpointer data) {
    (void)data;
    printf("{\"result\":\"none within 30 s\"}\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static gboolean on_delete(GtkWidget *window, GdkEvent *event, gpointer data) {
    (void)window, (void)event, (void)data;
    gtk_main_quit();
    return FALSE;
}

static gboolean enable_feature(WebKitSettings *settings, const char *identifier) {
    WebKitFeatureList *all = webkit_settings_get_all_features();
    gboolean found = FALSE;
    for (gsize i = 0; i < webkit_feature_list_get_length(all); i++) {
        WebKitFeature *feature = webkit_feature_list_get(all, i);
        if (strcmp(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
            found = TRUE;
        }
    }
    webkit_feature_list_unref(all);
    return found;
}

int main(int argc, char **argv) {
    static const char *const modes[] = {"page",      "worker",        "transfer",
                                        "keys-page", "keys-transfer", "keys-transfer-twice"};
    gboolean known = FALSE;
    for (size_t i = 0; argc >= 2 && i < G_N_ELEMENTS(modes); i++)
        known |= !strcmp(argv[1], modes[i]);
    if (!known) {
        fprintf(stderr,
                "usage: startup_webgl_worker page|worker|transfer|keys-page|keys-transfer[-twice] "
                "[--feature Identifier]...\n");
        return 2;
    }
    const gboolean stays = g_str_has_prefix(argv[1], "keys-");
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "startup_webgl_worker: cannot open the display\n");
        return 1;
    }
    WebKitSettings *settings = webkit_settings_new();
    webkit_settings_set_enable_webgl(settings, TRUE);
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--feature") != 0 || i + 1 >= argc) {
            fprintf(stderr, "startup_webgl_worker: unknown argument %s\n", argv[i]);
            return 2;
        }
        if (!enable_feature(settings, argv[++i])) {
            fprintf(stderr, "startup_webgl_worker: the webview has no feature %s\n", argv[i]);
            return 2;
        }
    }
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, NULL));
    g_object_unref(settings);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), NULL);
    char *page = g_strdup_printf(page_template, argv[1], keys_script);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://localhost/");
    g_free(page);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
    if (!stays)
        g_timeout_add_seconds(30, on_timeout, NULL);
    gtk_main();
    return 0;
}
