// The environment every Windows program of ours starts with under wine: the caller's own,
// with the prefix named, Wine's debug output off unless asked for, and a locale that lets
// Wine reach every file name.
//
// Wine maps Unix file names through the character set of the locale it runs under, and it
// takes that locale from one setlocale(LC_ALL, "") over the whole environment. Under a
// locale that is not UTF-8 (LANG=C), or when any category names a locale that is not
// generated on the machine (the whole call then fails and everything is "C"), every
// non-ASCII name, such as an installer in a Chinese folder, is out of reach. So the
// character category gets a UTF-8 locale that exists (the user's own when it is one, else
// the same language in UTF-8, else C.UTF-8) and every other category keeps the user's
// language and formats when they exist, else the nearest that does.
// Pure functions and one probe of the machine's locales; any thread may call.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform::wine_environment {

// What the machine offers: whether a locale of that name can be loaded, and whether its
// character set is UTF-8.
struct LocaleProbe {
    std::function<bool(std::string_view name)> exists;
    std::function<bool(std::string_view name)> is_utf8;
};

// The machine's own locales (newlocale and nl_langinfo_l; no global state changes).
const LocaleProbe& system_locales();

// environment ("NAME=value" entries) with its locale variables replaced: LC_ALL removed,
// every LC_* category set explicitly as described above, LANG kept when it exists (else its
// nearest existing form), LANGUAGE and everything else unchanged. When no UTF-8 locale
// exists at all, the character category keeps what it had.
std::vector<std::string> with_reachable_file_names(const std::vector<std::string>& environment,
                                                   const LocaleProbe& probe);

// This process's environment made ready for wine in prefix_root: WINEPREFIX set to it,
// WINEDEBUG=-all unless the caller set WINEDEBUG, and the locale as above.
std::vector<std::string> for_prefix(const std::filesystem::path& prefix_root);

}  // namespace velk::platform::wine_environment
