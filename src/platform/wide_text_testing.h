// The tests' seam of wide_text's paths: a drive letter whose paths reach a folder of the
// test's own, as a Wine prefix's drive_c stands for C: on Linux. Tests only;
// the product never calls it. Windows only. Any thread may call, but a test sets it before
// the code under test runs and clears it after.
#pragma once

#include <optional>
#include <string>

namespace velk::platform::win32 {

// From now on every path on the drive of `letter` ("C:\Download\x") is opened, made, listed
// and started from inside `folder` ("<folder>\Download\x"), except the paths inside `kept`
// (the test's own folder, which holds `folder` and which the test names by its real paths);
// nullopt gives the drive back. Windows offers no drive of a
// process's own (a subst drive is the whole session's, and Wine keeps its drives on disk), so
// a test that must not write into the machine's C:\ names its own folder here.
struct DriveFolder {
    std::string folder;
    std::string kept;
};
void set_drive_folder_override(char letter, std::optional<DriveFolder> override);

}  // namespace velk::platform::win32
