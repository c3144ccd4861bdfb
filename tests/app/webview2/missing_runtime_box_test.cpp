// Starts the Windows product where the WebView2 Runtime is missing (as under Wine, which has
// none) and checks what the user gets: a message box that names the runtime to install,
// the same text on standard error, and the product's own exit code once the box is
// dismissed. Needs a display (a Windows desktop, or Wine under Xvfb).
//
// With --second-start, the product is started a second time while the first one shows its
// box (it holds the single-instance guard from before the runtime check): the second must
// hand over to the first and end with 0, without a box of its own, and the first must
// receive the hand-over (with no window yet, it writes "Single instance get main window
// error" to its log) and go on to end as above.
//
// Usage: missing_runtime_box_test.exe [--second-start] [VELKLumora.exe]
//   (default: VELKLumora.exe beside this program; a Windows path, as a Windows program
//   cannot take the Linux paths a test runner on Wine would pass)
// Exit code 0 when every check holds; otherwise 1, with the failed check on standard error.

#include <cstdio>
#include <string>

#include <windows.h>

namespace {

constexpr DWORD kExpectedExitCode = 20;
constexpr wchar_t kRuntimeName[] = L"Microsoft Edge WebView2 Runtime";
constexpr char kHandOverRecord[] = "Single instance get main window error";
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

HWND box_of(DWORD process_id)
{
    Search search{process_id};
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
    return search.box;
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

// A temporary file for a product's standard output and error, gone when closed.
HANDLE output_file()
{
    wchar_t folder[MAX_PATH];
    wchar_t path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"vlk", 0, path);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Starts the product with its standard output and error in output_file(). Returns what
// failed, or nullptr.
const char* start(const std::wstring& product, HANDLE& output, PROCESS_INFORMATION& process)
{
    output = output_file();
    if (output == INVALID_HANDLE_VALUE)
        return "cannot create the file for the product's standard error";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::wstring command = L"\"" + product + L"\"";
    if (!CreateProcessW(product.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return "cannot start the product";
    return nullptr;
}

// The product's log as it is now: %APPDATA%\VELKLumora\log\app.log, read beside its writer.
std::string product_log()
{
    wchar_t app_data[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"APPDATA", app_data, MAX_PATH))
        return {};
    std::wstring path = std::wstring(app_data) + L"\\VELKLumora\\log\\app.log";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text = read_all(file);
    CloseHandle(file);
    return text;
}

// Starts the product again while the first one runs (showing its box) and checks the hand-over.
int check_second_start(const std::wstring& product, DWORD first_process_id)
{
    std::size_t log_before = product_log().size();
    HANDLE output = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION second{};
    if (const char* failed = start(product, output, second))
        return fail(failed);

    DWORD waited = 0;
    while (WaitForSingleObject(second.hProcess, 200) == WAIT_TIMEOUT) {
        waited += 200;
        if (HWND box = box_of(second.dwProcessId)) {
            wchar_t text[2048] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 2048);
            std::fprintf(stderr, "missing_runtime_box_test: the second start shows a message box: %ls\n", text);
            TerminateProcess(second.hProcess, 1);
            return 1;
        }
        if (waited >= 60000) {
            TerminateProcess(second.hProcess, 1);
            return fail("the second start did not end");
        }
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(second.hProcess, &exit_code);
    std::string error_text = read_all(output);
    CloseHandle(output);
    if (exit_code != 0) {
        std::fprintf(stderr, "missing_runtime_box_test: the second start ended with %lu, expected 0: %s\n",
                     static_cast<unsigned long>(exit_code), error_text.c_str());
        return 1;
    }
    if (!box_of(first_process_id))
        return fail("the first start's box is gone after the second start");

    // The first one's listener writes its record a moment after the second start has ended.
    for (DWORD patience = 0; patience < 30000; patience += 200) {
        std::string log = product_log();
        if (log.size() > log_before && log.find(kHandOverRecord, log_before) != std::string::npos) {
            std::printf("missing_runtime_box_test: the second start handed over and ended with 0\n");
            return 0;
        }
        Sleep(200);
    }
    return fail("the first start's log shows no hand-over from the second");
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    bool second_start = argc > 1 && std::wstring(argv[1]) == L"--second-start";
    int first_argument = second_start ? 2 : 1;
    if (argc > first_argument + 1)
        return fail("usage: missing_runtime_box_test.exe [--second-start] [VELKLumora.exe]");
    std::wstring product =
        argc == first_argument + 1 ? std::wstring(argv[first_argument]) : beside_this_program(L"VELKLumora.exe");

    // The product's standard error goes to a temporary file the test reads afterwards.
    HANDLE log = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process{};
    if (const char* failed = start(product, log, process))
        return fail(failed);

    HWND box = nullptr;
    DWORD waited = 0;
    while (!box && waited < kPatienceMs) {
        if (WaitForSingleObject(process.hProcess, 200) == WAIT_OBJECT_0)
            return fail("the product ended without showing a message box");
        waited += 200;
        box = box_of(process.dwProcessId);
    }
    if (!box) {
        TerminateProcess(process.hProcess, 1);
        return fail("no message box appeared");
    }

    // A message box's text is its static control 0xFFFF.
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    bool names_runtime = std::wstring(text).find(kRuntimeName) != std::wstring::npos;

    if (second_start) {
        if (int failed = check_second_start(product, process.dwProcessId)) {
            TerminateProcess(process.hProcess, 1);
            return failed;
        }
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);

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
