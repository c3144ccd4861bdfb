/*
 * Turns a YAML text into working log sinks in two steps. parse_configuration() reads the text into
 * a plain LogConfiguration and refuses kinds and policies it does not support;
 * install_configuration() then builds a sink for each appender the root names and hands them, with
 * the root level, to install(). Patterns are translated into spdlog's own syntax by
 * make_formatter() during the second step, so a bad pattern shows up only there and not while
 * parsing.
 */
#include "utils/log_config.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <yaml-cpp/yaml.h>

namespace velk::log {
namespace {

// The {LOG_PATH} placeholders pass through parsing and installing unchanged and reach
// DailyRollerSink::create() as they stand. The console appender has no encoder, and its sink keeps
// spdlog's default format.
constexpr std::string_view kConfiguration = R"(appenders:
  stdout:
    kind: console
  daily:
    kind: rolling_file
    path: "{LOG_PATH}/app.log"
    encoder:
      pattern: "{d(%Y-%m-%d %H:%M:%S)} {l} {t} - {m}{n}"
    policy:
      kind: compound
      trigger:
        kind: time
        interval: 1 day
        modulate: true
      roller:
        kind: fixed_window
        pattern: "{LOG_PATH}/app.log.{}"
        base: 1
        count: 7
root:
  level: info
  appenders:
    - stdout
    - daily
)";

// The level name in capitals, as the log lines show it.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    // Receives the level that write() already converted to spdlog's scale and turns it back into
    // the names of level_name(); spdlog's own names would be in lower case.
    void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& destination) override
    {
        std::string_view name;
        switch (message.level) {
        case spdlog::level::err:
        case spdlog::level::critical:
            name = "ERROR";
            break;
        case spdlog::level::warn:
            name = "WARN";
            break;
        case spdlog::level::info:
            name = "INFO";
            break;
        case spdlog::level::debug:
            name = "DEBUG";
            break;
        default:
            name = "TRACE";
            break;
        }
        destination.append(name.data(), name.data() + name.size());
    }
    // The flag holds no state, so a new object is as good as a copy.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The match is exact and in lower case: "INFO" is an error, not Info.
Result<Level> parse_level(const std::string& text)
{
    if (text == "error")
        return Level::Error;
    if (text == "warn")
        return Level::Warn;
    if (text == "info")
        return Level::Info;
    if (text == "debug")
        return Level::Debug;
    if (text == "trace")
        return Level::Trace;
    return Error("unknown log level: " + text);
}

}  // namespace

std::string_view builtin_configuration()
{
    return kConfiguration;
}

// Walks the pattern once, building spdlog's pattern and the line ending separately. The built-in
// "{d(%Y-%m-%d %H:%M:%S)} {l} {t} - {m}{n}" becomes "%Y-%m-%d %H:%M:%S %* %n - %v" with the ending
// "\n". Unknown or unclosed placeholders are errors rather than literal text.
Result<std::unique_ptr<spdlog::formatter>> make_formatter(std::string_view pattern)
{
    std::string translated;
    std::string end_of_line;
    size_t position = 0;
    while (position < pattern.size()) {
        char c = pattern[position];
        // A percent sign outside a date is literal text here but would start a flag in spdlog, so
        // it is doubled.
        if (c == '%') {
            translated += "%%";
            ++position;
            continue;
        }
        if (c != '{') {
            translated += c;
            ++position;
            continue;
        }
        size_t close = pattern.find('}', position);
        if (close == std::string_view::npos)
            return Error("unterminated placeholder in log pattern");
        std::string_view placeholder = pattern.substr(position + 1, close - position - 1);
        if (placeholder.starts_with("d(")) {
            // The date's own format closes with ")}"; its strftime fields are spdlog's too.
            size_t date_end = pattern.find(")}", position);
            if (date_end == std::string_view::npos)
                return Error("unterminated date in log pattern");
            // For "{d(%H)}" at position 0 the end mark is found at 5, so two characters from 3 on,
            // "%H", are copied and the walk goes on at 7.
            translated += pattern.substr(position + 3, date_end - position - 3);
            position = date_end + 2;
            continue;
        }
        if (placeholder == "l")
            translated += "%*";
        else if (placeholder == "t")
            translated += "%n";
        else if (placeholder == "m")
            translated += "%v";
        else if (placeholder == "n")
            end_of_line += '\n';
        else
            return Error("unknown placeholder in log pattern: {" + std::string(placeholder) + "}");
        position = close + 1;
    }
    // The formatter adds end_of_line after the whole record, wherever {n} stood; without any {n}
    // it is empty and records follow each other on one line.
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, end_of_line);
    // The flag has to be registered before set_pattern(), which compiles the pattern and looks up
    // "%*" at that moment.
    formatter->add_flag<LevelFlag>('*').set_pattern(translated);
    return std::unique_ptr<spdlog::formatter>(std::move(formatter));
}

// Needed keys are read with as<>(), which throws when the key is missing or has the wrong type;
// the handler at the end turns that into an Error, so no YAML exception leaves the function.
Result<LogConfiguration> parse_configuration(std::string_view yaml)
{
    try {
        YAML::Node document = YAML::Load(std::string(yaml));
        LogConfiguration configuration;
        YAML::Node appenders = document["appenders"];
        if (!appenders || !appenders.IsMap())
            return Error("log configuration: missing appenders");
        for (const auto& item : appenders) {
            AppenderConfig appender;
            appender.name = item.first.as<std::string>();
            const YAML::Node& body = item.second;
            appender.kind = body["kind"].as<std::string>();
            if (appender.kind == "rolling_file") {
                appender.path = body["path"].as<std::string>();
                // The encoder is optional: without one the pattern stays empty and
                // install_configuration() sets no formatter.
                if (body["encoder"] && body["encoder"]["pattern"])
                    appender.pattern = body["encoder"]["pattern"].as<std::string>();
                YAML::Node policy = body["policy"];
                if (policy["trigger"]["kind"].as<std::string>() != "time" ||
                    policy["trigger"]["interval"].as<std::string>() != "1 day")
                    return Error("log configuration: only a daily time trigger is supported");
                YAML::Node roller = policy["roller"];
                if (roller["kind"].as<std::string>() != "fixed_window")
                    return Error("log configuration: only the fixed_window roller is supported");
                appender.roller_pattern = roller["pattern"].as<std::string>();
                appender.roller_base = roller["base"].as<int>();
                appender.roller_count = roller["count"].as<int>();
                if (appender.roller_count < 1)
                    return Error("log configuration: roller count must be positive");
            } else if (appender.kind != "console") {
                return Error("log configuration: unknown appender kind " + appender.kind);
            }
            configuration.appenders.push_back(std::move(appender));
        }
        YAML::Node root = document["root"];
        if (!root)
            return Error("log configuration: missing root");
        configuration.root_level = TRY(parse_level(root["level"].as<std::string>()));
        // The names are not checked against the appenders here; install_configuration() does that
        // when it looks them up.
        for (const auto& name : root["appenders"])
            configuration.root_appenders.push_back(name.as<std::string>());
        return configuration;
    } catch (const YAML::Exception& exception) {
        return Error(std::string("log configuration: ") + exception.what());
    }
}

// Builds all sinks before calling install(), so an error on the way leaves the logging installed
// earlier untouched. Appenders that the root does not name are ignored.
Result<void> install_configuration(const LogConfiguration& configuration, const Clock& clock)
{
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    for (const auto& name : configuration.root_appenders) {
        const AppenderConfig* appender = nullptr;
        for (const auto& candidate : configuration.appenders) {
            // The search runs on after a match, so of two appenders with the same name the later
            // one wins.
            if (candidate.name == name)
                appender = &candidate;
        }
        if (!appender)
            return Error("log configuration: unknown appender " + name);
        if (appender->kind == "console") {
            sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
            continue;
        }
        // Whatever is not "console" is taken for a rolling file, which relies on
        // parse_configuration() having refused other kinds.
        auto sink = TRY(DailyRollerSink::create(appender->path, appender->roller_pattern, appender->roller_base,
                                                appender->roller_count, clock));
        if (!appender->pattern.empty())
            sink->set_formatter(TRY(make_formatter(appender->pattern)));
        sinks.push_back(std::move(sink));
    }
    install(std::move(sinks), configuration.root_level);
    return {};
}

}  // namespace velk::log
