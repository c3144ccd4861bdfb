#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include "base/stop.h"
#include "command/command_table.h"
#include "command/dispatcher.h"
#include "command_fakes.h"
#include "os_error_text.h"
#include "test_support.h"
#include "utils/setup.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using command::CommandTable;

class CommandTableTest : public ::testing::Test {
protected:
    CommandTableTest()
    {
        // The constructor body runs after the members are built, so the table already exists when
        // the models are put in the registry. Commands find them because state is looked up when a
        // call comes in, not when the table is made.
        state.manage(models::InstallConfig{});
        state.manage(models::InstallContext{});
        state.manage(models::AppConfig{"zh", std::nullopt});
    }

    fs::path config_file() const { return prefix.app_data() / "VELKLumora" / "config.json"; }
    // Returns a copy taken under the lock. The guard ends with the return statement, so a test
    // holds no lock on the settings when it next calls the table.
    models::AppConfig app_config() { return *state.find<models::AppConfig>()->lock(); }

    // Members are built in this order and destroyed in reverse. The table stays last because its
    // environment is made from state, events and windows, which must exist before it and outlast
    // it.
    testing::TestPrefix prefix;
    testing::LogCapture log;
    StateRegistry state;
    testing::RecordingSink events;
    testing::RecordingWindows windows;
    CommandTable table{command::CommandEnvironment{state, events, windows, "http://images.test/"}};
};

// The page's command wrappers are the other half of the table's contract: a name the page
// calls that the table lacks fails only at run time, on one page, in one language.
std::set<std::string> commands_the_page_calls()
{
    std::ifstream source(VELK_WEB_APP_COMMANDS);
    std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // Matches invoke, an optional type argument in angle brackets, and a name in single quotes:
    // both invoke('get_language') and invoke<string>('get_language') give get_language. A name in
    // double quotes, or one with a capital letter or a digit, is not picked up.
    static const std::regex kInvoke(R"(invoke(?:<[^(]*>)?\('([a-z_]+)')");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), kInvoke); match != std::sregex_iterator();
         ++match) {
        names.insert((*match)[1].str());
    }
    return names;
}

TEST_F(CommandTableTest, AnswersEveryCommandThePageCallsAndNoUnknownName)
{
    const std::set<std::string> page = commands_the_page_calls();
    // A source that cannot be read gives an empty set. The test stops here, since the
    // missing_from_table check below would pass on it without having compared a single name.
    ASSERT_FALSE(page.empty()) << "no command wrapper read from " << VELK_WEB_APP_COMMANDS;
    std::set<std::string> table_names(CommandTable::names().begin(), CommandTable::names().end());
    // The set drops duplicates, so its size falls below that of the list as soon as a name is
    // repeated.
    EXPECT_EQ(table_names.size(), CommandTable::names().size()) << "a name appears twice in the table";
    std::set<std::string> not_called_by_page;
    std::ranges::set_difference(table_names, page, std::inserter(not_called_by_page, not_called_by_page.end()));
    std::set<std::string> missing_from_table;
    std::ranges::set_difference(page, table_names, std::inserter(missing_from_table, missing_from_table.end()));
    EXPECT_EQ(missing_from_table, std::set<std::string>{});
    // Kept for callers outside the page (a developer at the console); the page never asks.
    EXPECT_EQ(not_called_by_page, std::set<std::string>{"open_devtools"});

    for (const char* name : {"Get_Language", "get_language ", "getLanguage", "", "unknown"}) {
        // Names must match exactly: other capitals, a trailing space or camel case make an unknown
        // command. The error repeats the name as it was given, including the space in
        // "get_language ".
        auto result = table.call(name, "{}");
        ASSERT_TRUE(result.is_error()) << name;
        EXPECT_EQ(result.error().message(), std::string("command ") + name + " not found");
    }
}

TEST_F(CommandTableTest, RejectsBadArgumentsBeforeTheBodyRuns)
{
    struct Case {
        const char* command;
        const char* arguments;
        const char* error;
    };
    for (const Case& c : std::vector<Case>{
             {"set_install_path", "{}",
              "invalid args `path` for command `set_install_path`: command set_install_path missing required key path"},
             {"set_install_path", R"({"Path": "C:\\x"})",
              "invalid args `path` for command `set_install_path`: command set_install_path missing required key path"},
             {"set_install_path", R"({"path": null})",
              "invalid args `path` for command `set_install_path`: invalid type: null, expected a string"},
             {"set_install_path", R"({"path": 7})",
              "invalid args `path` for command `set_install_path`: invalid type: integer `7`, expected a string"},
             {"set_install_path", R"({"path": "a", "path": "b"})",
              "invalid args for command `set_install_path`: duplicate field `path`"},
             {"set_install_path", R"(["C:\\x"])",
              "invalid args for command `set_install_path`: invalid type: a sequence, expected a map"},
             {"set_install_path", "{", "invalid args for command `set_install_path`: "},
         }) {
        auto result = table.call(c.command, c.arguments);
        ASSERT_TRUE(result.is_error()) << c.arguments;
        // Compared as a prefix because the row with the cut-off text "{" leaves out the parser's
        // own detail, whose wording is not fixed here. The other rows carry the whole message.
        EXPECT_TRUE(result.error().message().starts_with(c.error)) << result.error().message();
    }
    // No body ran: nothing was remembered or written.
    EXPECT_EQ(app_config().path, std::nullopt);
    // The fixture starts without a settings file, so its absence shows that no command got as far
    // as saving.
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_FALSE(log.contains("Set install path"));
}

TEST_F(CommandTableTest, IntegerArgumentsMustFitThirtyTwoBits)
{
    // start_software_by_id decodes "id" strictly; each of these is rejected while decoding.
    for (const char* arguments :
         {R"({"id": 2147483648})", R"({"id": -2147483649})", R"({"id": 1.0})", R"({"id": "1"})", R"({"id": true})"}) {
        // 2147483648 is one above the largest 32-bit value and -2147483649 one below the smallest.
        // 1.0, "1" and true show that nothing is converted, not even a floating-point number with
        // a whole value.
        auto result = table.call("start_software_by_id", arguments);
        ASSERT_TRUE(result.is_error()) << arguments;
        EXPECT_TRUE(result.error().message().starts_with("invalid args `id` for command `start_software_by_id`: "))
            << result.error().message();
    }
    // One bad element rejects the whole list. 221 is valid by itself, but the string after it
    // fails the decoding, so the command must not start on 221 either.
    auto ids = table.call("get_softwares_install_status", R"({"ids": [221, "191"]})");
    ASSERT_TRUE(ids.is_error());
    EXPECT_EQ(
        ids.error().message(),
        "invalid args `ids` for command `get_softwares_install_status`: invalid type: string \"191\", expected i32");
    EXPECT_FALSE(log.contains("221"));  // no registry probe ran
}

TEST_F(CommandTableTest, ArgumentsOfCommandsWithoutAnyAreIgnored)
{
    for (const char* arguments : {"", "{}", R"({"language": "en", "extra": [1]})"}) {
        // Even the empty string, which is not JSON, is accepted, as there is no argument to
        // decode. The "en" in the last row must not influence the answer, which stays the
        // fixture's "zh".
        auto result = table.call("get_language", arguments);
        ASSERT_TRUE(result.has_value()) << arguments;
        EXPECT_EQ(result.value(), "\"zh\"");
    }
}

TEST_F(CommandTableTest, SettingsCommandsAnswerCompactJson)
{
    // The order matters: no path is remembered until set_install_path runs. After that the same
    // path must show in the answer of get_last_path, in InstallContext and in the settings loaded
    // from disk. The quotes and the backslash in it show that answers are escaped as JSON.
    EXPECT_EQ(table.call("get_last_path", "{}").value(), "null");
    EXPECT_EQ(table.call("set_install_path", R"({"path": "D:\\Apps \"1\"", "unused": 1})").value(), "null");
    EXPECT_EQ(table.call("get_last_path", "{}").value(), R"("D:\\Apps \"1\"")");
    EXPECT_EQ(state.find<models::InstallContext>()->lock()->install_path, "D:\\Apps \"1\"");
    EXPECT_EQ(utils::setup::load_app_config().path, "D:\\Apps \"1\"");

    EXPECT_EQ(table.call("open_devtools", "{}").value(), "null");
    // The call names no window, so the command itself must ask for the one labelled main.
    EXPECT_EQ(windows.devtools_requests(), std::vector<std::string>{"main"});

    testing::ScopedEnv computer("COMPUTERNAME", "LAB-PC \"7\"");
    EXPECT_EQ(table.call("get_hostname", "{}").value(), R"("LAB-PC \"7\"")");
}

TEST_F(CommandTableTest, InstallSessionAnswersItsStateItemsAndError)
{
    auto* context = state.find<models::InstallContext>();
    EXPECT_EQ(table.call("get_install_session", "{}").value(), R"({"state":"idle","items":[],"error":null})");

    models::InstallItem item;
    item.id = 221;
    item.name = "Taborin";
    item.tips = "BACKEND.INSTALLING";
    item.running = true;
    {
        // The inner block ends this guard before the table is called, because get_install_session
        // has to read the same context.
        auto locked = context->lock();
        locked->installing = true;
        locked->items = {item};
        locked->session_state = models::SessionState::Failed;
        locked->failure = "安装失败，code: 2";
    }
    // The state comes from session_state and the error from failure, while the installing flag
    // does not appear. An unset logo is written as an empty string but an unset progress as null,
    // and the page's key is isOk in camel case.
    EXPECT_EQ(table.call("get_install_session", "{}").value(),
              R"({"state":"failed","items":[{"id":221,"logo":"","name":"Taborin","tips":"BACKEND.INSTALLING",)"
              R"("progress":null,"isOk":false,"running":true}],"error":"安装失败，code: 2"})");
}

TEST_F(CommandTableTest, ChangeLanguageTogglesSavesAndAnnounces)
{
    // A "language" member is no argument of change_language: it toggles regardless.
    EXPECT_EQ(table.call("change_language", R"({"language": "zh"})").value(), "null");
    EXPECT_EQ(table.call("get_language", "{}").value(), "\"en\"");
    EXPECT_EQ(utils::setup::load_app_config().language, "en");
    EXPECT_EQ(table.call("change_language", "{}").value(), "null");
    EXPECT_EQ(table.call("get_language", "{}").value(), "\"zh\"");
    using Events = std::vector<std::pair<std::string, std::string>>;
    // Payloads are JSON text, hence the inner quotes. One event per switch, in order, each with
    // the new language: from zh to en, then back to zh.
    EXPECT_EQ(events.events(), (Events{{"language", "\"en\""}, {"language", "\"zh\""}}));

    // A language outside the pair switches to zh, not to en. The value is set directly in the
    // state because change_language takes no argument that could bring it in.
    state.find<models::AppConfig>()->lock()->language = "fr";
    EXPECT_EQ(table.call("change_language", "{}").value(), "null");
    EXPECT_EQ(app_config().language, "zh");
}

TEST_F(CommandTableTest, ChangeLanguageThatCannotSaveAnswersTheErrorAndStaysSwitched)
{
    // No settings file exists yet, so this creates an empty read-only one for the save to fail on.
    testing::make_unwritable(config_file());
    auto result = table.call("change_language", "{}");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), testing::os_error_text("Permission denied (os error 13)", 5));
    // The language is switched in memory first, then saved, and announced only after a successful
    // save. A failed save therefore leaves en in effect with no event sent.
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(table.call("get_language", "{}").value(), "\"en\"");
    // Windows deletes no read-only file, so the temporary folder would keep it.
    std::filesystem::permissions(config_file(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

TEST_F(CommandTableTest, MissingStateRejectsTheCall)
{
    // A table can be built over an empty registry. The lack of a model shows only when a command
    // that needs it is called, as an error reply and not as a stop.
    StateRegistry empty;
    CommandTable bare{command::CommandEnvironment{empty, events, windows, "http://images.test/"}};
    auto result = bare.call("get_language", "{}");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "state not managed for field `app_config` on command `get_language`");
}

TEST_F(CommandTableTest, DispatcherRepliesWithJsonAndSurvivesAStoppedTask)
{
    // Stop fatal-error boxes from reaching the test's standard error only.
    install_fatal_handler([](std::string_view, const std::source_location&) {});
    command::CommandDispatcher dispatcher(table, 2);

    auto call = [&](std::string name, std::string arguments) {
        std::promise<std::optional<command::Reply>> settled;
        auto reply = settled.get_future();
        // The callback refers to the promise on this stack frame, so call waits for the outcome
        // before it returns. The dispatcher has to run the callback for a stopped task too, with
        // nullopt, or the test would hang here.
        dispatcher.dispatch(std::move(name), std::move(arguments),
                            [&](std::optional<command::Reply> outcome) { settled.set_value(std::move(outcome)); });
        return reply.get();
    };

    // Both outcomes carry JSON text. The flag tells an answer from an error, and the error message
    // is itself a quoted JSON string.
    EXPECT_EQ(call("get_language", "{}"), (command::Reply{true, "\"zh\""}));
    EXPECT_EQ(call("nope", "{}"), (command::Reply{false, "\"command nope not found\""}));

    // A poisoned AppConfig lock stops the task that finds it; the call gets no answer and
    // the pool goes on with other calls.
    std::thread([&] {
        // The lock is held when stop() ends the body, which is what poisons it. run_stoppable
        // confines the stop to this thread, and the join makes sure the lock is poisoned before
        // the next call is dispatched.
        run_stoppable([&] {
            auto locked = state.find<models::AppConfig>()->lock();
            stop("broken while holding the settings");
        });
    }).join();
    EXPECT_EQ(call("get_language", "{}"), std::nullopt);
    // open_devtools does not need AppConfig, so the poisoned lock does not touch it.
    EXPECT_EQ(call("open_devtools", "{}"), (command::Reply{true, "null"}));
    // The handler is global to the process; without this reset the silent one would stay installed
    // for tests that run later.
    install_fatal_handler(nullptr);
}

}  // namespace
}  // namespace velk
