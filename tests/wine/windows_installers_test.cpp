// The installer's Windows build with real 64-bit NSIS installers and Windows programs, run
// under wine64 in the shared prefix of the Windows tests: the core's own Win32 platform layer
// starts them (CreateProcessW, GetExitCodeProcess) and reads the registry (RegOpenKeyExW), with
// no helper between. Label "windows-wine"; scripts/test.sh runs it as a suite of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "installer_exit_cases.h"
#include "models/install_context.h"
#include "service/software/software_service.h"
#include "service/task/task_service.h"
#include "test_support.h"
#include "wait_for_file.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The programs are built on the Linux host; Wine shows its root as drive Z:.
fs::path built(const char* host_path)
{
    return fs::path("Z:" + std::string(host_path)).make_preferred();
}

// Removes a product's key so that "installed" can only come from this run's installer.
void forget_product(HKEY root, const wchar_t* key)
{
    LSTATUS status = ::RegDeleteTreeW(root, key);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << "RegDeleteTreeW: " << status;
}

std::vector<service::software_service::InstallStatus> status_of(std::vector<std::int32_t> ids)
{
    return service::software_service::get_softwares_install_status(ids);
}

bool installed(std::int32_t id)
{
    auto answer = status_of({id});
    return answer.size() == 1 && answer.front().installed;
}

// The two products this test installs, absent before it and gone again when it ends, however
// it ends: "installed" can only come from this run's installers, and the other Windows tests,
// which share the prefix and its registry, expect neither application to be installed.
class InstalledProducts {
public:
    explicit InstalledProducts(fs::path target)
        : m_target(std::move(target))
    {
        forget();
    }
    ~InstalledProducts() { forget(); }
    InstalledProducts(const InstalledProducts&) = delete;
    InstalledProducts& operator=(const InstalledProducts&) = delete;

private:
    void forget()
    {
        forget_product(HKEY_LOCAL_MACHINE, L"Software\\VELK\\Taborin2025");
        forget_product(HKEY_CURRENT_USER, L"SOFTWARE\\VELK\\SPRUCE");
        // The installers made this folder; the long form reaches whatever they put in it.
        std::error_code ignored;
        fs::remove_all(L"\\\\?\\" + m_target.wstring(), ignored);
    }

    fs::path m_target;
};

TEST(WindowsInstallers, TwoNsisInstallersAreSeenAtOnceAndTheApplicationGetsItsExactCommandLine)
{
    const fs::path target = "C:\\VELK Apps";
    InstalledProducts products(target);
    ASSERT_FALSE(installed(221));
    ASSERT_FALSE(installed(3));

    // The installers from a folder with a blank and Chinese in its name, as removable media
    // may be (a char8_t name is UTF-8 on every platform).
    testing::TempDir media;
    fs::path packages = media.path() / fs::path(u8"VELK 技工所 media");
    auto utf8 = [](const fs::path& path) {
        std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    fs::create_directories(packages);
    fs::copy_file(built(VELK_HKLM_INSTALLER), packages / "lab.exe");
    fs::copy_file(built(VELK_HKCU_INSTALLER), packages / "spruce.exe");

    Guarded<models::InstallContext> context{models::InstallContext{}};
    struct Product {
        std::int32_t id;
        const char* name;
        const char* file;
    };
    for (const Product& product : {Product{221, "Lab", "lab.exe"}, Product{3, "Spruce", "spruce.exe"}}) {
        SCOPED_TRACE(product.name);
        auto arguments = service::task_service::build_installer_args(product.id, product.name, target.string(), "en");
        auto result = service::task_service::run_installer(utf8(packages / product.file), arguments, context);
        ASSERT_TRUE(result.has_value()) << result.error().message();
        // Right after the installer ended: the registry itself answers, with no file lagging.
        EXPECT_TRUE(installed(product.id));
    }
    EXPECT_TRUE(context.lock()->running_installer_ids.empty());

    // Both went where /D= said, blank and all, not into the installer's own default.
    EXPECT_TRUE(fs::exists(target / "app.exe"));
    EXPECT_FALSE(fs::exists("C:\\Program Files\\VELK Default"));

    // Identity 1 is the laboratory: its app.exe reads back its own command line.
    auto started = service::software_service::start_software(1, "a b");
    ASSERT_TRUE(started.has_value()) << started.error().message();
    ASSERT_TRUE(testing::wait_for_file(target / "command-line.txt", 120s));
    EXPECT_EQ(testing::read_file(target / "command-line.txt"), R"("C:\VELK Apps\app.exe" "/token=a b")");
}

TEST(WindowsInstallers, InstallerExitCodesArriveWhole)
{
    Guarded<models::InstallContext> context{models::InstallContext{}};
    for (const auto& test : testing::installer_exit_cases()) {
        SCOPED_TRACE(test.code);
        auto result =
            service::task_service::run_installer(built(VELK_EXIT_CODE_PROGRAM).string(), {test.code}, context);
        if (test.failure) {
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.error().message(), *test.failure);
        } else {
            EXPECT_TRUE(result.has_value()) << result.error().message();
        }
    }
    EXPECT_TRUE(context.lock()->running_installer_ids.empty());
}

}  // namespace
}  // namespace velk
