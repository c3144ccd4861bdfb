#include "app/first_frame_cover.h"

namespace velk::app {
namespace {

// Lives as long as the cover widget.
struct Cover {
    GdkRGBA background;
    GdkPixbuf* picture = nullptr;
    gulong load_handler = 0;
};

gboolean draw_cover(GtkWidget*, cairo_t* cairo, gpointer data)
{
    auto* cover = static_cast<Cover*>(data);
    gdk_cairo_set_source_rgba(cairo, &cover->background);
    cairo_paint(cairo);
    if (cover->picture) {
        gdk_cairo_set_source_pixbuf(cairo, cover->picture, 0, 0);
        cairo_paint(cairo);
    }
    return TRUE;
}

void remove_cover(GtkWidget* widget)
{
    gtk_widget_destroy(widget);
}

// Two animation frames of the page have passed once this answers: the page has painted
// what it holds, so the cover can go without the window flashing blank in between.
constexpr char kAfterNextPaint[] =
    "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));";

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer widget)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    auto* cover = static_cast<Cover*>(g_object_get_data(G_OBJECT(widget), "velk-cover"));
    g_signal_handler_disconnect(view, cover->load_handler);
    cover->load_handler = 0;
    // The reference keeps the widget alive until the answer, even if the window closes first.
    webkit_web_view_call_async_javascript_function(
        view, kAfterNextPaint, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* cover_widget = static_cast<GtkWidget*>(data);
            // Whether the page answered or failed (a page that never loads), the cover goes:
            // what is under it is the page the user must see.
            if (JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(value);
            remove_cover(cover_widget);
            g_object_unref(cover_widget);
        },
        g_object_ref(widget));
}

}  // namespace

GtkWidget* wrap_in_first_frame_cover(WebKitWebView* view, const GdkRGBA& background, const char* resource_path)
{
    auto* cover = new Cover{background, gdk_pixbuf_new_from_resource(resource_path, nullptr), 0};
    GtkWidget* area = gtk_drawing_area_new();
    g_object_set_data_full(G_OBJECT(area), "velk-cover", cover, [](gpointer data) {
        auto* owned = static_cast<Cover*>(data);
        if (owned->picture)
            g_object_unref(owned->picture);
        delete owned;
    });
    g_signal_connect(area, "draw", G_CALLBACK(draw_cover), cover);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), area, TRUE);
    cover->load_handler =
        g_signal_connect_object(view, "load-changed", G_CALLBACK(on_load_changed), area, GConnectFlags(0));
    return overlay;
}

}  // namespace velk::app
