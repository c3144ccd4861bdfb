// Session benchmark: an online install session of the demo's three applications, each
// package a ZIP of its real NSIS installer and a large data file, served from a loopback
// package server at a real connection's rate, the installers run under Wine. In one run:
//
//   1. the same work three ways, one after another on one warm Wine prefix: the session
//      fetching the next packages ahead, the session strictly in order (fetching ahead off),
//      and a shell script doing curl, bsdtar and `wine <installer>` in order;
//   2. the time from starting a session to its first installer's start, on a machine that
//      had no prefix when the product started 30 s earlier: without the start-up's
//      background preparation (the session makes the prefix itself) and with it. Here the
//      packages are on disk already (reused, as by a session after an earlier one), so the
//      time is the Windows side's alone.
//
//   velk_session_bench [--size-mib N] [--rate-mib N] [--head-start-s N] [--work DIR]
//                      [--skip-prefix]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "package_server.h"
#include "platform/notices.h"
#include "platform/windows_side.h"
#include "platform/wine/win32_helper_testing.h"
#include "service/task/task_service.h"
#include "utils/log.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
namespace task_service = velk::service::task_service;
using Clock = std::chrono::steady_clock;
using velk::models::OnlineInstallSoftware;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Remembers when the first installer of a session started (the runner's "pid: " line) and
// echoes the lines that say what the Windows side does.
class InstallerStarts final : public spdlog::sinks::base_sink<std::mutex> {
public:
    void arm()
    {
        std::lock_guard lock(mutex_);
        m_first.reset();
    }
    std::optional<Clock::time_point> first()
    {
        std::lock_guard lock(mutex_);
        return m_first;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        std::string_view text(message.payload.data(), message.payload.size());
        if (text.starts_with("pid: ") && !m_first)
            m_first = Clock::now();
        if (text.find("Wine prefix") != std::string_view::npos || text.starts_with("Install error"))
            std::printf("    log: %.*s\n", static_cast<int>(text.size()), text.data());
    }
    void flush_() override { }

private:
    std::optional<Clock::time_point> m_first;
};

class SessionEnd final : public task_service::SessionEvents {
public:
    void items_changed(const std::vector<velk::models::InstallItem>&) override { }
    void all_done() override { end(""); }
    void failed(const std::string& text) override { end(text); }

    // "" for success, else the failure text.
    std::string wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ended; });
        m_ended = false;
        return m_failure;
    }

private:
    void end(const std::string& failure)
    {
        std::lock_guard lock(m_mutex);
        m_failure = failure;
        m_ended = true;
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    std::string m_failure;
};

struct Application {
    std::int32_t id;
    std::string name;
    std::string version;
    std::string installer;  // the built NSIS installer
    std::string package;  // file name on the server
};

const std::vector<Application> kApplications = {
    {221, "Taborin Lab 2025", "2025.4.1", VELK_DEMO_SETUP_TABORIN, "taborin-lab.zip"},
    {61, "Quince Scan", "3.2.0", VELK_DEMO_SETUP_QUINCE, "quince-scan.zip"},
    {7, "Juniper Mill", "1.8.5", VELK_DEMO_SETUP_JUNIPER, "juniper-mill.zip"},
};

std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run_shell(const std::string& script)
{
    int status = std::system(("bash -e -c '" + script + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Runs an online session of every application against the server and answers its time.
struct Bench {
    velk::testing::PackageServer& server;
    InstallerStarts& starts;
    std::string install_path;  // Windows form, on drive C: of the current prefix

    std::vector<OnlineInstallSoftware> softwares() const
    {
        std::vector<OnlineInstallSoftware> list;
        for (const auto& application : kApplications)
            list.push_back(
                {application.id, "", application.name, application.version, server.url("/" + application.package)});
        return list;
    }

    // Seconds to the end of the session, and to its first installer's start.
    std::pair<double, double> session(task_service::FetchAhead fetch_ahead)
    {
        velk::Guarded<velk::models::InstallContext> context{velk::models::InstallContext{}};
        {
            auto locked = context.lock();
            locked->installing = true;
            for (const auto& software : softwares())
                locked->items.push_back({software.id, "", software.name, "BACKEND.WAIT_INSTALL", {}, false, false});
        }
        SessionEnd events;
        starts.arm();
        auto started = Clock::now();
        task_service::start_online_session(context, events, velk::service::file_service::package_steps(), softwares(),
                                           {install_path, "en", {}}, fetch_ahead);
        std::string failure = events.wait();
        double total = seconds_since(started);
        if (!failure.empty()) {
            std::fprintf(stderr, "session failed: %s\n", failure.c_str());
            std::exit(1);
        }
        auto first = starts.first();
        return {total, first ? std::chrono::duration<double>(*first - started).count() : -1.0};
    }
};

void make_dosdevices_free_prefix_folder(const fs::path& root)
{
    fs::remove_all(root);
    fs::create_directories(root);
}

// Puts the packages where a session on this prefix finds them complete.
void place_packages(const fs::path& from_prefix, const fs::path& to_prefix)
{
    const fs::path relative = fs::path("drive_c") / "Download" / "VELKLumora";
    for (const auto& application : kApplications) {
        fs::path folder = to_prefix / relative / (application.name + "_" + application.version);
        fs::create_directories(folder);
        fs::create_hard_link(from_prefix / relative / (application.name + "_" + application.version) /
                                 application.package,
                             folder / application.package);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t size_mib = 200;
    std::uint64_t rate_mib = 50;
    int head_start_s = 30;
    bool skip_prefix = false;
    fs::path work = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--skip-prefix") {
            skip_prefix = true;
            continue;
        }
        if (option == "--size-mib")
            size_mib = std::stoull(value);
        else if (option == "--rate-mib")
            rate_mib = std::stoull(value);
        else if (option == "--head-start-s")
            head_start_s = std::stoi(value);
        else if (option == "--work")
            work = value;
        ++i;
    }

    const fs::path root = fs::absolute(work) / "velk-session-bench";
    fs::remove_all(root);
    ::setenv("VELK_WIN32_HELPER", VELK_WIN32_HELPER_PATH, 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    if (!std::getenv("LANG"))
        ::setenv("LANG", "C.UTF-8", 1);

    auto starts = std::make_shared<InstallerStarts>();
    velk::log::install({starts}, velk::log::Level::Info);
    velk::platform::notices::set_sink([](const std::string& text) { std::printf("    notice: %s\n", text.c_str()); });

    // The packages: the installer first, then the data it would carry, stored.
    std::printf("making %d packages of %llu MiB ...\n", static_cast<int>(kApplications.size()),
                static_cast<unsigned long long>(size_mib));
    velk::testing::PackageServer server;
    velk::testing::PackageFileOptions served;
    served.bytes_per_second = rate_mib << 20;
    for (const auto& application : kApplications) {
        velk::testing::ZipEntrySpec installer{.name = "setup.exe", .data = read_whole(application.installer)};
        velk::testing::ZipEntrySpec data{.name = "data.bin",
                                         .data = velk::testing::PackageServer::generated_bytes(0, size_mib << 20)};
        server.add_file("/" + application.package, velk::testing::ZipBuilder().add(installer).add(data).build(),
                        served);
    }

    // 1. Three ways on one warm prefix.
    const fs::path prefix = root / "prefix";
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    std::printf("making the Wine prefix %s ...\n", prefix.c_str());
    velk::platform::windows_side::prepare_in_background();
    if (auto made = velk::platform::windows_side::preparation().wait(); made.is_error()) {
        std::fprintf(stderr, "%s\n", made.error().message().c_str());
        return 1;
    }
    Bench bench{server, *starts, "C:\\Apps"};
    const fs::path downloads = prefix / "drive_c" / "Download";
    const fs::path apps = prefix / "drive_c" / "Apps";

    std::printf("\nsession, %llu MiB per package at %llu MiB/s:\n", static_cast<unsigned long long>(size_mib),
                static_cast<unsigned long long>(rate_mib));
    fs::remove_all(downloads);
    fs::remove_all(apps);
    auto [ahead, ahead_first] = bench.session(task_service::FetchAhead::On);
    std::printf("  fetching ahead      %7.2f s\n", ahead);
    fs::remove_all(downloads);
    fs::remove_all(apps);
    auto [in_order, in_order_first] = bench.session(task_service::FetchAhead::Off);
    std::printf("  strictly in order   %7.2f s\n", in_order);

    const fs::path shell_folder = root / "shell";
    fs::remove_all(apps);
    std::string script = "cd " + shell_folder.string() + "; ";
    for (const auto& application : kApplications) {
        std::string folder = shell_folder.string() + "/" + std::to_string(application.id);
        script += "mkdir -p " + folder + "; curl --silent --show-error --fail -o " + folder + "/p.zip " +
                  server.url("/" + application.package) + "; bsdtar -xf " + folder + "/p.zip -C " + folder + "; wine " +
                  folder + "/setup.exe /S /D=C:\\Apps\\" + std::to_string(application.id) + "; ";
    }
    fs::create_directories(shell_folder);
    auto shell_started = Clock::now();
    if (run_shell(script) != 0) {
        std::fprintf(stderr, "the shell script failed\n");
        return 1;
    }
    double shell = seconds_since(shell_started);
    std::printf("  curl, bsdtar, wine  %7.2f s\n", shell);

    std::printf("\n%-22s %10s %10s\n", "way", "seconds", "vs order");
    std::printf("%-22s %10.2f %10.3f\n", "fetching ahead", ahead, ahead / in_order);
    std::printf("%-22s %10.2f %10.3f\n", "strictly in order", in_order, 1.0);
    std::printf("%-22s %10.2f %10.3f\n", "curl, bsdtar, wine", shell, shell / in_order);
    std::printf("ratio fetching ahead / strictly in order: %.3f (goal: at most 0.75)\n", ahead / in_order);

    if (!skip_prefix) {
        // 2. A machine without a prefix; the product started head_start_s before the session.
        velk::platform::win32_helper::stop_shared_client();
        std::printf("\nfirst installer's start, the product started %d s before on a machine without a prefix:\n",
                    head_start_s);
        double before = 0;
        double after = 0;
        for (bool in_background : {false, true}) {
            const fs::path fresh = root / (in_background ? "fresh-after" : "fresh-before");
            make_dosdevices_free_prefix_folder(fresh);
            place_packages(prefix, fresh);
            ::setenv("WINEPREFIX", fresh.c_str(), 1);
            auto product_started = Clock::now();
            if (in_background)
                velk::platform::windows_side::prepare_in_background();
            std::this_thread::sleep_until(product_started + std::chrono::seconds(head_start_s));
            auto [total, first] = bench.session(task_service::FetchAhead::On);
            (in_background ? after : before) = first;
            std::printf("  %-34s %7.2f s (session %.2f s)\n",
                        in_background ? "with the background preparation" : "without (the session makes it)", first,
                        total);
            velk::platform::win32_helper::stop_shared_client();
        }
        std::printf("first installer's start with the background preparation: %.2f s (goal: at most 2 s; "
                    "without: %.2f s)\n",
                    after, before);
    }

    velk::platform::win32_helper::stop_shared_client();
    velk::log::reset();
    std::fflush(nullptr);
    // Wine's servers end on their own a few seconds after their last program.
    fs::remove_all(root);
    return 0;
}
