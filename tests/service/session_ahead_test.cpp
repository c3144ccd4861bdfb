// Work done ahead of an install session: the next packages fetched while it installs, and
// the Windows side prepared before it needs it. Sessions run over the real download and
// extraction steps and a loopback package server; each package is a ZIP holding a fake
// installer.
#include "service/task/package_prefetch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "package_server.h"
#include "platform/windows_side.h"
#include "service/task/task_service.h"
#include "service/task/task_service_testing.h"
#include "test_support.h"
#include "utils/http.h"
#include "utils/http_testing.h"
#include "zip_builder.h"

namespace velk::service::task_service {
namespace {

namespace fs = std::filesystem;
using models::InstallItem;
using models::OnlineInstallSoftware;
using testing::PackageServer;
using namespace std::chrono_literals;

const std::string kTarget = "velk_lumora_lib::service::task_service";

// Keeps every item list the session reported, and its end.
class RecordedSession final : public SessionEvents {
public:
    void items_changed(const std::vector<InstallItem>& items) override
    {
        std::lock_guard lock(m_mutex);
        m_lists.push_back(items);
        m_ended.notify_all();
    }
    void all_done() override { end("done"); }
    void failed(const std::string& text) override { end("failed: " + text); }

    // The session's end ("done" or "failed: <text>"), or "" when it has not ended in time.
    std::string wait_for_end()
    {
        std::unique_lock lock(m_mutex);
        m_ended.wait_for(lock, 30s, [this] { return !m_end.empty(); });
        return m_end;
    }
    // Whether a list the session reported (or reports within a while) satisfies shows.
    bool wait_for_list(const std::function<bool(const std::vector<InstallItem>&)>& shows)
    {
        std::unique_lock lock(m_mutex);
        return m_ended.wait_for(lock, 30s, [&] { return std::any_of(m_lists.begin(), m_lists.end(), shows); });
    }
    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_lists.clear();
        m_end.clear();
    }
    std::vector<std::vector<InstallItem>> lists() const
    {
        std::lock_guard lock(m_mutex);
        return m_lists;
    }

private:
    void end(std::string how)
    {
        std::lock_guard lock(m_mutex);
        m_end = std::move(how);
        m_ended.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::vector<std::vector<InstallItem>> m_lists;
    std::string m_end;
};

// A preparation whose work ends when the test lets it, counting its runs.
struct GatedWork {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int runs = 0;
    bool ended = false;
    Result<void> outcome;

    Result<void> operator()()
    {
        std::unique_lock lock(mutex);
        ++runs;
        changed.wait(lock, [this] { return released; });
        ended = true;
        return outcome;
    }
    void release(Result<void> with)
    {
        std::lock_guard lock(mutex);
        outcome = std::move(with);
        released = true;
        changed.notify_all();
    }
};

int rank_of(const std::string& tips)
{
    static const std::map<std::string, int> ranks = {
        {"BACKEND.WAIT_INSTALL", 0}, {"BACKEND.PREPARING", 1},  {"BACKEND.DOWNLOADING", 2},
        {"BACKEND.EXTRATING", 3},    {"BACKEND.INSTALLING", 4}, {"BACKEND.INSTALL_SUCCESS", 5},
    };
    return ranks.at(tips);
}

class SessionAheadTest : public ::testing::Test {
protected:
    testing::TestPrefix m_prefix;
    testing::LogCapture m_log;
    PackageServer m_server;
    Guarded<models::InstallContext> m_context{models::InstallContext{}};
    RecordedSession m_events;
    std::vector<OnlineInstallSoftware> m_softwares;
    // A Windows side whose preparation holds the first installer until the test releases it.
    GatedWork m_windows_side_work;
    platform::windows_side::Preparation m_gated_windows_side{[] { return true; },
                                                             [this] { return m_windows_side_work(); }};

    void SetUp() override { utils::http::reset_progress_marks_for_testing(); }
    void TearDown() override
    {
        // A test that stopped early may have left its session at the gate.
        m_windows_side_work.release({});
        wait_for_sessions_to_let_go();
    }

    // Every session started so far has ended its thread, so what it used may go. One that
    // does not would use the fixture as it is destroyed: the program stops instead.
    void wait_for_sessions_to_let_go()
    {
        if (wait_for_session_threads_to_end(60s))
            return;
        std::fprintf(stderr, "A session thread is still running; stopping rather than destroying its objects.\n");
        std::abort();
    }

    // A package at /<name>.zip whose setup.exe waits delay_ms and exits with exit_code. Data
    // beside the installer brings every package to 6 MiB, whatever the size of the platform's
    // fake installer, so that the faults and pauses below cut each one at the same place.
    void add_package(std::int32_t id, const std::string& name, int delay_ms, int exit_code = 0,
                     PackageServer::FileOptions options = {})
    {
        constexpr std::size_t kPackageSize = 6 << 20;
        nlohmann::json config = {{"delay_ms", delay_ms}, {"exit_code", exit_code}};
        testing::ZipEntrySpec installer{.name = "setup.exe", .data = testing::read_file(VELK_FAKE_INSTALLER)};
        installer.unix_mode = 0100755;
        testing::ZipBuilder builder;
        builder.add(installer).file("setup.exe.json", config.dump());
        if (installer.data.size() < kPackageSize)
            builder.file("data.bin", PackageServer::generated_bytes(id, kPackageSize - installer.data.size()));
        std::string zip = builder.build();
        m_server.add_file(path_of(name), std::move(zip), options);
        m_softwares.push_back({id, "", name, "1.0", m_server.url(path_of(name))});
    }

    static std::string path_of(const std::string& name) { return "/" + name + ".zip"; }
    fs::path download_folder(const std::string& name) const
    {
        return m_prefix.drive_c() / "Download" / "VELKLumora" / (name + "_1.0");
    }

    void start(std::vector<OnlineInstallSoftware> softwares, FetchAhead fetch_ahead = FetchAhead::On,
               platform::windows_side::Preparation& windows_side = platform::windows_side::preparation())
    {
        {
            auto context = m_context.lock();
            context->installing = true;
            context->items.clear();
            for (const auto& software : softwares)
                context->items.push_back({software.id, "", software.name, "BACKEND.WAIT_INSTALL", {}, false, false});
        }
        start_online_session(m_context, m_events, file_service::package_steps(), std::move(softwares),
                             {m_prefix.windows(m_prefix.drive_c() / "Apps"), "en", {}}, fetch_ahead, windows_side);
    }

    // The progress values row index showed while it said "downloading".
    std::vector<std::optional<std::uint32_t>> downloading_of(std::size_t index) const
    {
        std::vector<std::optional<std::uint32_t>> shown;
        const auto lists = m_events.lists();
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const auto& row = lists[i][index];
            bool changed = i == 0 || lists[i - 1][index] != row;
            if (changed && row.tips == "BACKEND.DOWNLOADING")
                shown.push_back(row.progress);
        }
        return shown;
    }
};

TEST_F(SessionAheadTest, RowsMoveInListOrderWhileTheNextPackagesFetchAhead)
{
    add_package(221, "Taborin", 0);
    add_package(61, "Quince", 50);
    // Still arriving when the session reaches it (about 8 s for the whole body, so that a slow
    // machine or a sanitizer build reaches it first too).
    add_package(7, "Juniper", 0);
    m_server.add_fault(path_of("Juniper"), PackageServer::Fault::trickle(64 << 10, 100ms));
    // The first installer waits for the Windows side until the next package has been fetched.
    ASSERT_TRUE(m_gated_windows_side.start_in_background());
    start(m_softwares, FetchAhead::On, m_gated_windows_side);
    const fs::path quince = download_folder("Quince") / "Quince.zip";
    for (int i = 0; i < 1500 && !fs::exists(quince); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(quince));
    m_windows_side_work.release({});
    ASSERT_EQ(m_events.wait_for_end(), "done");

    // Every row moves only forward, and a row leaves "waiting" only once the one before it is
    // installed.
    const auto lists = m_events.lists();
    for (std::size_t i = 1; i < lists.size(); ++i) {
        for (std::size_t row = 0; row < 3; ++row) {
            SCOPED_TRACE(::testing::Message() << "update " << i << ", row " << row);
            EXPECT_LE(rank_of(lists[i - 1][row].tips), rank_of(lists[i][row].tips));
            if (row > 0 && lists[i][row].tips != "BACKEND.WAIT_INSTALL") {
                EXPECT_EQ(lists[i][row - 1].tips, "BACKEND.INSTALL_SUCCESS");
            }
        }
    }
    // Fetched ahead while the first application was at its installer: complete when its row's turn came.
    EXPECT_TRUE(m_log.contains("Fetch ahead: " + m_softwares[1].package));
    EXPECT_EQ(downloading_of(1), (std::vector<std::optional<std::uint32_t>>{100}));
    // Under way when its turn came: the row follows it from where it was to its end.
    EXPECT_TRUE(m_log.contains("Fetch ahead: " + m_softwares[2].package));
    auto juniper = downloading_of(2);
    ASSERT_GE(juniper.size(), 2u);
    EXPECT_LT(juniper.front().value_or(100), 100u);
    EXPECT_EQ(juniper.back(), 100u);
    EXPECT_TRUE(std::is_sorted(juniper.begin(), juniper.end()));

    // One download per package, none resumed or repeated.
    for (const auto& name : {"Taborin", "Quince", "Juniper"}) {
        SCOPED_TRACE(name);
        auto requests = m_server.requests(path_of(name));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("Range"), "");
        EXPECT_TRUE(fs::exists(download_folder(name) / "setup.exe.record"));
    }
}

TEST_F(SessionAheadTest, AFailedSessionStopsTheFetchingAndLeavesWhatItFetchedResumable)
{
    add_package(221, "Taborin", 200, 1);
    // Cut three times: the download ahead under way when the session fails ends with a part.
    add_package(61, "Quince", 0);
    m_server.add_fault(path_of("Quince"), PackageServer::Fault::stall_after(1 << 20, 2s));
    m_server.add_fault(path_of("Quince"), PackageServer::Fault::drop_after(1 << 20));
    m_server.add_fault(path_of("Quince"), PackageServer::Fault::drop_after(1 << 20));
    add_package(7, "Juniper", 0);
    start(m_softwares);

    // The outcome does not wait for the download ahead.
    ASSERT_EQ(m_events.wait_for_end(), "failed: 安装失败，code: 1");
    EXPECT_EQ(m_server.request_count(path_of("Quince")), 1);

    // Its three attempts end with the session's thread, and nothing after it is fetched.
    wait_for_sessions_to_let_go();
    EXPECT_TRUE(m_log.contains("Fetching ahead stops: " + m_softwares[1].package));
    EXPECT_EQ(m_server.request_count(path_of("Juniper")), 0);
    const fs::path part = download_folder("Quince") / "Quince.zip.temp";
    ASSERT_TRUE(fs::exists(part));
    EXPECT_EQ(fs::file_size(part), 3u << 20);
    EXPECT_FALSE(fs::exists(download_folder("Quince") / "Quince.zip"));

    // The next session goes on from that part.
    m_events.reset();
    start({m_softwares[1]});
    ASSERT_EQ(m_events.wait_for_end(), "done");
    auto requests = m_server.requests(path_of("Quince"));
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests.back().header("Range"), "bytes=" + std::to_string(3 << 20) + "-");
    EXPECT_EQ(m_server.request_count(path_of("Juniper")), 0);
}

TEST_F(SessionAheadTest, StrictOrderFetchesNothingAhead)
{
    add_package(221, "Taborin", 300);
    add_package(61, "Quince", 0);
    start(m_softwares, FetchAhead::Off);
    ASSERT_EQ(m_events.wait_for_end(), "done");
    EXPECT_FALSE(m_log.contains("Fetch ahead:"));
    EXPECT_EQ(m_server.request_count(path_of("Quince")), 1);
}

TEST(WindowsSidePreparationTest, OneWorkAtATimeAndEveryWaiterSharesItsOutcome)
{
    for (const Result<void>& outcome : {Result<void>{}, Result<void>{Error("Creating the prefix failed")}}) {
        SCOPED_TRACE(outcome ? "success" : "failure");
        GatedWork work;
        platform::windows_side::Preparation preparation([] { return true; }, [&work] { return work(); });
        std::vector<std::thread> callers;
        callers.reserve(4);
        std::mutex results_mutex;
        int started = 0;
        std::vector<std::pair<bool, Result<void>>> waits;  // (work had ended, outcome)
        for (int i = 0; i < 4; ++i) {
            callers.emplace_back([&] {
                bool began = preparation.start_in_background();
                auto waited = preparation.wait();
                bool ended = false;
                {
                    std::lock_guard lock(work.mutex);
                    ended = work.ended;
                }
                std::lock_guard lock(results_mutex);
                started += began ? 1 : 0;
                waits.emplace_back(ended, waited);
            });
        }
        std::this_thread::sleep_for(200ms);
        work.release(outcome);
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(started, 1);
        EXPECT_EQ(work.runs, 1);
        ASSERT_EQ(waits.size(), 4u);
        for (const auto& [ended, waited] : waits) {
            EXPECT_TRUE(ended);
            ASSERT_EQ(waited.has_value(), outcome.has_value());
            if (!outcome) {
                EXPECT_EQ(waited.error().message(), outcome.error().message());
            }
        }
    }
}

TEST_F(SessionAheadTest, ASessionStartedDuringThePreparationWaitsForIt)
{
    for (const Result<void>& outcome : {Result<void>{}, Result<void>{Error("Creating the prefix failed")}}) {
        SCOPED_TRACE(outcome ? "success" : "failure");
        m_softwares.clear();
        m_events.reset();
        const std::string name = outcome ? "Taborin" : "Quince";
        add_package(221, name, 0);
        GatedWork work;
        platform::windows_side::Preparation preparation([] { return true; }, [&work] { return work(); });
        ASSERT_TRUE(preparation.start_in_background());
        start(m_softwares, FetchAhead::On, preparation);

        // The package is ready, the installer waits for the Windows side.
        ASSERT_TRUE(m_events.wait_for_list([](const std::vector<InstallItem>& items) {
            return items[0].tips == "BACKEND.EXTRATING" && items[0].progress == 100u;
        }));
        // Time for a session that would not wait to show it.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(m_events.lists().back()[0].tips, "BACKEND.EXTRATING");
        EXPECT_FALSE(fs::exists(download_folder(name) / "setup.exe.record"));

        work.release(outcome);
        EXPECT_EQ(m_events.wait_for_end(), outcome ? "done" : "failed: " + outcome.error().message());
        EXPECT_EQ(fs::exists(download_folder(name) / "setup.exe.record"), outcome.has_value());
        EXPECT_EQ(work.runs, 1);
        // The preparation and its work end with this round.
        wait_for_sessions_to_let_go();
    }
}

}  // namespace
}  // namespace velk::service::task_service
