// The WebView2 Runtime as this program finds it: the SDK's loader (WebView2Loader.dll,
// shipped beside the executable) loaded at run time, and through it the installed runtime.
// Loading at run time, not linking, is what lets a machine without either get a message
// that says what to install instead of a failed start.
//
// Main thread only.
#pragma once

#include <string>

#include <windows.h>

#include "WebView2.h"
#include "base/result.h"

namespace velk::app::webview2 {

// The exit code of a start on a machine without the WebView2 Runtime (or without the loader
// beside the executable): the user has been told what to install.
inline constexpr int kExitNoWebView2Runtime = 20;

// The message box's caption and text for that start.
inline constexpr char kMissingRuntimeCaption[] = "VELK Lumora";
std::string missing_runtime_message(const std::string& reason);

class Runtime {
public:
    // Loads WebView2Loader.dll from the executable's folder and asks it for the installed
    // runtime. Errors: the reason in a sentence (no loader, a loader without the expected
    // functions, no runtime installed).
    static Result<Runtime> find();

    // The installed runtime's version text, e.g. "131.0.2903.40".
    const std::string& version() const { return m_version; }

    // Starts creating the browser environment; handler runs later on this thread. The
    // environment keeps its profile in user_data_folder.
    HRESULT create_environment(const std::wstring& user_data_folder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

private:
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    CreateEnvironment m_create = nullptr;
    std::string m_version;
};

}  // namespace velk::app::webview2
