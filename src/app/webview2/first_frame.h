// The window's own first frame: what it paints between appearing and the page's first
// paint. The browser starts its own processes and shows nothing until the page has loaded
// (seconds on a busy machine), so without it the window would be a blank rectangle; this
// is the page's title bar (title, language, minimise and close buttons) on the page's
// background, drawn with GDI at the window's DPI.
// UI thread only (it paints into the window's device context).
#pragma once

#include <windows.h>

namespace velk::app::webview2 {

// The page's background colour, also the browser view's until the page paints.
inline constexpr COLORREF kPageBackground = RGB(0xFF, 0xFF, 0xFF);

// Paints the first frame into dc, whose client area is client, at dpi (96 = 100 %).
void paint_first_frame(HDC dc, const RECT& client, UINT dpi);

}  // namespace velk::app::webview2
