// The demo's stand-in for an installed application of the family: a Windows program that
// shows the command line it was started with in a small window and appends that command
// line to launches.log beside itself, so a person sees the session token arrive and a test
// can read it.
//
// launches.log holds one line per start, UTF-8: the local time ("YYYY-MM-DD HH:MM:SS"), a
// tab, and the command line exactly as GetCommandLineW gave it.
//
// The window draws its text itself, in a font that has Chinese glyphs: a message box takes
// the system's dialog font, which under Wine (and on a Western Windows without font
// linking) shows a Chinese folder as boxes.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::string to_utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::wstring own_path()
{
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring file_name_of(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring folder_of(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// Appends one record; FILE_APPEND_DATA makes each write land at the end even when two
// starts write at once.
bool append_launch(const std::wstring& log_path, const std::wstring& command_line)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    wsprintfA(stamp, "%04u-%02u-%02u %02u:%02u:%02u\t", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
              now.wSecond);
    std::string record = stamp + to_utf8(command_line) + "\r\n";

    HANDLE file = CreateFileW(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == record.size();
}

// Faces with Chinese glyphs, Windows' own first; under Wine the machine's fonts (Noto CJK
// from fontconfig, for one) are there by their family names.
constexpr const wchar_t* kChineseFaces[] = {L"Microsoft YaHei UI", L"Microsoft YaHei",     L"Noto Sans CJK SC",
                                            L"Source Han Sans SC", L"WenQuanYi Micro Hei", L"SimSun"};

int CALLBACK note_face(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool has_face(HDC dc, const wchar_t* face)
{
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(query.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    EnumFontFamiliesExW(dc, &query, note_face, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

// The first Chinese-capable face the system has, at 10 points; the GUI font when none is.
HFONT text_font()
{
    HDC screen = GetDC(nullptr);
    int height = -MulDiv(10, GetDeviceCaps(screen, LOGPIXELSY), 72);
    const wchar_t* chosen = nullptr;
    for (const wchar_t* face : kChineseFaces) {
        if (has_face(screen, face)) {
            chosen = face;
            break;
        }
    }
    ReleaseDC(nullptr, screen);
    if (!chosen)
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, chosen);
}

constexpr int kMargin = 16;
constexpr int kTextWidth = 560;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 28;
constexpr UINT kTextFormat = DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;

struct Shown {
    std::wstring text;
    HFONT font;
    RECT text_box;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* shown = reinterpret_cast<Shown*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HGDIOBJ previous = SelectObject(dc, shown->font);
        SetBkMode(dc, TRANSPARENT);
        RECT box = shown->text_box;
        DrawTextW(dc, shown->text.c_str(), -1, &box, kTextFormat);
        SelectObject(dc, previous);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)
            DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Shows the text in a small window with an OK button until it is closed.
void show(HINSTANCE instance, const std::wstring& title, const std::wstring& text)
{
    Shown shown{text, text_font(), {kMargin, kMargin, kMargin + kTextWidth, kMargin}};
    HDC screen = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(screen, shown.font);
    DrawTextW(screen, text.c_str(), -1, &shown.text_box, kTextFormat | DT_CALCRECT);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = L"VelkDemoApplication";
    RegisterClassW(&window_class);

    RECT frame{0, 0, kMargin * 2 + kTextWidth, shown.text_box.bottom + kMargin * 2 + kButtonHeight + kMargin};
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    AdjustWindowRect(&frame, style, FALSE);
    HWND window =
        CreateWindowExW(0, window_class.lpszClassName, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, &shown);
    HWND ok = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                              kMargin + kTextWidth - kButtonWidth, shown.text_box.bottom + kMargin * 2, kButtonWidth,
                              kButtonHeight, window, reinterpret_cast<HMENU>(IDOK), instance, nullptr);
    SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(shown.font), TRUE);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(ok);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Enter and Esc reach the button as they would in a dialog.
        if (IsDialogMessageW(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (shown.font != GetStockObject(DEFAULT_GUI_FONT))
        DeleteObject(shown.font);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    std::wstring command_line = GetCommandLineW();
    std::wstring program = own_path();
    std::wstring log_path = folder_of(program) + L"\\launches.log";
    bool logged = append_launch(log_path, command_line);

    std::wstring text = L"Started with the command line:\n\n" + command_line + L"\n\n";
    text += logged ? L"Noted in " + log_path : L"Could not write " + log_path;
    show(instance, file_name_of(program), text);
    return logged ? 0 : 1;
}
