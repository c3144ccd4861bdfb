// Windows-form path text: the only path form the core handles ("C:\Program Files\App").
// Pure text functions with the semantics of Windows paths; no file system access.
// Both "\" and "/" separate components on input; joins always write "\".
// Any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::platform::windows_path {

bool is_separator(char c);

// "C:" for "C:\x" or "c:foo"; empty when the text has no drive letter.
std::string drive_prefix(std::string_view path);

// True for a path with a drive letter and a root ("C:\x") or a UNC-style root ("\\server").
bool is_absolute(std::string_view path);

// Appends component with one "\" between; an absolute component replaces path, and a
// component with a root but no drive keeps path's drive, as Windows path joining does.
std::string join(std::string_view path, std::string_view component);

// The last component; nullopt when there is none ("C:\", "", or a trailing "..").
std::optional<std::string> file_name(std::string_view path);

// The path without its last component; nullopt for a root or an empty path.
std::optional<std::string> parent(std::string_view path);

// Drops trailing separators (but keeps the root of "C:\").
std::string trim_trailing_separators(std::string_view path);

// True when two file names are equal the way Windows compares them: letters of either case
// match (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and full-width Latin, by their
// simple case mapping). Bytes that are not valid UTF-8 must match exactly.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

// True when the name at path ends in extension (".zip"), ASCII letters of either case matching.
bool has_extension(std::string_view path, std::string_view extension);

// True when text can name a folder or file on Windows without changing what a command line
// that holds it says: no control character (NUL included), none of '"', '<', '>', '|', '?',
// '*', and ':' only as the drive's ("C:") when drive_allowed. A '"' would end a quoted
// argument early; the others Windows refuses in names anyway.
bool is_usable_name_text(std::string_view text, bool drive_allowed);

// True when component, joined onto a folder, names something inside that folder: not empty,
// no root, no drive, no ".." among its parts. For names that come from outside (a catalogue,
// install.json) and must not move a folder elsewhere.
bool stays_inside(std::string_view component);

// The path with every "/" written as "\", so that no part of it reads as a switch.
std::string with_backslashes(std::string_view path);

}  // namespace velk::platform::windows_path
