#include "app/webview2/webview2_shell.h"

#include <cstdio>
#include <functional>

// windows.h first: the shell headers build on its definitions.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include "app/bridge.h"
#include "app/webview2/com.h"
#include "app/webview2/first_frame.h"
#include "app/webview2/runtime.h"
#include "app/webview2/ui_resources.h"
#include "base/stop.h"
#include "platform/wide_text.h"
#include "utils/log.h"
#include "utils/strict_json.h"

namespace velk::app {
namespace {

using platform::win32::to_utf8;
using platform::win32::to_wide;
using webview2::ComRef;
using webview2::make_handler;
using Json = utils::json::Json;

constexpr log::Target kLog{"velk_lumora_lib"};
constexpr wchar_t kWindowClass[] = L"VelkLumoraWindow";
constexpr wchar_t kTitle[] = L"VELK Lumora";
constexpr int kWidth = 1240;
constexpr int kHeight = 800;
constexpr UINT kRunTask = WM_APP + 1;

// The web app lives on a host of its own under the reserved .invalid domain: no request to
// it can ever leave the machine, and https makes the page a secure context.
constexpr wchar_t kAppOrigin[] = L"https://app.velk.invalid";
constexpr wchar_t kAppFilter[] = L"https://app.velk.invalid/*";
constexpr wchar_t kImageFilter[] = L"https://app-images.velk.invalid/*";
constexpr wchar_t kPageAddress[] = L"https://app.velk.invalid/index.html";

// The page talks to the product window through `window.webkit.messageHandlers.velk`, whose
// postMessage answers a Promise (the WebKit window's interface). Here that object is made
// over WebView2's web messages: each call carries an id, and the window's answer
// {id, ok, result | error} settles the call's Promise. A rejected call's Error message is the
// core's error value as JSON text, as the page expects it.
constexpr wchar_t kBridgeScript[] = LR"((() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const pending = new Map();
  let next = 0;
  webview.addEventListener('message', (event) => {
    const answer = event.data;
    const call = answer && pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.result);
    else call.reject(new Error(answer.error));
  });
  const velk = {
    postMessage(message) {
      return new Promise((resolve, reject) => {
        const id = ++next;
        pending.set(id, { resolve, reject });
        webview.postMessage({ id, message });
      });
    },
  };
  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: Object.freeze({ velk }) }) });
})();)";

// Offers the window manager's close to the page; true when the page took it (its close guard
// then decides and closes the window itself).
constexpr wchar_t kOfferCloseScript[] = L"!window.dispatchEvent(new Event('velk-close-request', {cancelable: true}))";
constexpr wchar_t kCloseDuringInstallQuestion[] =
    L"An installation is in progress. Closing now stops it. Close anyway?\n\n"
    L"\u6b63\u5728\u5b89\u88c5\uff0c\u73b0\u5728\u5173\u95ed\u5c06\u4e2d\u6b62\u5b89\u88c5\u3002\u4ecd\u8981\u5173"
    L"\u95ed"
    L"\u5417\uff1f";

// A string that WebView2 allocated and the caller frees.
class CoString {
public:
    ~CoString() { CoTaskMemFree(m_text); }
    LPWSTR* put() { return &m_text; }
    std::wstring_view view() const { return m_text ? std::wstring_view(m_text) : std::wstring_view(); }

private:
    LPWSTR m_text = nullptr;
};

std::string hresult_text(HRESULT result)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// The path of an address ("/assets/a.js?x" of "https://host/assets/a.js?x").
std::string path_of(std::wstring_view uri)
{
    auto scheme_end = uri.find(L"://");
    if (scheme_end == std::wstring_view::npos)
        return "/";
    auto path_start = uri.find(L'/', scheme_end + 3);
    return path_start == std::wstring_view::npos ? "/" : to_utf8(uri.substr(path_start));
}

std::wstring local_app_data_folder()
{
    PWSTR folder = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)))
        result = folder;
    CoTaskMemFree(folder);
    return result;
}

UINT window_dpi(HWND window)
{
    UINT dpi = window ? GetDpiForWindow(window) : GetDpiForSystem();
    return dpi ? dpi : 96;
}

}  // namespace

struct WebView2Shell::State : std::enable_shared_from_this<State> {
    Bridge* bridge = nullptr;
    HWND window = nullptr;
    const webview2::Runtime* runtime = nullptr;
    webview2::UiResources resources;
    ComRef<ICoreWebView2Environment> environment;
    ComRef<ICoreWebView2Controller> controller;
    ComRef<ICoreWebView2> view;
    bool closing_question = false;

    // Runs task on the UI thread after everything posted before it, whatever thread calls;
    // the core's events must reach the page in the order they were emitted. False when the
    // window is gone (the task is dropped).
    bool post(std::function<void()> task)
    {
        HWND target = window;
        if (!target)
            return false;
        auto* boxed = new std::function<void()>(std::move(task));
        if (!PostMessageW(target, kRunTask, 0, reinterpret_cast<LPARAM>(boxed))) {
            delete boxed;
            return false;
        }
        return true;
    }

    // Runs task on the UI thread and waits for it; directly when already there. A window
    // that is gone runs nothing.
    void run_and_wait(const std::function<void()>& task)
    {
        run_on_main_and_wait([this](std::function<void()> posted) { return post(std::move(posted)); }, task);
    }

    void start_browser()
    {
        std::wstring profile = local_app_data_folder();
        // The browser keeps its profile in the user's local folder: beside the executable
        // (the default) is the read-only installation medium.
        profile = profile.empty() ? std::wstring() : profile + L"\\VELKLumora\\WebView2";
        auto self = shared_from_this();
        auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [self](HRESULT result, ICoreWebView2Environment* created_environment) -> HRESULT {
                if (FAILED(result) || !created_environment)
                    stop("Create main window failed: the WebView2 browser did not start (" + hresult_text(result) +
                         ")");
                created_environment->AddRef();
                self->environment = ComRef<ICoreWebView2Environment>(created_environment);
                self->create_controller();
                return S_OK;
            });
        HRESULT result = runtime->create_environment(profile, created.get());
        if (FAILED(result))
            stop("Create main window failed: the WebView2 browser did not start (" + hresult_text(result) + ")");
    }

    void create_controller()
    {
        if (!window)
            return;
        auto self = shared_from_this();
        auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [self](HRESULT result, ICoreWebView2Controller* created_controller) -> HRESULT {
                if (FAILED(result) || !created_controller)
                    stop("Create main window failed: the WebView2 view was not created (" + hresult_text(result) + ")");
                created_controller->AddRef();
                self->controller = ComRef<ICoreWebView2Controller>(created_controller);
                self->set_up_view();
                return S_OK;
            });
        // The page's storage holds the cloud session token: an InPrivate view keeps its browsing
        // data in memory only, as the GTK window does, so the token never reaches the profile
        // folder on disk. A runtime without controller options (older than 1.0.1518) cannot.
        if (auto environment10 = environment.query<ICoreWebView2Environment10>()) {
            ComRef<ICoreWebView2ControllerOptions> options;
            if (SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(options.put())) && options &&
                SUCCEEDED(options->put_IsInPrivateModeEnabled(TRUE))) {
                environment10->CreateCoreWebView2ControllerWithOptions(window, options.get(), created.get());
                return;
            }
        }
        environment->CreateCoreWebView2Controller(window, created.get());
    }

    void set_up_view()
    {
        if (!window) {
            controller->Close();
            return;
        }
        controller->get_CoreWebView2(view.put());
        // Hidden until the page has loaded: the window's first frame shows meanwhile.
        controller->put_IsVisible(FALSE);
        if (auto controller2 = controller.query<ICoreWebView2Controller2>()) {
            COREWEBVIEW2_COLOR white{255, GetRValue(webview2::kPageBackground), GetGValue(webview2::kPageBackground),
                                     GetBValue(webview2::kPageBackground)};
            controller2->put_DefaultBackgroundColor(white);
        }
        resize_view();

        ComRef<ICoreWebView2Settings> settings;
        view->get_Settings(settings.put());
        // As the WebKit window: no developer tools, no context menu, no browser keys (reload,
        // find, print), and the window's own dialogs in place of the browser's.
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_AreDefaultScriptDialogsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_IsBuiltInErrorPageEnabled(FALSE);
        if (auto settings3 = settings.query<ICoreWebView2Settings3>())
            settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);

        auto self = shared_from_this();
        EventRegistrationToken token{};
        view->add_WebMessageReceived(
            make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* arguments) -> HRESULT {
                    self->on_web_message(arguments);
                    return S_OK;
                })
                .get(),
            &token);
        view->AddWebResourceRequestedFilter(kAppFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        view->AddWebResourceRequestedFilter(kImageFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        view->add_WebResourceRequested(
            make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* arguments) -> HRESULT {
                    self->on_resource_request(arguments);
                    return S_OK;
                })
                .get(),
            &token);
        view->add_NavigationCompleted(
            make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                [self](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
                    // Loaded or failed, the view goes up: what it holds is
                    // what the user must see.
                    if (self->controller)
                        self->controller->put_IsVisible(TRUE);
                    return S_OK;
                })
                .get(),
            &token);
        view->add_NewWindowRequested(
            make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* arguments) -> HRESULT {
                    open_outside(arguments);
                    return S_OK;
                })
                .get(),
            &token);
        view->add_ScriptDialogOpening(
            make_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
                [self](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* arguments) -> HRESULT {
                    self->script_dialog(arguments);
                    return S_OK;
                })
                .get(),
            &token);
        // The page's scripts must find the bridge before they run, so the page is asked for
        // only once the bridge script is in place.
        view->AddScriptToExecuteOnDocumentCreated(
            kBridgeScript,
            make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([self](HRESULT,
                                                                                                  LPCWSTR) -> HRESULT {
                if (self->view)
                    self->view->Navigate(kPageAddress);
                return S_OK;
            }).get());
    }

    void resize_view()
    {
        if (!controller || !window)
            return;
        RECT client{};
        GetClientRect(window, &client);
        controller->put_Bounds(client);
    }

    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* arguments)
    {
        // Only the web app may call the core; a page of another origin (a link followed in
        // the view) is not heard.
        CoString source;
        if (FAILED(arguments->get_Source(source.put())) || !source.view().starts_with(kAppOrigin))
            return;
        CoString text;
        if (FAILED(arguments->get_WebMessageAsJson(text.put())))
            return;
        auto message = Json::parse(to_utf8(text.view()), nullptr, false);
        const Json* id = message.is_object() ? utils::json::find_member(message, "id") : nullptr;
        const Json* call = message.is_object() ? utils::json::find_member(message, "message") : nullptr;
        if (!id || !id->is_number_integer() || !call)
            return;
        std::weak_ptr<State> weak = weak_from_this();
        bridge->receive_message(call->dump(), [weak, id = id->get<long long>()](std::optional<command::Reply> reply) {
            std::string answer = "{\"id\":" + std::to_string(id);
            if (reply && reply->ok)
                answer += ",\"ok\":true,\"result\":" + reply->json + "}";
            else if (reply)
                answer += ",\"ok\":false,\"error\":" + Json(reply->json).dump() + "}";
            else
                answer += ",\"ok\":true}";  // a stopped task: the call resolves with nothing
            // Answers go out on the UI thread, and after the message handler has returned.
            if (auto state = weak.lock())
                state->post([state, answer = to_wide(answer)] {
                    if (state->view)
                        state->view->PostWebMessageAsJson(answer.c_str());
                });
        });
    }

    void on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* arguments)
    {
        ComRef<ICoreWebView2WebResourceRequest> request;
        CoString uri;
        if (FAILED(arguments->get_Request(request.put())) || FAILED(request->get_Uri(uri.put())))
            return;
        std::string path = path_of(uri.view());
        int status = 404;
        std::string content_type;
        std::string_view body;
        std::string image_body;
        if (uri.view().starts_with(std::wstring_view(kImageFilter, std::size(kImageFilter) - 2))) {
            auto image = bridge->image(path);
            status = image.status;
            content_type = image.content_type.value_or("");
            image_body = std::move(image.body);
            body = image_body;
        } else {
            std::string file = path.substr(1, path.find_first_of("?#") - 1);
            if (file.empty())
                file = "index.html";
            if (auto found = resources.find(file)) {
                status = 200;
                body = *found;
                content_type = std::string(content_type_for(file));
            }
        }
        ComRef<IStream> stream(
            SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
        std::wstring headers = content_type.empty() ? std::wstring() : L"Content-Type: " + to_wide(content_type);
        ComRef<ICoreWebView2WebResourceResponse> response;
        environment->CreateWebResourceResponse(stream.get(), status, status == 200 ? L"OK" : L"Not Found",
                                               headers.c_str(), response.put());
        arguments->put_Response(response.get());
    }

    // A link meant for a new window that leads to the web, mail or phone opens with the
    // system's default handler, never inside the installer's window.
    static void open_outside(ICoreWebView2NewWindowRequestedEventArgs* arguments)
    {
        arguments->put_Handled(TRUE);
        CoString uri;
        if (FAILED(arguments->get_Uri(uri.put())))
            return;
        std::wstring_view target = uri.view();
        for (std::wstring_view scheme : {L"http:", L"https:", L"mailto:", L"tel:"}) {
            if (target.starts_with(scheme)) {
                std::wstring address(target);
                auto result = reinterpret_cast<INT_PTR>(
                    ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
                if (result <= 32)
                    kLog.error("Open link failed: {}", to_utf8(target));
                return;
            }
        }
    }

    // alert() and confirm() become the system's own message boxes.
    void script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* arguments)
    {
        COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
        arguments->get_Kind(&kind);
        if (kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT && kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM)
            return;
        CoString message;
        arguments->get_Message(message.put());
        bool confirm = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
        std::wstring text(message.view());
        int answer = MessageBoxW(window, text.c_str(), kTitle,
                                 confirm ? MB_OKCANCEL | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION);
        if (confirm && answer == IDOK)
            arguments->Accept();
    }

    // The system's close (Alt+F4, the taskbar's Close) must ask the same close guard as the
    // title bar's button, or an install could be cut off without a word. The page is offered
    // the request; when it takes it, it closes the window through "window:close" once its
    // guard agrees. A page that does not answer true (not loaded, not listening) cannot keep
    // the window open.
    void offer_close_to_page()
    {
        if (!view) {
            decide_close_unasked();
            return;
        }
        auto self = shared_from_this();
        view->ExecuteScript(
            kOfferCloseScript,
            make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([self](HRESULT result, LPCWSTR answer) -> HRESULT {
                bool taken = SUCCEEDED(result) && answer && std::wstring_view(answer) == L"true";
                if (!taken)
                    self->decide_close_unasked();
                return S_OK;
            }).get());
    }

    // The page could not ask (still loading, or broken), yet the core may be in the middle
    // of an install: the window asks itself rather than cut it off. The question is in both
    // languages, because the page, which knows the user's, is the one that could not answer.
    void decide_close_unasked()
    {
        if (!window || closing_question)
            return;
        if (bridge && bridge->session_running()) {
            closing_question = true;
            int answer = MessageBoxW(window, kCloseDuringInstallQuestion, kTitle, MB_OKCANCEL | MB_ICONWARNING);
            closing_question = false;
            if (answer != IDOK)
                return;
        }
        if (window)
            DestroyWindow(window);
    }

    void start_drag()
    {
        if (!window)
            return;
        // The page asks after its pointer went down on the title bar, so the button is held
        // now: the system's own move loop takes over from a press on the caption.
        POINT pointer{};
        GetCursorPos(&pointer);
        ReleaseCapture();
        PostMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pointer.x, pointer.y));
    }

    void show_folder_dialog(const std::string& title, const std::optional<std::string>& default_path,
                            const FolderChosen& done)
    {
        std::optional<std::string> chosen;
        ComRef<IFileOpenDialog> dialog;
        if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                       reinterpret_cast<void**>(dialog.put())))) {
            FILEOPENDIALOGOPTIONS options = 0;
            dialog->GetOptions(&options);
            dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
            if (!title.empty())
                dialog->SetTitle(to_wide(title).c_str());
            if (default_path) {
                ComRef<IShellItem> folder;
                if (SUCCEEDED(SHCreateItemFromParsingName(to_wide(*default_path).c_str(), nullptr, IID_IShellItem,
                                                          reinterpret_cast<void**>(folder.put()))))
                    dialog->SetFolder(folder.get());
            }
            ComRef<IShellItem> result;
            if (SUCCEEDED(dialog->Show(window)) && SUCCEEDED(dialog->GetResult(result.put()))) {
                PWSTR path = nullptr;
                if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path)
                    chosen = to_utf8(path);
                CoTaskMemFree(path);
            }
        } else {
            kLog.error("Open folder dialog failed");
        }
        done(chosen);
    }

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam)
    {
        switch (message) {
        case kRunTask: {
            std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
            (*task)();
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT client{};
            GetClientRect(window, &client);
            webview2::paint_first_frame(dc, client, window_dpi(window));
            EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_SIZE:
            resize_view();
            return 0;
        case WM_SETFOCUS:
            if (controller)
                controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            offer_close_to_page();
            return 0;  // the page, or the answer above, destroys the window
        case WM_DESTROY:
            if (controller)
                controller->Close();
            view.reset();
            controller.reset();
            window = nullptr;
            if (bridge)
                bridge->window_destroyed();
            PostQuitMessage(0);
            return 0;
        default:
            break;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_NCCREATE) {
            auto* creating = reinterpret_cast<CREATESTRUCTW*>(lparam);
            auto* state = static_cast<State*>(creating->lpCreateParams);
            state->window = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
        }
        auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!state || !state->window)
            return DefWindowProcW(hwnd, message, wparam, lparam);
        return state->handle(message, wparam, lparam);
    }

    Result<void> create_window()
    {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        // The frameless window keeps the system's drop shadow.
        window_class.style = CS_DROPSHADOW;
        window_class.lpfnWndProc = window_procedure;
        window_class.hInstance = instance;
        window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
        window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        window_class.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&window_class))
            return Error("cannot register the window class (os error " + std::to_string(GetLastError()) + ")");

        // 1240x800 logical pixels, centred in the work area of the primary monitor.
        UINT dpi = window_dpi(nullptr);
        int width = MulDiv(kWidth, static_cast<int>(dpi), 96);
        int height = MulDiv(kHeight, static_cast<int>(dpi), 96);
        RECT work{0, 0, width, height};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        int left = work.left + ((work.right - work.left) - width) / 2;
        int top = work.top + ((work.bottom - work.top) - height) / 2;
        // A popup window: no frame or caption of the system's, no maximise, but a system menu
        // and a minimise box so the taskbar's minimise and close work.
        HWND created = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, kTitle,
                                       WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, left, top, width,
                                       height, nullptr, nullptr, instance, this);
        if (!created)
            return Error("cannot create the window (os error " + std::to_string(GetLastError()) + ")");
        return {};
    }
};

WebView2Shell::WebView2Shell()
    : m_state(std::make_shared<State>())
{
}

WebView2Shell::~WebView2Shell()
{
    if (m_state->window)
        DestroyWindow(m_state->window);
}

Result<std::unique_ptr<WebView2Shell>> WebView2Shell::create(const webview2::Runtime& runtime)
{
    std::unique_ptr<WebView2Shell> shell(new WebView2Shell());
    shell->m_state->runtime = &runtime;
    shell->m_state->resources = webview2::UiResources::load();
    if (auto created = shell->m_state->create_window(); created.is_error())
        return created.release_error();
    shell->m_state->start_browser();
    return shell;
}

void WebView2Shell::attach(Bridge& bridge)
{
    m_state->bridge = &bridge;
}

void WebView2Shell::run_loop()
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool WebView2Shell::main_window_exists()
{
    bool found = false;
    m_state->run_and_wait([&] { found = m_state->window != nullptr; });
    return found;
}

bool WebView2Shell::show_main_window()
{
    bool shown = false;
    m_state->run_and_wait([&] {
        if (m_state->window) {
            ShowWindow(m_state->window, SW_SHOWNORMAL);
            UpdateWindow(m_state->window);
            SetForegroundWindow(m_state->window);
            shown = true;
        }
    });
    return shown;
}

void WebView2Shell::focus_main_window()
{
    // Only the focus is asked for: the window is not restored, moved or resized.
    m_state->post([state = m_state] {
        if (state->window)
            SetForegroundWindow(state->window);
    });
}

void WebView2Shell::minimize_main_window()
{
    m_state->post([state = m_state] {
        if (state->window)
            ShowWindow(state->window, SW_MINIMIZE);
    });
}

void WebView2Shell::close_main_window()
{
    // Posted even from the UI thread: a close that the page asked for inside its own message
    // handler must not pull the view away under WebView2 before the handler returns.
    m_state->post([state = m_state] {
        if (state->window)
            DestroyWindow(state->window);
    });
}

void WebView2Shell::start_dragging_main_window()
{
    m_state->post([state = m_state] { state->start_drag(); });
}

void WebView2Shell::pick_folder(std::string_view title, const std::optional<std::string>& default_path,
                                FolderChosen done)
{
    // Always posted: the dialog runs a modal loop, which must not start inside WebView2's
    // message handler.
    bool posted = m_state->post([state = m_state, title = std::string(title), default_path, done]() {
        state->show_folder_dialog(title, default_path, done);
    });
    if (!posted)
        done(std::nullopt);
}

bool WebView2Shell::open_main_window_devtools()
{
    bool found = false;
    m_state->run_and_wait([&] {
        if (!m_state->window)
            return;
        found = true;
        // With developer tools off (as the view is built) this has no visible effect.
        if (m_state->view)
            m_state->view->OpenDevToolsWindow();
    });
    return found;
}

void WebView2Shell::run_page_script(std::string script)
{
    m_state->post([state = m_state, script = to_wide(script)] {
        if (state->view)
            state->view->ExecuteScript(script.c_str(), nullptr);
    });
}

}  // namespace velk::app
