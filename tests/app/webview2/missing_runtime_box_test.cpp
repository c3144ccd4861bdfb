// Starts the Windows product where the WebView2 Runtime is missing (as under Wine, which has
// none) and checks what the user gets: a message box that names the runtime to install,
// the same text on standard error, and the product's own exit code once the box is
// dismissed. Needs a display (a Windows desktop, or Wine under Xvfb).
//
// Usage: missing_runtime_box_test.exe [VELKLumora.exe]
//   (default: VELKLumora.exe beside this program; a Windows path, as a Windows program
//   cannot take the Linux paths a test runner on Wine would pass)
// Exit code 0 when every check holds; otherwise 1, with the failed check on standard error.

#include <cstdio>
#include <string>

#include <windows.h>

namespace {

constexpr DWORD kExpectedExitCode = 20;
constexpr wchar_t kRuntimeName[] = L"Microsoft Edge WebView2 Runtime";
constexpr DWORD kPatienceMs = 120000;

struct Search {
    DWORD process_id;
    HWND box = nullptr;
};

// The message box: a dialog-class top-level window of the product's process.
BOOL CALLBACK find_box(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t class_name[16] = {};
    GetClassNameW(window, class_name, 16);
    if (owner == search->process_id && std::wstring(class_name) == L"#32770" && IsWindowVisible(window)) {
        search->box = window;
        return FALSE;
    }
    return TRUE;
}

int fail(const char* what)
{
    std::fprintf(stderr, "missing_runtime_box_test: %s\n", what);
    return 1;
}

std::wstring beside_this_program(const wchar_t* name)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

std::string read_all(HANDLE file)
{
    std::string text;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc > 2)
        return fail("usage: missing_runtime_box_test.exe [VELKLumora.exe]");
    std::wstring product = argc == 2 ? std::wstring(argv[1]) : beside_this_program(L"VELKLumora.exe");

    // The product's standard error goes to a temporary file the test reads afterwards.
    wchar_t folder[MAX_PATH];
    wchar_t log_path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"vlk", 0, log_path);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE log = CreateFileW(log_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return fail("cannot create the file for the product's standard error");

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + product + L"\"";
    if (!CreateProcessW(product.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return fail("cannot start the product");

    Search search{process.dwProcessId};
    DWORD waited = 0;
    while (!search.box && waited < kPatienceMs) {
        if (WaitForSingleObject(process.hProcess, 200) == WAIT_OBJECT_0)
            return fail("the product ended without showing a message box");
        waited += 200;
        EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
    }
    if (!search.box) {
        TerminateProcess(process.hProcess, 1);
        return fail("no message box appeared");
    }

    // A message box's text is its static control 0xFFFF.
    wchar_t text[2048] = {};
    GetDlgItemTextW(search.box, 0xFFFF, text, 2048);
    bool names_runtime = std::wstring(text).find(kRuntimeName) != std::wstring::npos;
    PostMessageW(search.box, WM_COMMAND, IDOK, 0);

    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        return fail("the product did not end after its message box was dismissed");
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    std::string error_text = read_all(log);

    if (!names_runtime)
        return fail("the message box does not name the Microsoft Edge WebView2 Runtime");
    if (error_text.find("Microsoft Edge WebView2 Runtime") == std::string::npos)
        return fail("standard error does not carry the message box's text");
    if (exit_code != kExpectedExitCode) {
        std::fprintf(stderr, "missing_runtime_box_test: exit code %lu, expected %lu\n",
                     static_cast<unsigned long>(exit_code), static_cast<unsigned long>(kExpectedExitCode));
        return 1;
    }
    std::printf("missing_runtime_box_test: message box shown, exit code %lu\n", static_cast<unsigned long>(exit_code));
    return 0;
}
