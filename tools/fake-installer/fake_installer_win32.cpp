// fake-installer.exe: the Windows build's stand-in for an application's installer, with the
// same switches, configuration file and record as fake_installer.cpp, which documents them.
//
// What differs: paths in the configuration ("record") are Windows paths; the registry values
// are written with RegSetValueExW into the registry of the running system (under Wine, the
// prefix's wineserver), 64-bit view, so the core reads them at once with RegOpenKeyExW; and
// the parent sees the whole 32-bit exit code. A failure is also appended to
// "<program>.errors" beside the program: the core starts installers with standard error on
// the null device, so the exit code alone would be all that is left of it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

constexpr std::wstring_view kConfigSwitch = L"--fake-config=";
constexpr int kSetupFailure = 120;

std::string to_utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::wstring to_wide(std::string_view text)
{
    if (text.empty())
        return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::wstring own_executable()
{
    std::wstring module(32768, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    module.resize(length);
    return module;
}

std::optional<std::string> read_file(const std::wstring& path)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    ::CloseHandle(file);
    return text;
}

// Several installers of one run may record into one file; FILE_APPEND_DATA keeps each line whole.
bool append_line(const std::wstring& path, const std::string& line)
{
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string text = line + "\n";
    DWORD written = 0;
    bool ok =
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    ::CloseHandle(file);
    return ok;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

int fail(const std::string& message)
{
    std::string line = "fake-installer: " + message;
    (void)append_line(own_executable() + L".errors", line);
    line += "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return kSetupFailure;
}

int write_registry(const json& registry, const std::string& target_folder)
{
    const std::string root = registry.at("root").get<std::string>();
    HKEY root_key;
    if (root == "HKEY_LOCAL_MACHINE")
        root_key = HKEY_LOCAL_MACHINE;
    else if (root == "HKEY_CURRENT_USER")
        root_key = HKEY_CURRENT_USER;
    else
        return fail("unsupported registry root " + root);

    const std::wstring key_name = to_wide(registry.at("key").get<std::string>());
    HKEY key;
    LSTATUS status = ::RegCreateKeyExW(root_key, key_name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return fail("RegCreateKeyExW failed with " + std::to_string(status));
    const json values = registry.value("values", json::object());
    for (const auto& [name, value] : values.items()) {
        std::wstring data = to_wide(replace_all(value.get<std::string>(), "{DIR}", target_folder));
        status = ::RegSetValueExW(key, to_wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                  static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) {
            ::RegCloseKey(key);
            return fail("RegSetValueExW failed with " + std::to_string(status));
        }
    }
    ::RegCloseKey(key);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring executable = own_executable();
    std::wstring config_path = executable + L".json";
    std::vector<std::string> arguments;
    std::string target_folder;
    for (int i = 1; i < argc; ++i) {
        std::wstring_view argument = argv[i];
        if (argument.starts_with(kConfigSwitch))
            config_path = argument.substr(kConfigSwitch.size());
        arguments.push_back(to_utf8(argument));
        if (arguments.back().starts_with("/DIR="))
            target_folder = arguments.back().substr(5);
    }

    json config = json::object();
    if (auto text = read_file(config_path)) {
        try {
            config = json::parse(*text);
        } catch (const json::exception& error) {
            return fail(to_utf8(config_path) + ": " + error.what());
        }
    }

    try {
        const std::wstring record = to_wide(config.value("record", to_utf8(executable) + ".record"));
        if (!append_line(record, json{{"args", arguments}}.dump()))
            return fail("cannot write " + to_utf8(record));

        ::Sleep(config.value("delay_ms", 0u));

        if (config.contains("registry")) {
            if (int failed = write_registry(config.at("registry"), target_folder))
                return failed;
        }
        return config.value("exit_code", 0);
    } catch (const json::exception& error) {
        return fail(to_utf8(config_path) + ": " + error.what());
    }
}
