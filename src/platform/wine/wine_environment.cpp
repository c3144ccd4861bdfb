/*
 * Builds the environment for wine as a list of "NAME=value" strings. for_prefix copies the
 * process's entries, puts in the prefix and passes the list to with_reachable_file_names, which
 * drops the locale entries and writes them anew. first_usable picks each new value by asking a
 * LocaleProbe; system_locales supplies the probe that queries the C library, so the choice itself
 * depends only on the arguments.
 */
#include "platform/wine/wine_environment.h"

#include <array>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <optional>

extern char** environ;

namespace velk::platform::wine_environment {
namespace {

namespace fs = std::filesystem;

// The categories that setlocale(LC_ALL, "") reads, each of which must load for any to apply.
constexpr std::array<std::string_view, 12> kCategories = {
    "LC_CTYPE", "LC_NUMERIC", "LC_TIME",    "LC_COLLATE",   "LC_MONETARY",    "LC_MESSAGES",
    "LC_PAPER", "LC_NAME",    "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};
constexpr std::string_view kCharacterCategory = "LC_CTYPE";
constexpr std::string_view kUtf8Fallback = "C.UTF-8";

std::string_view name_of(std::string_view entry)
{
    // An entry without "=" is its own name: find then answers npos and substr takes the whole
    // text.
    return entry.substr(0, entry.find('='));
}

// An empty value counts as unset, as it does for setlocale.
std::optional<std::string> value_of(const std::vector<std::string>& environment, std::string_view name)
{
    for (const auto& entry : environment) {
        // The size test skips "LANG=" as well as a bare "LANG", and keeps the offset behind the
        // "=" in range. The search goes on after such an entry, so a later one with a value still
        // counts.
        if (name_of(entry) == name && entry.size() > name.size() + 1)
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

// LANGUAGE is not matched, so it passes through with the ordinary entries.
bool is_locale_variable(std::string_view name)
{
    if (name == "LC_ALL" || name == "LANG")
        return true;
    for (auto category : kCategories) {
        if (name == category)
            return true;
    }
    return false;
}

// "zh_CN.GB18030@euro" -> "zh_CN.UTF-8"; nullopt for names without a language ("C", "").
std::optional<std::string> utf8_form(std::string_view name)
{
    // Cuts at the character set or the modifier, whichever comes first. "C.UTF-8" is cut to "C"
    // and so has no further form.
    std::string_view language = name.substr(0, name.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX")
        return std::nullopt;
    return std::string(language) + ".UTF-8";
}

// The first of the name itself, its UTF-8 form and C.UTF-8 that passes usable; nullopt
// when none does.
std::optional<std::string> first_usable(std::string_view name, const std::function<bool(std::string_view)>& usable)
{
    if (usable(name))
        return std::string(name);
    if (auto utf8 = utf8_form(name); utf8 && usable(*utf8))
        return utf8;
    if (usable(kUtf8Fallback))
        return std::string(kUtf8Fallback);
    return std::nullopt;
}

}  // namespace

const LocaleProbe& system_locales()
{
    static const LocaleProbe probe{
        [](std::string_view name) {
            // A string_view need not end in a null byte, which newlocale requires.
            std::string text(name);
            // With LC_ALL_MASK the load succeeds only when the name can serve all categories.
            locale_t locale = ::newlocale(LC_ALL_MASK, text.c_str(), nullptr);
            if (!locale)
                return false;
            ::freelocale(locale);
            return true;
        },
        [](std::string_view name) {
            std::string text(name);
            locale_t locale = ::newlocale(LC_CTYPE_MASK, text.c_str(), nullptr);
            if (!locale)
                return false;
            // The text from nl_langinfo_l belongs to the locale, so it is compared before
            // freelocale.
            bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
            ::freelocale(locale);
            return utf8;
        },
    };
    return probe;
}

std::vector<std::string> with_reachable_file_names(const std::vector<std::string>& environment,
                                                   const LocaleProbe& probe)
{
    auto all = value_of(environment, "LC_ALL");
    auto lang = value_of(environment, "LANG");
    auto usable = [&](std::string_view name) { return probe.exists(name); };
    auto usable_utf8 = [&](std::string_view name) { return probe.exists(name) && probe.is_utf8(name); };

    std::vector<std::string> result;
    for (const auto& entry : environment) {
        if (!is_locale_variable(name_of(entry)))
            result.push_back(entry);
    }
    if (lang) {
        if (auto kept = first_usable(*lang, usable))
            result.push_back("LANG=" + *kept);
    }
    // LC_ALL is gone from the result, so its effect has to be carried into each category. With
    // LC_ALL=C and C.UTF-8 installed, LC_CTYPE becomes C.UTF-8, while LC_TIME and the others stay
    // C.
    for (auto category : kCategories) {
        // The value setlocale would take for the category: LC_ALL, the category, LANG.
        std::string wanted = all.value_or(value_of(environment, category).value_or(lang.value_or("C")));
        std::optional<std::string> chosen;
        if (category == kCharacterCategory)
            chosen = first_usable(wanted, usable_utf8);
        // Reached by the other categories, and by LC_CTYPE when no UTF-8 candidate passed.
        if (!chosen)
            chosen = first_usable(wanted, usable);
        result.push_back(std::string(category) + "=" + chosen.value_or("C"));
    }
    return result;
}

std::vector<std::string> for_prefix(const fs::path& prefix_root)
{
    std::vector<std::string> environment;
    bool debug_set = false;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (name_of(text) == "WINEPREFIX")
            continue;
        // The name alone counts: an empty "WINEDEBUG=" is also the caller's choice and keeps the
        // default from being added.
        debug_set = debug_set || name_of(text) == "WINEDEBUG";
        environment.emplace_back(text);
    }
    environment.push_back("WINEPREFIX=" + prefix_root.string());
    // Wine's debug channels would only fill a null device.
    if (!debug_set)
        environment.emplace_back("WINEDEBUG=-all");
    return with_reachable_file_names(environment, system_locales());
}

}  // namespace velk::platform::wine_environment
