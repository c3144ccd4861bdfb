/*
 * Runtime::find() loads the loader DLL by its full path, looks up two exports and uses one to ask
 * for the installed version. Only when every step succeeds does it hand back a Runtime, whose
 * create_environment() then calls the other export through the stored pointer. Each failure
 * returns a reason phrased to fit inside the sentence that missing_runtime_message() builds.
 */
#include "app/webview2/runtime.h"

#include <string>

#include "platform/wide_text.h"

namespace velk::app::webview2 {
namespace {

using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// Keeps the trailing separator so a file name can be appended directly; empty when the path cannot
// be read.
std::wstring executable_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A path that does not fit is cut off and the buffer's full size returned, so only a
        // smaller length proves it complete. Otherwise the buffer doubles, from 260 to 520 and so
        // on.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// GetProcAddress answers a generic function pointer; the loader's exports have the
// signatures of the SDK's header.
template<typename Function>
Function export_of(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::string missing_runtime_message(const std::string& reason)
{
    return "VELK Lumora cannot show its window: " + reason +
           ".\n\n"
           "Please install the Microsoft Edge WebView2 Runtime (Evergreen) from "
           "https://developer.microsoft.com/microsoft-edge/webview2/ and start the installer again. "
           "The installer needs WebView2Loader.dll in its own folder as well.";
}

Result<Runtime> Runtime::find()
{
    // Only the folder of the executable: a loader found on the search path could be any
    // version, or a planted one.
    std::wstring loader_path = executable_folder() + L"WebView2Loader.dll";
    HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader)
        return Error("WebView2Loader.dll is missing beside the installer");
    Runtime runtime;
    // The module is not freed afterwards: m_create points into it and is called later.
    runtime.m_create = export_of<CreateEnvironment>(loader, "CreateCoreWebView2EnvironmentWithOptions");
    auto get_version = export_of<GetVersion>(loader, "GetAvailableCoreWebView2BrowserVersionString");
    if (!runtime.m_create || !get_version)
        return Error("WebView2Loader.dll beside the installer is not a WebView2 loader");
    LPWSTR version = nullptr;
    // A null folder asks for the installed runtime rather than one shipped in a fixed folder.
    HRESULT result = get_version(nullptr, &version);
    if (FAILED(result) || !version) {
        if (version)
            CoTaskMemFree(version);
        return Error("the WebView2 Runtime is not installed");
    }
    // Copied before the next line frees the loader's string.
    runtime.m_version = platform::win32::to_utf8(version);
    CoTaskMemFree(version);
    return runtime;
}

HRESULT Runtime::create_environment(const std::wstring& user_data_folder,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const
{
    return m_create(nullptr, user_data_folder.c_str(), nullptr, handler);
}

}  // namespace velk::app::webview2
