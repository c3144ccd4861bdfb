// Whether a Wine prefix is ready for Windows programs, judged from what lies in its folder.
//
// Wine's `wineboot -i` leaves system.reg behind whenever its wineserver saves or ends, also
// when a logout or a power cut ends the creation halfway, so the hive alone proves nothing.
// A prefix this product makes carries two marks of ours: one written before the creation
// starts, one once it has finished. A prefix with the first and not the second is half-made
// and ours to make again. A prefix without any mark of ours is the user's own (or one an
// earlier version made): it counts as made when Wine can start a program in it (the system
// files are there and system.reg is a registry file Wine reads), and it is never changed
// because of what is judged here.
// inspect() reads the folder; assess() and the error text are pure. Any thread may call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velk::platform::wine_prefix_state {

// The marks of ours, files in the prefix folder.
inline constexpr std::string_view kStartedMark = ".velk-prefix-started";
inline constexpr std::string_view kMadeMark = ".velk-prefix-made";

// What the prefix folder holds.
struct Facts {
    // Wine has saved a registry here (system.reg, user.reg or userdef.reg exists). Without
    // one a folder is no prefix yet, whatever else it holds.
    bool has_registry = false;
    bool started_mark = false;
    bool made_mark = false;
    // system.reg exists but does not begin as a Wine registry file: Wine then takes the
    // prefix for a 32-bit one and starts no 64-bit program at all.
    bool system_reg_unreadable = false;
    // The first system file that Wine needs and that is missing, as a Windows path
    // ("C:\windows\system32\kernel32.dll"); nullopt when all are there.
    std::optional<std::string> missing_system_file;

    bool operator==(const Facts&) const = default;
};

enum class Verdict {
    Unmade,  // no prefix yet: it is made
    Made,  // ready for Windows programs
    HalfMade,  // ours, its creation did not finish: made again
    DamagedOurs,  // ours, made, broken since: made again over what it holds
    BrokenForeign,  // the user's own and broken: left as it is, the user is told
};

struct Assessment {
    Verdict verdict = Verdict::Unmade;
    // What is wrong (HalfMade, DamagedOurs, BrokenForeign), in words that follow "(" in a
    // log line or an error: "its creation did not finish", "no C:\windows\...",
    // "system.reg is not a Wine registry file".
    std::string fault;

    bool operator==(const Assessment&) const = default;
};

// The system files Wine needs (the first fault found is named): kernel32.dll and
// kernelbase.dll for any program to start, wineboot.exe for the prefix to be updated.
inline constexpr std::string_view kSystemFiles[] = {
    "C:\\windows\\system32\\kernel32.dll",
    "C:\\windows\\system32\\kernelbase.dll",
    "C:\\windows\\system32\\wineboot.exe",
};

Assessment assess(const Facts& facts);

// What Wine lacks to start programs in a prefix with these facts (the fault of an
// Assessment), or nullopt when nothing; the marks play no part.
std::optional<std::string> what_wine_lacks(const Facts& facts);

// The facts of the folder prefix_root (a missing folder has none). System files are looked
// up through the prefix's own drive C:.
Facts inspect(const std::filesystem::path& prefix_root);

// The error for a broken prefix of the user's: names the prefix, what is wrong and what
// the user can do about it. REQUIRES: what_wine_lacks(facts).
Error foreign_prefix_error(const std::filesystem::path& prefix_root, const Facts& facts);

}  // namespace velk::platform::wine_prefix_state
