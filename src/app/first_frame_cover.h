// app::first_frame_cover: what the product window shows between being mapped and the page's
// first paint. The web engine starts its own process and paints nothing until the page has
// loaded (seconds on a busy machine), so without a cover the window is a blank rectangle;
// the cover is the app's frame (its title bar picture) on the page's background.
// GTK main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velk::app {

// Wraps view in an overlay whose top child is the cover: the page's background with the
// picture at resource_path (any format gdk-pixbuf reads; a missing picture or loader leaves
// the plain background) drawn at the top left. The cover lets every input event through to
// the view. Answers the overlay, to be put into the window in place of the view.
GtkWidget* wrap_in_first_frame_cover(WebKitWebView* view, const GdkRGBA& background, const char* resource_path);

}  // namespace velk::app
