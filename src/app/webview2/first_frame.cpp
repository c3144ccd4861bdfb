/*
 * Fills the client area with the page background, then draws the title text, the globe and the two
 * round buttons over it. Positions stay in 96 DPI page pixels until Painter::scaled() turns them
 * into device pixels for the GDI calls. Painter borrows its device context, and its drawing
 * methods put back the objects they selected before deleting their own. Later shapes cover earlier
 * ones, so a disc must come before the lines on it.
 */
#include "app/webview2/first_frame.h"

namespace velk::app::webview2 {
namespace {

// The page's title bar in its own pixels (the page is laid out for 96 DPI).
constexpr int kTitleLeft = 24;
constexpr int kTitleBarHeight = 64;
constexpr int kTitleFontSize = 18;
constexpr int kButtonTop = 21;
constexpr int kButtonSize = 22;
constexpr int kLanguageLeft = 1093;
constexpr int kMinimizeLeft = 1149;
constexpr int kCloseLeft = 1189;
constexpr COLORREF kText = RGB(0x1B, 0x1F, 0x25);
constexpr COLORREF kLanguageStroke = RGB(0x5D, 0x6C, 0x89);
constexpr COLORREF kMinimizeFill = RGB(0xFF, 0xD3, 0x63);
constexpr COLORREF kCloseFill = RGB(0xFF, 0x49, 0x30);

class Painter {
public:
    Painter(HDC dc, UINT dpi)
        : m_dc(dc)
        , m_dpi(static_cast<int>(dpi))
    {
    }

    // MulDiv rounds to the nearest pixel: at 144 DPI, 21 becomes 32 (31.5 rounded up). The shapes
    // scale both edges rather than a size, so edges that meet in page pixels still meet on screen.
    int scaled(int value) const { return MulDiv(value, m_dpi, 96); }

    void disc(int left, COLORREF fill)
    {
        HBRUSH brush = CreateSolidBrush(fill);
        HGDIOBJ old_brush = SelectObject(m_dc, brush);
        HGDIOBJ old_pen = SelectObject(m_dc, GetStockObject(NULL_PEN));
        Ellipse(m_dc, scaled(left), scaled(kButtonTop), scaled(left + kButtonSize), scaled(kButtonTop + kButtonSize));
        // The old objects go back first, because a brush must not be deleted while the device
        // context has it selected.
        SelectObject(m_dc, old_pen);
        SelectObject(m_dc, old_brush);
        DeleteObject(brush);
    }

    void line(int x1, int y1, int x2, int y2, COLORREF colour, int width)
    {
        LOGBRUSH style{BS_SOLID, colour, 0};
        HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND, static_cast<DWORD>(scaled(width)), &style, 0,
                                nullptr);
        HGDIOBJ old = SelectObject(m_dc, pen);
        MoveToEx(m_dc, scaled(x1), scaled(y1), nullptr);
        LineTo(m_dc, scaled(x2), scaled(y2));
        SelectObject(m_dc, old);
        DeleteObject(pen);
    }

    void ring(int left, int top, int width, int height, COLORREF colour)
    {
        // Two pixels at 96 DPI, three at 144 and at 192.
        HPEN pen = CreatePen(PS_SOLID, scaled(1) + 1, colour);
        HGDIOBJ old_pen = SelectObject(m_dc, pen);
        // The hollow brush leaves the inside unpainted, so the globe's second ring does not wipe
        // out the first.
        HGDIOBJ old_brush = SelectObject(m_dc, GetStockObject(NULL_BRUSH));
        Ellipse(m_dc, scaled(left), scaled(top), scaled(left + width), scaled(top + height));
        SelectObject(m_dc, old_brush);
        SelectObject(m_dc, old_pen);
        DeleteObject(pen);
    }

    void title()
    {
        // A negative height sets the character height without the internal leading: -18 at 96 DPI,
        // -27 at 144.
        HFONT font =
            CreateFontW(-scaled(kTitleFontSize), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
        HGDIOBJ old = SelectObject(m_dc, font);
        SetBkMode(m_dc, TRANSPARENT);
        SetTextColor(m_dc, kText);
        // The box spans the bar's full height for DT_VCENTER and ends where the language button
        // begins, which clips a long title.
        RECT bar{scaled(kTitleLeft), 0, scaled(kLanguageLeft), scaled(kTitleBarHeight)};
        DrawTextW(m_dc, L"VELK Lumora", -1, &bar, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
        SelectObject(m_dc, old);
        DeleteObject(font);
    }

private:
    HDC m_dc;
    int m_dpi;
};

}  // namespace

void paint_first_frame(HDC dc, const RECT& client, UINT dpi)
{
    HBRUSH background = CreateSolidBrush(kPageBackground);
    FillRect(dc, &client, background);
    DeleteObject(background);

    Painter painter(dc, dpi);
    painter.title();
    // The language button: a globe, a circle crossed by a meridian and a parallel.
    int centre_x = kLanguageLeft + kButtonSize / 2;
    // 21 + 11 = 32, half of kTitleBarHeight, so the buttons line up with the centred title.
    int centre_y = kButtonTop + kButtonSize / 2;
    painter.ring(kLanguageLeft + 2, kButtonTop + 2, kButtonSize - 4, kButtonSize - 4, kLanguageStroke);
    painter.ring(centre_x - 4, kButtonTop + 2, 8, kButtonSize - 4, kLanguageStroke);
    painter.line(kLanguageLeft + 3, centre_y, kLanguageLeft + kButtonSize - 3, centre_y, kLanguageStroke, 1);
    // Minimise: a white dash on a yellow disc; close: a white cross on a red one.
    painter.disc(kMinimizeLeft, kMinimizeFill);
    painter.line(kMinimizeLeft + 7, centre_y, kMinimizeLeft + kButtonSize - 7, centre_y, RGB(255, 255, 255), 2);
    painter.disc(kCloseLeft, kCloseFill);
    int close_centre = kCloseLeft + kButtonSize / 2;
    painter.line(close_centre - 4, centre_y - 4, close_centre + 4, centre_y + 4, RGB(255, 255, 255), 2);
    painter.line(close_centre + 4, centre_y - 4, close_centre - 4, centre_y + 4, RGB(255, 255, 255), 2);
}

}  // namespace velk::app::webview2
