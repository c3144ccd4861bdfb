// The install session end to end through the command bodies: a temporary Wine prefix, a
// temporary work folder with fake installers (copies of tools/fake-installer), and the
// events as the page would receive them.
#include "service/software/software_service.h"

#include <algorithm>
#include <chrono>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "command/page_json.h"
#include "platform/system_info.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/wide_text.h"
#else
#include "platform/wine/registry_hive.h"
#endif
#include "recording_event_sink.h"
#include "registry_fixture.h"
#include "test_support.h"

namespace velk::service {
namespace {

namespace fs = std::filesystem;
using models::InstallItem;
using models::OnlineInstallSoftware;
using testing::LogCapture;
using testing::RecordingEventSink;
using testing::TestPrefix;
using utils::json::Json;
using Args = std::vector<std::string>;

// The fixture hands this prefix to the offline start and logo() puts it in front of the expected
// picture paths, so both sides of a comparison are built from the same text.
constexpr std::string_view kImagePrefix = "app-images://localhost/";
const std::string kTaskTarget = "velk_lumora_lib::service::task_service";
const std::string kSoftwareTarget = "velk_lumora_lib::service::software_service";
const Args kSilent = {"/S", "/VERYSILENT", "/NORESTART", "/NCRC", "/noJobDesk", "/DisableInstallQuenby"};

// Package steps that hand out prepared files instead of downloading and unpacking, and
// remember how the session called them.
class ScriptedPackageSteps final : public file_service::PackageSteps {
public:
    // One recorded step. What path and other hold depends on what; the defaulted equality lets a
    // test compare a whole list of calls at once.
    struct Call {
        std::string what;  // "download" or "extract"
        std::string path;  // package address, or archive path
        std::string other;  // install path, or destination folder
        std::int32_t id;
        bool operator==(const Call&) const = default;
    };

    // Both maps are read without the mutex, so a test fills them before it starts a session. The
    // keys have to match the text the session passes, character for character; an address that is
    // missing here turns into an error result.
    std::map<std::string, Result<std::string>> downloads;  // by package address
    std::map<std::string, std::string> installers;  // by archive path

    Result<std::string> download(const OnlineInstallSoftware& software, const std::string& install_path,
                                 file_service::ItemUpdates& updates) override
    {
        // Recorded before the lookup, so a call with an unexpected address still shows up in
        // calls().
        record({"download", software.package, install_path, software.id});
        auto found = downloads.find(software.package);
        if (found == downloads.end())
            return Error("unexpected download " + software.package);
        // Progress is reported only for a package that succeeds. A prepared error returns without
        // touching the item, which is why a failed download shows no update between PREPARING and
        // the error event.
        if (found->second.has_value()) {
            // Two fixed steps stand for a whole download: first a size that is not known, which
            // the page sees as a null progress, then 100.
            updates.mark_downloading(software.id, std::nullopt);
            updates.mark_downloading(software.id, 100);
        }
        return found->second;
    }

    Result<std::string> extract(const std::string& archive_path, const std::string& destination_folder, std::int32_t id,
                                file_service::ItemUpdates& updates) override
    {
        record({"extract", archive_path, destination_folder, id});
        auto found = installers.find(archive_path);
        if (found == installers.end())
            return Error("No exe file found in archive: " + archive_path);
        // Exactly two progress values are reported for each archive. Tests that pick updates by
        // index or list the expected steps count on 50 followed by 100.
        updates.mark_extracting(id, 50);
        updates.mark_extracting(id, 100);
        return found->second;
    }

    std::vector<Call> calls() const
    {
        // Returns a copy made under the lock, so the test can walk through it while the session
        // may still be adding calls.
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void record(Call call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    // Mutable because the const calls() has to lock it too. It covers only the list of calls, not
    // the two prepared maps.
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// The defaults describe an installer that ends at once with code 0. Designated initializers have
// to follow the order of the fields, as in {.delay_ms = 300, .registry_key = "..."}.
struct Installer {
    std::int32_t exit_code = 0;
    int delay_ms = 0;
    std::string registry_key;  // under HKEY_LOCAL_MACHINE; empty: writes nothing
};

// Payloads are compared as text, so the expected ones go through command::to_json as well; a
// different key order would already count as a mismatch.
std::string payload_of(const std::vector<InstallItem>& items)
{
    return command::to_json(items).dump();
}

// Without the optional arguments this is an item still waiting for its turn: not running, not ok,
// and with progress left at its default. Expected states in the tests start from it.
InstallItem item(std::int32_t id, std::string name, std::string logo, std::string tips = "BACKEND.WAIT_INSTALL",
                 bool running = false, bool is_ok = false)
{
    InstallItem made;
    made.id = id;
    made.name = std::move(name);
    made.logo = std::move(logo);
    made.tips = std::move(tips);
    made.running = running;
    made.is_ok = is_ok;
    return made;
}

// This and the next two helpers take the item by value and return the changed copy, so one base
// item can serve for each state in an expected list of events.
InstallItem preparing(InstallItem made)
{
    made.tips = "BACKEND.PREPARING", made.running = true;
    return made;
}
InstallItem installing(InstallItem made)
{
    made.tips = "BACKEND.INSTALLING", made.running = true;
    return made;
}
// The one helper that sets is_ok. It also clears running, which the two before it set.
InstallItem installed(InstallItem made)
{
    made.tips = "BACKEND.INSTALL_SUCCESS", made.running = false, made.is_ok = true;
    return made;
}

// The order of the members matters: the registry fixture and both folders are built from m_prefix,
// and m_events from m_sink. Members are destroyed in reverse, so the prefix outlives everything
// that was made from it.
class InstallSessionTest : public ::testing::Test {
protected:
    TestPrefix m_prefix;
    // The keys the installers write are the fixture's, so they go again with it.
    testing::RegistryFixture m_registry{m_prefix};
    LogCapture m_log;
    fs::path m_work = m_prefix.drive_c() / "media";
    fs::path m_apps = m_prefix.drive_c() / "Program Files" / "VELK";
    Guarded<models::InstallConfig> m_config{models::InstallConfig{}};
    Guarded<models::InstallContext> m_context{models::InstallContext{}};
    RecordingEventSink m_sink;
    command::PageSessionEvents m_events{m_sink};
    ScriptedPackageSteps m_steps;

    void SetUp() override
    {
        fs::create_directories(m_work);
        // The offline session looks for packages relative to the folder of the running executable.
        // Pretending that it is Setup.exe in m_work makes the fake installers there the packages;
        // the fixture does not create Setup.exe itself.
        platform::system_info::set_executable_path_override(windows(m_work / "Setup.exe"));
        m_context.lock()->install_path = windows(m_apps);
    }

    void TearDown() override
    {
        // A session thread that is still finishing its last step holds the context lock;
        // taking it here lets the thread go before the test's objects do.
        m_context.lock();
        // The override is not part of the fixture object, so without this reset it would carry
        // over into tests that run later in the same process.
        platform::system_info::set_executable_path_override(std::nullopt);
    }

    std::string windows(const fs::path& host) const { return m_prefix.windows(host); }
    std::string apps() const { return windows(m_apps); }
    // The relative part is used as it stands, so callers write it with backslashes, such as
    // "logos\\Taborin.png".
    std::string logo(const std::string& relative) const
    {
        return std::string(kImagePrefix) + windows(m_work) + "\\" + relative;
    }

    // A copy of the fake installer at host, configured beside it.
    void add_installer(const fs::path& host, const Installer& installer)
    {
        fs::create_directories(host.parent_path());
        // Every fake installer is the same program under another name. How a copy behaves comes
        // from the file beside it, named after the whole file name plus ".json"; what it was
        // called with is read back from the one ending in ".record".
        fs::copy_file(VELK_FAKE_INSTALLER, host, fs::copy_options::overwrite_existing);
        Json config = {{"exit_code", installer.exit_code}, {"delay_ms", installer.delay_ms}};
        if (!installer.registry_key.empty()) {
            EXPECT_TRUE(m_registry.create_key(testing::RegistryHive::LocalMachine, installer.registry_key));
            // "{DIR}" is a placeholder: after a run, registry_path() reads the install folder in
            // its place. That shows the target folder really reached the installer and not just
            // the log.
            config["registry"] = {{"root", "HKEY_LOCAL_MACHINE"},
                                  {"key", installer.registry_key},
                                  {"values", {{"Path", "{DIR}"}, {"App", "app.exe"}, {"Version", "1.0"}}}};
        }
        testing::write_file(host.string() + ".json", config.dump());
    }

    // Adds an install.json entry whose package is a fake installer in the work folder.
    void add_software(std::int32_t id, const std::string& name, const std::string& package,
                      const Installer& installer = {})
    {
        // The package keeps its Windows separators in the configuration, while the file has to be
        // placed through a host path: "packages\\QuenbySetup.exe" becomes
        // "packages/QuenbySetup.exe" below m_work.
        std::string host_relative = package;
        std::replace(host_relative.begin(), host_relative.end(), '\\', '/');
        add_installer(m_work / host_relative, installer);
        models::Software software;
        software.id = id;
        software.name = name;
        software.package = package;
        software.logo = "logos\\" + name + ".png";
        // The order of the add_software() calls becomes the order of the configuration, and that
        // is the order in which an offline session installs, whatever order the ids are given in.
        m_config.lock()->softwares.push_back(software);
    }

    // The argument lists each run of the installer at host received, in order.
    std::vector<Args> runs_of(const fs::path& host) const
    {
        // The record holds one JSON object per line and per run, so the size of the result is also
        // the number of times the installer was started.
        std::vector<Args> runs;
        std::string text = testing::read_file(host.string() + ".record");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            Args args = Json::parse(text.substr(start, end - start)).at("args").get<Args>();
#ifdef _WIN32
            // "/D=" comes last and unquoted: the installer takes the rest of its command line
            // as the folder, where the C runtime that split it saw several arguments.
            auto folder =
                std::find_if(args.begin(), args.end(), [](const std::string& arg) { return arg.starts_with("/D="); });
            // With a folder such as C:\Program Files\VELK the runtime delivers "/D=C:\Program" and
            // "Files\VELK". Joining everything after "/D=" with single spaces restores the one
            // argument the tests expect on each platform.
            if (folder != args.end()) {
                for (auto rest = folder + 1; rest != args.end(); ++rest)
                    *folder += " " + *rest;
                // The pieces may go only after they were joined. Nothing else is lost, because
                // "/D=" is the last switch.
                args.erase(folder + 1, args.end());
            }
#endif
            runs.push_back(std::move(args));
            start = end + 1;
        }
        return runs;
    }

    // The result tells only whether the command accepted the start. What happens to the installers
    // afterwards runs on the session's thread and arrives as events, so tests wait on m_sink
    // before they look at an outcome.
    Result<void> start(const std::vector<std::int32_t>& ids, const std::string& language = "en")
    {
        return software_service::start_install(m_config, m_context, m_events, ids, language, kImagePrefix, m_steps);
    }

    // Needs neither the configuration nor the image prefix, because each entry of the list brings
    // its own package address and logo. The language is fixed, so online runs show up with
    // "/LANG=en".
    Result<void> start_online(const std::vector<OnlineInstallSoftware>& softwares)
    {
        return software_service::start_install_online(m_context, m_events, softwares, "en", m_steps);
    }

    std::string registry_path(const std::string& key) const
    {
#ifdef _WIN32
        wchar_t value[1024];
        // RegGetValueW counts in bytes, not characters, so this is the size of the whole array. On
        // success the text it stores ends with a null, which the conversion below relies on.
        DWORD size = sizeof(value);
        // The flag asks for the 64-bit view of the registry. Without it a 32-bit test program
        // would be redirected and look for the key in another place.
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, platform::win32::to_wide(key).c_str(), L"Path",
                           RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size) != ERROR_SUCCESS)
            return "<none>";
        return platform::win32::to_utf8(value);
#else
        // A Wine prefix keeps HKEY_LOCAL_MACHINE in system.reg, so the value is read straight from
        // that file. The key is widened character by character, which is right for plain ASCII
        // names such as the ones used here.
        std::string hive = testing::read_file(m_prefix.root() / "system.reg");
        auto contents = platform::registry_hive::find_key(
            hive, platform::registry_hive::split_path(std::u16string(key.begin(), key.end())));
        for (const auto& value : contents.values) {
            if (value.name == u"Path") {
                std::string text;
                // The data is UTF-16 with the low byte first, and only that low byte of each pair
                // is taken: 43 00 3A 00 gives "C:". The closing null is dropped. This fits ASCII
                // paths and nothing beyond them.
                for (size_t i = 0; i + 1 < value.data.size(); i += 2)
                    if (value.data[i] != 0)
                        text += static_cast<char>(value.data[i]);
                return text;
            }
        }
        return "<none>";
#endif
    }

    models::InstallSession session()
    {
        return software_service::get_install_session(m_context);
    }

    // Counts lines equal to the whole text, level and target included, so tests can tell one entry
    // from several. A line that merely contains the text does not count.
    size_t count_log(const std::string& line) const
    {
        auto lines = m_log.lines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

TEST_F(InstallSessionTest, PlainInstallersRunInInstallJsonOrderWithTheExactEvents)
{
    // The delay keeps the first installer busy for 300 ms, so the checks in the middle of the
    // session find it still running after the second update.
    add_software(221, "Taborin", "Taborin Setup.exe", {.delay_ms = 300, .registry_key = "Software\\VELK\\Taborin2025"});
    add_software(191, "Quenby", "packages\\QuenbySetup.exe", {.registry_key = "Software\\VELK\\QUENBY"});
    add_software(61, "Quince", "Quince.exe");

    // Before any start, the session reads as a default one, and this is compared as a whole rather
    // than by state alone.
    EXPECT_EQ(session(), models::InstallSession{});
    EXPECT_FALSE(software_service::session_running(m_context));

    // The selection is out of order, names an id that is not configured and repeats one. The
    // session still has two items, 221 and then 191, each once, in the order of the configuration.
    const std::vector<std::int32_t> ids = {191, 999, 221, 191};
    ASSERT_TRUE(start(ids, "zh").has_value());

    // The command returns with the session set up and the thread started.
    const InstallItem lab = item(221, "Taborin", logo("logos\\Taborin.png"));
    const InstallItem clinic = item(191, "Quenby", logo("logos\\Quenby.png"));
    {
        auto context = m_context.lock();
        EXPECT_TRUE(context->installing);
        // The context keeps the ids exactly as they were passed, with the unknown and the repeated
        // one; only the items are filtered and ordered.
        EXPECT_EQ(context->session_ids, ids);
    }

    // While the first installer runs, the items are those of the last update.
    ASSERT_TRUE(m_sink.wait_for("install_item_update", 2));
    // Index 1 is the INSTALLING update of the first item. No further update can come until that
    // installer ends, so the stored items and the last payload have to agree here.
    EXPECT_EQ(payload_of(software_service::get_install_items(m_context)), m_sink.payloads("install_item_update")[1]);
    EXPECT_EQ(session().state, models::SessionState::Running);
    EXPECT_EQ(payload_of(session().items), m_sink.payloads("install_item_update")[1]);
    EXPECT_TRUE(software_service::session_running(m_context));

    ASSERT_TRUE(m_sink.wait_for("install_all_done"));
    // Three updates for each item, each carrying the whole list, and then one closing event whose
    // payload is null. The second item does not move before the first has finished.
    const std::vector<RecordingEventSink::Event> expected = {
        {"install_item_update", payload_of({preparing(lab), clinic})},
        {"install_item_update", payload_of({installing(lab), clinic})},
        {"install_item_update", payload_of({installed(lab), clinic})},
        {"install_item_update", payload_of({installed(lab), preparing(clinic)})},
        {"install_item_update", payload_of({installed(lab), installing(clinic)})},
        {"install_item_update", payload_of({installed(lab), installed(clinic)})},
        {"install_all_done", "null"},
    };
    EXPECT_EQ(m_sink.events(), expected);
    {
        // Success clears the working state completely, which is what allows another start. The
        // finished items live on only in the outcome that session() returns.
        auto context = m_context.lock();
        EXPECT_FALSE(context->installing);
        EXPECT_TRUE(context->session_ids.empty());
        EXPECT_TRUE(context->items.empty());
        EXPECT_TRUE(context->running_installer_ids.empty());
    }
    EXPECT_TRUE(software_service::get_install_items(m_context).empty());
    // The outcome stays readable for a page that opens only now.
    EXPECT_EQ(session(), (models::InstallSession{models::SessionState::Done, {installed(lab), installed(clinic)}, {}}));
    EXPECT_FALSE(software_service::session_running(m_context));

    // Each installer ran once with the switches of its id; the unselected one never ran.
    EXPECT_EQ(runs_of(m_work / "Taborin Setup.exe"),
              (std::vector<Args>{{"/LANG=zh", "/S", "/VERYSILENT", "/NORESTART", "/NCRC", "/noJobDesk",
                                  "/DisableInstallQuenby", "/DIR=" + apps(), "/D=" + apps()}}));
    // Item 191 gets one switch more, "/PackageName=Quenby", and a subfolder of its own below the
    // install path, while item 221 installs into the path itself. "/D=" stays last in both lists.
    EXPECT_EQ(runs_of(m_work / "packages" / "QuenbySetup.exe"),
              (std::vector<Args>{{"/LANG=zh", "/S", "/VERYSILENT", "/NORESTART", "/NCRC", "/noJobDesk",
                                  "/DisableInstallQuenby", "/PackageName=Quenby", "/DIR=" + apps() + "\\Quenby",
                                  "/D=" + apps() + "\\Quenby"}}));
    EXPECT_FALSE(fs::exists(m_work / "Quince.exe.record"));
    EXPECT_TRUE(fs::is_directory(m_apps));

    // The installers left their keys in the prefix's registry.
    EXPECT_EQ(registry_path("Software\\VELK\\Taborin2025"), apps());
    EXPECT_EQ(registry_path("Software\\VELK\\QUENBY"), apps() + "\\Quenby");

    const std::string installer = windows(m_work / "Taborin Setup.exe");
    // The log joins the installer and its arguments with single spaces and adds no quotes,
    // although both the installer's name and the folder contain a space.
    EXPECT_TRUE(m_log.has("INFO " + kTaskTarget + " - run: " + installer +
                          " /LANG=zh /S /VERYSILENT /NORESTART /NCRC " +
                          "/noJobDesk /DisableInstallQuenby /DIR=" + apps() + " /D=" + apps()));
    EXPECT_EQ(count_log("INFO " + kTaskTarget + " - Install return code: ExitStatus(ExitStatus(0))"), 2u);
    EXPECT_EQ(count_log("INFO " + kTaskTarget + " - Install all done."), 1u);
}

TEST_F(InstallSessionTest, AFailingThirdInstallerEndsTheSessionAndKeepsItBusy)
{
    add_software(221, "Taborin", "a.exe");
    add_software(191, "Quenby", "b.exe");
    // Linux keeps only the low 8 bits of an exit code: 3010 reaches the parent as 194 there.
    add_software(3, "Spruce", "c.exe", {.exit_code = 3010});
#ifdef _WIN32
    const std::string failure = "安装失败，code: 3010";
#else
    // 3010 is 11 times 256 plus 194, so 194 is what remains of it in 8 bits.
    const std::string failure = "安装失败，code: 194";
#endif
    add_software(61, "Quince", "d.exe");

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(start({221, 191, 3, 61}).has_value());
    ASSERT_TRUE(m_sink.wait_for("install_error"));
    const auto failed_after = std::chrono::steady_clock::now() - started;

    // The failed item stays at INSTALLING with running still set; no update marks it as failed.
    // The page learns of the failure from the install_error event and from the session's error
    // text.
    const std::vector<InstallItem> expected_items = {
        installed(item(221, "Taborin", logo("logos\\Taborin.png"))),
        installed(item(191, "Quenby", logo("logos\\Quenby.png"))),
        installing(item(3, "Spruce", logo("logos\\Spruce.png"))),
        item(61, "Quince", logo("logos\\Quince.png")),
    };
    auto events = m_sink.events();
    ASSERT_EQ(events.size(), 9u);  // 3 updates for each of two, 2 for the third, the error
    EXPECT_EQ(events[7], (RecordingEventSink::Event{"install_item_update", payload_of(expected_items)}));
    EXPECT_EQ(events[8], (RecordingEventSink::Event{"install_error", "\"" + failure + "\""}));
    EXPECT_TRUE(m_log.has("ERROR " + kTaskTarget + " - Install error: " + failure));
    EXPECT_GE(failed_after, std::chrono::seconds(1));  // the offline session pauses before it reports
    EXPECT_FALSE(fs::exists(m_work / "d.exe.record"));

    {
        auto context = m_context.lock();
        // After a failure installing stays true, and that alone turns later starts away.
        // session_running() answers a different question and is already false, so the two must not
        // be used for one another.
        EXPECT_TRUE(context->installing);
        EXPECT_EQ(context->session_ids, (std::vector<std::int32_t>{221, 191, 3, 61}));
        EXPECT_TRUE(context->running_installer_ids.empty());
    }
    EXPECT_EQ(payload_of(software_service::get_install_items(m_context)), payload_of(expected_items));
    const models::InstallSession failed{models::SessionState::Failed, expected_items, failure};
    EXPECT_EQ(session(), failed);
    EXPECT_FALSE(software_service::session_running(m_context));

    // Every later start only logs.
    EXPECT_TRUE(start({61}).has_value());
    EXPECT_TRUE(start_online({{61, "", "Quince", "1.0", "https://cdn/d.exe"}}).has_value());
    // Both refused starts, the offline and the online one, return success and leave one warning
    // each. A caller cannot tell from the result that nothing was started.
    EXPECT_EQ(count_log("WARN " + kSoftwareTarget + " - Already installing."), 2u);
    // Compared with the copy taken right after the failure, so a refused start may not send a
    // single event more.
    EXPECT_EQ(m_sink.events(), events);
    EXPECT_EQ(payload_of(software_service::get_install_items(m_context)), payload_of(expected_items));
    EXPECT_TRUE(m_steps.calls().empty());
    EXPECT_FALSE(fs::exists(m_work / "d.exe.record"));
    EXPECT_EQ(session(), failed);
}

TEST_F(InstallSessionTest, TheNextSessionReplacesTheOutcomeOfTheLastOne)
{
    add_software(221, "Taborin", "a.exe");
    // Without the delay the second session might finish before session() is read below, and the
    // Running state would be missed.
    add_software(61, "Quince", "b.exe", {.delay_ms = 300});
    ASSERT_TRUE(start({221}).has_value());
    ASSERT_TRUE(m_sink.wait_for("install_all_done"));
    ASSERT_EQ(session().state, models::SessionState::Done);

    ASSERT_TRUE(start({61}).has_value());
    const InstallItem quince = item(61, "Quince", logo("logos\\Quince.png"));
    // From the start on, only the new session shows; nothing of the first one is left.
    const auto running = session();
    EXPECT_EQ(running.state, models::SessionState::Running);
    EXPECT_EQ(running.items.size(), 1u);
    EXPECT_EQ(running.items[0].id, 61);
    EXPECT_EQ(running.error, std::nullopt);
    EXPECT_TRUE(software_service::session_running(m_context));

    // The sink keeps the events of both sessions, so waiting for one would return at once with the
    // first session's event; the second session's is number 2.
    ASSERT_TRUE(m_sink.wait_for("install_all_done", 2));
    EXPECT_EQ(session(), (models::InstallSession{models::SessionState::Done, {installed(quince)}, {}}));
}

TEST_F(InstallSessionTest, OverlappingStartsStartExactlyOneSession)
{
    // The first session has to last until the other starters have made their attempt. A start that
    // came after its end would be a valid second session and spoil the counts below.
    add_software(221, "Taborin", "a.exe", {.delay_ms = 200});
    constexpr int kStarts = 8;
    // Each thread waits here until all eight have arrived, so the starts hit the context as close
    // together as possible.
    std::latch ready(kStarts);
    std::vector<std::thread> starters;
    starters.reserve(kStarts);
    // One byte per starter: the bits of a std::vector<bool> share words, so concurrent writes
    // to two of them race.
    std::vector<char> succeeded(kStarts, 0);
    for (int i = 0; i < kStarts; ++i) {
        starters.emplace_back([&, i] {
            ready.arrive_and_wait();
            succeeded[static_cast<std::size_t>(i)] = start({221}).has_value() ? 1 : 0;
        });
    }
    for (auto& starter : starters)
        starter.join();
    ASSERT_TRUE(m_sink.wait_for("install_all_done"));

    // All eight report success, because a start that finds a session running logs a warning and
    // returns normally. Which of them won shows only in the numbers: 7 warnings, 1 run, 3 updates
    // and 1 closing event.
    EXPECT_EQ(std::count(succeeded.begin(), succeeded.end(), 1), kStarts);
    EXPECT_EQ(count_log("WARN " + kSoftwareTarget + " - Already installing."), size_t(kStarts - 1));
    EXPECT_EQ(runs_of(m_work / "a.exe").size(), 1u);
    EXPECT_EQ(m_sink.payloads("install_item_update").size(), 3u);
    EXPECT_EQ(m_sink.payloads("install_all_done").size(), 1u);
}

TEST_F(InstallSessionTest, AnEmptySelectionIsDoneAtOnce)
{
    add_software(221, "Taborin", "a.exe");
    // Neither id is configured, so the session has no items. It still goes through the normal path
    // and ends with install_all_done, without any item update before it.
    ASSERT_TRUE(start({5, 6}).has_value());
    ASSERT_TRUE(m_sink.wait_for("install_all_done"));

    EXPECT_EQ(m_sink.events(), (std::vector<RecordingEventSink::Event>{{"install_all_done", "null"}}));
    EXPECT_FALSE(m_context.lock()->installing);
    EXPECT_TRUE(m_log.has("INFO " + kTaskTarget + " - Install all done."));
    EXPECT_FALSE(fs::exists(m_work / "a.exe.record"));
}

TEST_F(InstallSessionTest, RejectedStartsLeaveTheContextAsItWas)
{
    add_software(221, "Taborin", "a.exe");
    // An item left from before makes a wrongly early reset visible: if a start replaced the items
    // before its checks were over, this one would be gone.
    const InstallItem earlier = installed(item(7, "Earlier", "x"));
    m_context.lock()->items = {earlier};
    // No folder can be created below a plain file, so an install path through it fails at creation
    // although its text is well formed.
    testing::write_file(m_prefix.drive_c() / "occupied", "a file, not a folder");

    // An empty online_error means that the online start is not tried for this case. The offline
    // start is tried for each one.
    struct Rejection {
        std::string name;
        std::optional<std::string> install_path;
        std::string executable;
        std::string offline_error;
        std::string online_error;
    };
    // The NUL case gives its length because a string built from the literal alone would stop at
    // the NUL: seven characters for C:\VELK, the NUL itself, and three for " /S" make 11.
    const std::vector<Rejection> cases = {
        {"no install path", std::nullopt, windows(m_work / "Setup.exe"), "Path invalid", "安装路径不可用"},
        {"path is a file", windows(m_prefix.drive_c() / "occupied" / "Apps"), windows(m_work / "Setup.exe"),
         "Path invalid", "安装路径不可用"},
        {"no work folder", apps(), "C:\\", "Work path not found", ""},  // online: no such check
        // Drives the prefix does not map cannot be created like any other folder.
        {"unmapped drive", "D:\\Apps", windows(m_work / "Setup.exe"), "Path invalid", "安装路径不可用"},
        {"mistyped drive", "q:\\VELK", windows(m_work / "Setup.exe"), "Path invalid", "安装路径不可用"},
        // Text that would change the installers' command lines, or that Windows cannot name.
        {"a quote", "C:\\VELK\" /S /LOG=C:\\pwn.txt \"x", windows(m_work / "Setup.exe"), "Path invalid",
         "安装路径不可用"},
        {"a NUL", std::string("C:\\VELK\0 /S", 11), windows(m_work / "Setup.exe"), "Path invalid", "安装路径不可用"},
        {"a forbidden character", "C:\\VELK|Apps", windows(m_work / "Setup.exe"), "Path invalid", "安装路径不可用"},
    };
    for (const auto& rejection : cases) {
        SCOPED_TRACE(rejection.name);
        // The lock lasts only for this statement. It has to be free again before start() is
        // called, which takes it on the same thread.
        m_context.lock()->install_path = rejection.install_path;
        platform::system_info::set_executable_path_override(rejection.executable);

        auto offline = start({221});
        ASSERT_TRUE(offline.is_error());
        EXPECT_EQ(offline.error().message(), rejection.offline_error);
        // The online start needs no work folder.
        if (!rejection.online_error.empty()) {
            auto online = start_online({{221, "", "Taborin", "1.0", "https://cdn/a.exe"}});
            ASSERT_TRUE(online.is_error());
            EXPECT_EQ(online.error().message(), rejection.online_error);
        }

        // Held to the end of the loop body, so the three checks see one state. Nothing in this
        // iteration may call start() after it.
        auto context = m_context.lock();
        EXPECT_FALSE(context->installing);
        EXPECT_EQ(context->items, std::vector<InstallItem>{earlier});
        EXPECT_TRUE(context->session_ids.empty());
    }
    EXPECT_TRUE(m_sink.events().empty());
    EXPECT_FALSE(fs::exists(m_work / "a.exe.record"));
    // The dosdevices folder is where a Wine prefix maps its drive letters. A rejected path must
    // not leave a new drive behind.
    EXPECT_FALSE(fs::exists(m_prefix.root() / "dosdevices" / "d:"));
    EXPECT_FALSE(fs::exists(m_prefix.root() / "dosdevices" / "q:"));

    // A rejected start gives the session back: the next one runs.
    m_context.lock()->install_path = apps();
    // The last case left its own executable in place, so it is set back along with the install
    // path before the start that has to work.
    platform::system_info::set_executable_path_override(windows(m_work / "Setup.exe"));
    ASSERT_TRUE(start({221}).has_value());
    ASSERT_TRUE(m_sink.wait_for("install_all_done"));
}

TEST_F(InstallSessionTest, AnInstallPathSetWhileTheStartRunsWaitsForTheNextSession)
{
    add_software(221, "Taborin", "a.exe");
    const fs::path elsewhere = m_prefix.drive_c() / "Elsewhere";

    // Holding the configuration stops the start after it has claimed the session and checked
    // the install path, before it hands the session to its thread; the new path lands there.
    std::optional<Result<void>> started;
    std::thread starting;
    {
        // The lock on the configuration is held until the end of this block. The start claims the
        // session and then blocks here, which gives the test a fixed point between the check of
        // the path and the launch.
        auto held = m_config.lock();
        starting = std::thread([&] { started = start({221}); });
        // Waits for the claim to become visible. Writing the new path any earlier could let the
        // start pick it up, and the test would then show nothing.
        while (!m_context.lock()->installing)
            std::this_thread::yield();
        m_context.lock()->install_path = windows(elsewhere);
    }
    // The result is written by the other thread, so it may be read only after the join.
    starting.join();
    ASSERT_TRUE(started && started->has_value());
    ASSERT_TRUE(m_sink.wait_for("install_all_done"));

    // The installer got the path that was set when the start was accepted. The later one is
    // neither passed on nor created as a folder.
    EXPECT_EQ(runs_of(m_work / "a.exe"),
              (std::vector<Args>{{"/LANG=en", "/S", "/VERYSILENT", "/NORESTART", "/NCRC", "/noJobDesk",
                                  "/DisableInstallQuenby", "/DIR=" + apps(), "/D=" + apps()}}));
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(InstallSessionTest, PackagesAndTheInstallFolderAreFoundWhateverTheirCaseOnDisk)
{
    add_software(221, "Lab", "packages\\lab.exe");
    // add_software() has already placed the file in lower case, so from here on the configuration
    // asks for a spelling that differs from the one on disk.
    m_config.lock()->softwares.back().package = "Packages\\Lab.EXE";
    // Drive C now holds two entries, media and Program Files. On a file system that tells case
    // apart, a second folder in capitals would make three, and the count at the end would notice.
    fs::create_directories(m_apps);
    std::string other_case = apps();
    std::transform(other_case.begin(), other_case.end(), other_case.begin(), ::toupper);
    m_context.lock()->install_path = other_case;

    ASSERT_TRUE(start({221}).has_value());
    ASSERT_TRUE(m_sink.wait_for("install_all_done"));
    EXPECT_EQ(m_sink.events().back().name, "install_all_done");
    EXPECT_EQ(runs_of(m_work / "packages" / "lab.exe").size(), 1u);
    // The existing folder was used, not a second one in other case.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_prefix.drive_c()), fs::directory_iterator()), 2);
}

TEST_F(InstallSessionTest, OfflineArchivesAreExtractedNextToThemselves)
{
    // Built by hand because add_software() would put a fake installer where the archive is named.
    // No file lies at the archive's path; the scripted step answers for it.
    models::Software archive;
    archive.id = 221;
    archive.name = "Taborin";
    archive.package = "packages\\Taborin.ZIP";
    models::Software named_like_archive;
    named_like_archive.id = 61;
    named_like_archive.name = "Quince";
    // Only the end of the name decides. "Taborin.ZIP" counts as an archive despite its capitals,
    // while "Quince.zip.exe" is run as it is.
    named_like_archive.package = "packages\\Quince.zip.exe";
    m_config.lock()->softwares = {archive, named_like_archive};
    add_installer(m_work / "packages" / "Quince.zip.exe", {});
    fs::path extracted = m_work / "packages" / "Taborin" / "setup.exe";
    add_installer(extracted, {});
    const std::string archive_path = windows(m_work) + "\\packages\\Taborin.ZIP";
    // The key has to be the very path the session will form: the work folder, a backslash and the
    // package as configured, with its capitals kept.
    m_steps.installers[archive_path] = windows(extracted);

    ASSERT_TRUE(start({221, 61}).has_value());
    ASSERT_TRUE(m_sink.wait_for("install_all_done"));

    // A single call in total: the offline session downloads nothing and does not try to extract
    // the second package. The destination is the archive's path without its extension.
    EXPECT_EQ(m_steps.calls(), (std::vector<ScriptedPackageSteps::Call>{
                                   {"extract", archive_path, windows(m_work) + "\\packages\\Taborin", 221}}));
    EXPECT_TRUE(m_log.has("INFO " + kTaskTarget + " - Unzip: " + archive_path + " -> " + windows(m_work) +
                          "\\packages\\Taborin"));
    EXPECT_EQ(runs_of(extracted).size(), 1u);
    EXPECT_EQ(runs_of(m_work / "packages" / "Quince.zip.exe").size(), 1u);

    // The extraction's progress shows on the item before it is installed.
    auto updates = m_sink.payloads("install_item_update");
    // The first four updates belong to the archive: PREPARING, extracting at 50, extracting at
    // 100, then INSTALLING, where the progress is null again so the page does not keep showing the
    // 100.
    ASSERT_GE(updates.size(), 4u);
    EXPECT_EQ(Json::parse(updates[1])[0]["tips"], "BACKEND.EXTRATING");
    EXPECT_EQ(Json::parse(updates[1])[0]["progress"], 50);
    EXPECT_EQ(Json::parse(updates[3])[0]["tips"], "BACKEND.INSTALLING");
    EXPECT_TRUE(Json::parse(updates[3])[0]["progress"].is_null());
}

TEST_F(InstallSessionTest, OnlineItemsFollowTheListAndUpdatesReachTheFirstOfEqualIds)
{
    const fs::path downloads = m_prefix.drive_c() / "Download" / "VELKLumora";
    const fs::path lab_folder = downloads / "Taborin_1.0";
    const fs::path copy_folder = downloads / "Taborin Copy_2.0";
    const fs::path clinic = downloads / "Quenby_3.0" / "Quenby.zip.exe";
    add_installer(lab_folder / "setup.exe", {});
    add_installer(copy_folder / "setup.exe", {});
    add_installer(clinic, {});

    // The first two entries share id 221 on purpose. Their names, versions and packages differ, so
    // both are fetched and installed although updates are matched by id alone.
    const std::vector<OnlineInstallSoftware> softwares = {
        {221, "https://cdn/lab.png", "Taborin", "1.0", "https://cdn/Taborin.zip"},
        {221, "https://cdn/copy.png", "Taborin Copy", "2.0", "https://cdn/Copy.RAR"},
        {191, "https://cdn/clinic.png", "Quenby", "3.0", "https://cdn/Quenby.zip.exe"},
    };
    // The steps only return these paths and create nothing, so the installers behind them had to
    // be put in place above.
    m_steps.downloads = {
        {"https://cdn/Taborin.zip", windows(lab_folder / "Taborin.zip")},
        {"https://cdn/Copy.RAR", windows(copy_folder / "Copy.RAR")},
        {"https://cdn/Quenby.zip.exe", windows(clinic)},
    };
    m_steps.installers = {
        {windows(lab_folder / "Taborin.zip"), windows(lab_folder / "setup.exe")},
        {windows(copy_folder / "Copy.RAR"), windows(copy_folder / "setup.exe")},
    };

    ASSERT_TRUE(start_online(softwares).has_value());
    // Repeated ids are kept here, one per entry of the list.
    EXPECT_EQ(m_context.lock()->session_ids, (std::vector<std::int32_t>{221, 221, 191}));
    ASSERT_TRUE(m_sink.wait_for("install_all_done"));

    // The next packages may be fetched while an earlier one extracts: the downloads and the
    // extractions each keep the list's order.
    std::vector<ScriptedPackageSteps::Call> download_calls, extract_calls;
    // Calls are split by kind because their mix depends on timing: a download for the second
    // package may be recorded before or after the first package's extraction.
    for (const auto& call : m_steps.calls())
        (call.what == "download" ? download_calls : extract_calls).push_back(call);
    EXPECT_EQ(download_calls, (std::vector<ScriptedPackageSteps::Call>{
                                  {"download", "https://cdn/Taborin.zip", apps(), 221},
                                  {"download", "https://cdn/Copy.RAR", apps(), 221},
                                  {"download", "https://cdn/Quenby.zip.exe", apps(), 191},
                              }));
    // Online archives are unpacked into the folder they lie in, unlike offline ones, which get a
    // new folder named after the archive. The third package ends in .exe and is not extracted.
    EXPECT_EQ(extract_calls, (std::vector<ScriptedPackageSteps::Call>{
                                 {"extract", windows(lab_folder / "Taborin.zip"), windows(lab_folder), 221},
                                 {"extract", windows(copy_folder / "Copy.RAR"), windows(copy_folder), 221},
                             }));
    EXPECT_EQ(runs_of(lab_folder / "setup.exe").size(), 1u);
    EXPECT_EQ(runs_of(copy_folder / "setup.exe").size(), 1u);
    EXPECT_EQ(runs_of(clinic), (std::vector<Args>{{"/LANG=en", "/S", "/VERYSILENT", "/NORESTART", "/NCRC", "/noJobDesk",
                                                   "/DisableInstallQuenby", "/PackageName=Quenby",
                                                   "/DIR=" + apps() + "\\Quenby", "/D=" + apps() + "\\Quenby"}}));

    // Every update of id 221 lands on the first item; the second one keeps waiting.
    const InstallItem waiting_copy = item(221, "Taborin Copy", "https://cdn/copy.png");
    std::vector<std::pair<std::string, Json>> first_item_steps;
    for (const auto& payload : m_sink.payloads("install_item_update")) {
        // The keys stay in the order of the payload, so the item written out again can be compared
        // with the expected text.
        auto items = utils::json::OrderedJson::parse(payload);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[1].dump(), command::to_json(waiting_copy).dump());
        std::pair<std::string, Json> step(items[0]["tips"], items[0]["progress"]);
        // Every broadcast carries all three rows, so the first one is repeated whenever another
        // item changes, for instance during the steps of item 191. Keeping only changes leaves the
        // path of the first row alone.
        if (first_item_steps.empty() || first_item_steps.back() != step)
            first_item_steps.push_back(std::move(step));
    }
    // The second package was most likely fetched ahead: its row then shows where that download
    // ended, without the "size unknown" step it passed on the way.
    const std::pair<std::string, Json> unknown_size = {"BACKEND.DOWNLOADING", nullptr};
    // The full path has 14 steps, seven for each package. Index 7 is PREPARING for the second
    // package, so the step that a fetch ahead skipped belongs at index 8. Putting it back lets
    // both timings be checked against one list.
    if (first_item_steps.size() == 13)
        first_item_steps.insert(first_item_steps.begin() + 8, unknown_size);
    const std::vector<std::pair<std::string, Json>> expected_steps = {
        {"BACKEND.PREPARING", nullptr},
        {"BACKEND.DOWNLOADING", nullptr},
        {"BACKEND.DOWNLOADING", 100},
        {"BACKEND.EXTRATING", 50},
        {"BACKEND.EXTRATING", 100},
        {"BACKEND.INSTALLING", nullptr},
        {"BACKEND.INSTALL_SUCCESS", nullptr},
        {"BACKEND.PREPARING", nullptr},
        {"BACKEND.DOWNLOADING", nullptr},
        {"BACKEND.DOWNLOADING", 100},
        {"BACKEND.EXTRATING", 50},
        {"BACKEND.EXTRATING", 100},
        {"BACKEND.INSTALLING", nullptr},
        {"BACKEND.INSTALL_SUCCESS", nullptr},
    };
    EXPECT_EQ(first_item_steps, expected_steps);
    // The first row ends as installed and the copy still waits, even though its installer ran
    // once. The order of the rows is that of the list given to the start.
    auto last = m_sink.payloads("install_item_update").back();
    EXPECT_EQ(last, payload_of({installed(item(221, "Taborin", "https://cdn/lab.png")), waiting_copy,
                                installed(item(191, "Quenby", "https://cdn/clinic.png"))}));
}

TEST_F(InstallSessionTest, AFailedDownloadEndsTheOnlineSessionWithoutAPause)
{
    // Only the first address is prepared. If the session went on or reported a failure of the
    // second package first, its error would read "unexpected download" and the comparison below
    // would fail.
    m_steps.downloads = {{"https://cdn/a.zip", Error("BACKEND.NETWORK_ERROR")}};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_online(
                    {{221, "", "Taborin", "1.0", "https://cdn/a.zip"}, {191, "", "Quenby", "1.0", "https://cdn/b.zip"}})
                    .has_value());
    ASSERT_TRUE(m_sink.wait_for("install_error"));
    // The offline session waits at least a second before it reports a failure. The limit of 900 ms
    // lies below that, so the same pause in the online session would be noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));

    EXPECT_EQ(m_sink.events(),
              (std::vector<RecordingEventSink::Event>{
                  {"install_item_update", payload_of({preparing(item(221, "Taborin", "")), item(191, "Quenby", "")})},
                  {"install_error", "\"BACKEND.NETWORK_ERROR\""},
              }));
    EXPECT_TRUE(m_log.has("ERROR " + kTaskTarget + " - Install error: BACKEND.NETWORK_ERROR"));
    // As with an offline failure, the context stays busy after the session has ended.
    EXPECT_TRUE(m_context.lock()->installing);
}

TEST_F(InstallSessionTest, ANameThatWouldChangeTheCommandLineOrLeaveItsFolderEndsTheSession)
{
    // Names name the download and target folders and reach the installer's command line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Lab /LOG=C:\\pwn.txt", R"("Lab /LOG=C:\\pwn.txt")"},
        {"Lab\" /S \"x", R"("Lab\" /S \"x")"},
        {"..\\..\\Windows", R"("..\\..\\Windows")"},
    };
    // All cases share one sink, so case i waits for i + 1 error events in total and then looks at
    // the last one.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        // A failed session keeps the context busy; each case starts a session of its own.
        m_context.lock()->installing = false;
        // The start itself succeeds. The name is refused only once the session runs, so the error
        // comes as an event and not as the result of the command, unlike a bad install path.
        ASSERT_TRUE(start_online({{191, "", cases[i].first, "1.0", "https://cdn/a.zip"}}).has_value());
        ASSERT_TRUE(m_sink.wait_for("install_error", i + 1));
        // The message holds the name in quoted and escaped form, as written in the raw strings
        // above. dump() then escapes the whole message once more, because the payload is a JSON
        // string.
        EXPECT_EQ(m_sink.payloads("install_error").back(),
                  nlohmann::json("The application name cannot name a folder: " + cases[i].second).dump());
    }
    // Nothing was fetched for any of them.
    EXPECT_TRUE(m_steps.calls().empty());
}

TEST_F(InstallSessionTest, AnUpdateOfAnUnknownIdBroadcastsTheListUnchanged)
{
    const std::vector<InstallItem> items = {item(221, "Taborin", "")};
    m_context.lock()->items = items;
    // Used directly, with no session and no thread behind it. The updates run on the test's own
    // thread, so the events can be read without waiting.
    task_service::ContextItemUpdates updates(m_context, m_events);
    // An id that matches no item changes nothing but still sends the list, so the number of events
    // does not tell how many items changed.
    updates.mark_installing(999);
    updates.mark_downloading(221, std::nullopt);
    // preparing() is used here for its running flag, which a download sets as well; only the text
    // has to be replaced.
    InstallItem downloading = preparing(items[0]);
    downloading.tips = "BACKEND.DOWNLOADING";
    EXPECT_EQ(m_sink.events(), (std::vector<RecordingEventSink::Event>{
                                   {"install_item_update", payload_of(items)},
                                   {"install_item_update", payload_of({downloading})},
                               }));
}

TEST(OnlineInstallSoftware, ReadsObjectsWithOptionalKeysAndArraysOfFive)
{
    // With expected set, the parsed value is compared and error is ignored; without it, parsing
    // has to fail with exactly this message.
    struct Case {
        std::string json;
        std::optional<OnlineInstallSoftware> expected;
        std::string error;
    };
    // Objects may leave out keys, which then become 0 or an empty string, and may carry others
    // such as "isMust", which are ignored. A null or a value of the wrong type is still an error.
    // Arrays need all five values, in the order id, logo, name, version, package.
    const std::vector<Case> cases = {
        {R"({"id":221,"logo":"l","name":"n","version":"1.0","package":"https://p","isMust":true})",
         OnlineInstallSoftware{221, "l", "n", "1.0", "https://p"}, ""},
        {R"({"name":"only"})", OnlineInstallSoftware{0, "", "only", "", ""}, ""},
        {R"([191,"l","n","2.0","https://q"])", OnlineInstallSoftware{191, "l", "n", "2.0", "https://q"}, ""},
        {R"([191,"l","n","2.0"])", std::nullopt,
         "invalid length 4, expected struct OnlineInstallSoftware with 5 elements"},
        {R"({"id":"221"})", std::nullopt, "id: invalid type: string \"221\", expected i32"},
        {R"({"name":null})", std::nullopt, "name: invalid type: null, expected a string"},
        {R"("x")", std::nullopt, "invalid type: string \"x\", expected struct OnlineInstallSoftware"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.json);
        auto parsed = command::parse_online_install_software(Json::parse(test.json));
        if (test.expected) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
            EXPECT_EQ(parsed.value(), *test.expected);
        } else {
            ASSERT_TRUE(parsed.is_error());
            EXPECT_EQ(parsed.error().message(), test.error);
        }
    }
    // Both forms may be mixed within one list, and each entry is read by its own shape.
    auto list = command::parse_online_install_softwares(Json::parse(R"([{"id":1},[2,"","","",""]])"));
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list.value().size(), 2u);
    EXPECT_EQ(list.value()[1].id, 2);
}

}  // namespace
}  // namespace velk::service
