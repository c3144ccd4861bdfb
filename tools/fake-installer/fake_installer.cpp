// fake-installer: stands in for an application's installer program in tests and the demo.
//
// It takes the installer's switch list as it is given (/LANG=, /S, /DIR=, /D=, ...),
// appends it as one JSON line ({"args": [...]}) to its record file, sleeps, writes its
// registry values into the Wine prefix's hive and exits with the configured code.
//
// Its behaviour comes from a JSON file: "--fake-config=<file>" among its arguments, else
// "<own file name>.json" beside its executable, so a copy of this program under a
// package's file name (setup.exe + setup.exe.json) acts as that package's installer:
//
//   {
//     "registry": {"root": "HKEY_LOCAL_MACHINE",            // or HKEY_CURRENT_USER
//                  "key": "Software\\VELK\\Taborin2025",
//                  "values": {"Path": "{DIR}", "App": "Taborin.exe", "Version": "1.0"}},
//     "delay_ms": 200,
//     "exit_code": 0,
//     "record": "/tmp/calls.jsonl"                          // default: <executable>.record
//   }
//
// Every key is optional; without a file it only records and exits 0. "{DIR}" in a value
// stands for the text of the last "/DIR=" switch. The prefix is $WINEPREFIX, else
// $HOME/.wine. The exit code reaches the parent modulo 256 on Linux.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "hive_writer.h"
#include "platform/wine/wine_prefix.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kConfigSwitch = "--fake-config=";
constexpr int kSetupFailure = 120;

fs::path own_executable(const char* argv0)
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::absolute(argv0) : self;
}

std::optional<std::string> read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "fake-installer: %s\n", message.c_str());
    return kSetupFailure;
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path executable = own_executable(argv[0]);
    std::vector<std::string> arguments(argv + 1, argv + argc);

    fs::path config_path = executable.string() + ".json";
    std::string target_folder;
    for (const auto& argument : arguments) {
        if (argument.starts_with(kConfigSwitch))
            config_path = argument.substr(kConfigSwitch.size());
        else if (argument.starts_with("/DIR="))
            target_folder = argument.substr(5);
    }

    json config = json::object();
    if (auto text = read_text(config_path)) {
        try {
            config = json::parse(*text);
        } catch (const json::exception& error) {
            return fail(config_path.string() + ": " + error.what());
        }
    }

    try {
        fs::path record = config.value("record", executable.string() + ".record");
        std::ofstream out(record, std::ios::app);
        out << json{{"args", arguments}}.dump() << '\n';
        if (!out)
            return fail("cannot write " + record.string());

        std::this_thread::sleep_for(std::chrono::milliseconds(config.value("delay_ms", 0)));

        if (config.contains("registry")) {
            const json& registry = config.at("registry");
            const std::string root = registry.at("root").get<std::string>();
            velk::hive_writer::HiveKind kind;
            if (root == "HKEY_LOCAL_MACHINE")
                kind = velk::hive_writer::HiveKind::LocalMachine;
            else if (root == "HKEY_CURRENT_USER")
                kind = velk::hive_writer::HiveKind::CurrentUser;
            else
                return fail("unsupported registry root " + root);

            const fs::path prefix = velk::platform::WinePrefix::from_environment().root();
            auto hive = velk::hive_writer::HiveFile::load_from_prefix(prefix, kind);
            if (hive.is_error())
                return fail(hive.error().message());
            const std::string key = registry.at("key").get<std::string>();
            const json values = registry.value("values", json::object());
            for (const auto& [name, value] : values.items())
                hive.value().set_string(key, name, replace_all(value.get<std::string>(), "{DIR}", target_folder));
            auto saved = hive.value().save_to_prefix(prefix);
            if (saved.is_error())
                return fail(saved.error().message());
        }
        return config.value("exit_code", 0);
    } catch (const json::exception& error) {
        return fail(config_path.string() + ": " + error.what());
    }
}
