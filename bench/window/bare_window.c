/* The floor for bench/window/window_bench.sh: the cheapest GTK 3 + WebKitGTK 4.1 window that shows a
 * small page from a custom scheme. The page has the same shape as the program's (an HTML file, one
 * module script, one style sheet), each padded with a comment to the byte size given on the command
 * line, so that both windows load about the same number of bytes.
 *
 *   bare_window PROBE_FILE HTML_BYTES SCRIPT_BYTES STYLE_BYTES
 *
 * Once the page has loaded, the body of PROBE_FILE is run in it as an async function and its JSON
 * result is written to standard output as one line; the window then stays open until it is closed or
 * the process is terminated. Built by window_bench.sh with
 *   cc -O2 bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
 */

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* The page's first statement records when the page's first script runs (see probe.js). */
#define FIRST_SCRIPT_MARK "globalThis.__windowBenchFirstScript=performance.timeOrigin+performance.now();\n"

static const char html_text[] =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "  <head>\n"
    "    <meta charset=\"UTF-8\" />\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
    "    <meta name=\"color-scheme\" content=\"dark\" />\n"
    "    <title>Bare window</title>\n"
    "    <script type=\"module\" crossorigin src=\"./assets/app.js\"></script>\n"
    "    <link rel=\"stylesheet\" crossorigin href=\"./assets/style.css\">\n"
    "  </head>\n"
    "  <body>\n"
    "    <div id=\"root\"></div>\n"
    "  </body>\n"
    "</html>\n";

static const char script_text[] =
    FIRST_SCRIPT_MARK
    "const root = document.getElementById('root');\n"
    "const heading = document.createElement('h1');\n"
    "heading.textContent = 'Bare window';\n"
    "root.append(heading);\n";

static const char style_text[] =
    ":root { color-scheme: dark; font-family: system-ui, sans-serif; }\n"
    "body { margin: 0; background: #15181d; color: #e8eaed; }\n"
    "h1 { margin: 24px; font-size: 20px; }\n";

typedef struct {
    char *bytes;
    gsize size;
} Asset;

static Asset html, script, style;
static char *probe;

/* `text`, then a comment of the padding (open, filler, close) up to `size` bytes when it is shorter. */
static Asset padded(const char *text, gsize size, const char *open, const char *close) {
    gsize length = strlen(text), extra = strlen(open) + strlen(close) + 1;
    Asset asset;
    if (size < length + extra) size = length;
    asset.bytes = g_malloc(size + 1);
    asset.size = size;
    memcpy(asset.bytes, text, length);
    if (size > length) {
        gsize at = length;
        memcpy(asset.bytes + at, open, strlen(open));
        at += strlen(open);
        memset(asset.bytes + at, 'x', size - at - strlen(close) - 1);
        at = size - strlen(close) - 1;
        memcpy(asset.bytes + at, close, strlen(close));
        asset.bytes[size - 1] = '\n';
    }
    asset.bytes[size] = '\0';
    return asset;
}

static void on_request(WebKitURISchemeRequest *request, gpointer unused) {
    (void)unused;
    const char *path = webkit_uri_scheme_request_get_path(request);
    const Asset *asset = NULL;
    const char *type = "text/plain";
    if (strcmp(path, "/") == 0 || strcmp(path, "/index.html") == 0) {
        asset = &html;
        type = "text/html";
    } else if (strcmp(path, "/assets/app.js") == 0) {
        asset = &script;
        type = "text/javascript";
    } else if (strcmp(path, "/assets/style.css") == 0) {
        asset = &style;
        type = "text/css";
    }
    if (asset == NULL) {
        GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream *stream = g_memory_input_stream_new_from_data(asset->bytes, (gssize)asset->size, NULL);
    webkit_uri_scheme_request_finish(request, stream, (gint64)asset->size, type);
    g_object_unref(stream);
}

static void on_probe_done(GObject *source, GAsyncResult *result, gpointer unused) {
    (void)unused;
    GError *error = NULL;
    JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == NULL) {
        printf("{\"error\":\"%s\"}\n", error ? error->message : "probe failed");
        if (error) g_error_free(error);
    } else {
        char *json = jsc_value_to_json(value, 0);
        printf("%s\n", json ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    fflush(stdout);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer unused) {
    (void)unused;
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(view, probe, -1, NULL, NULL, NULL, NULL, on_probe_done, NULL);
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s PROBE_FILE HTML_BYTES SCRIPT_BYTES STYLE_BYTES\n", argv[0]);
        return 2;
    }
    if (!g_file_get_contents(argv[1], &probe, NULL, NULL)) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    html = padded(html_text, strtoul(argv[2], NULL, 10), "<!--", "-->");
    script = padded(script_text, strtoul(argv[3], NULL, 10), "/*", "*/");
    style = padded(style_text, strtoul(argv[4], NULL, 10), "/*", "*/");

    gtk_init(&argc, &argv);
    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", on_request, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

    GtkWidget *view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
