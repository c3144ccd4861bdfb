// The Windows side on Linux is the Wine prefix: making one takes seconds to a minute
// (wineboot copies Wine's system files and fills the registry), and the Windows-side helper
// that starts the installers needs a running wineserver. Both are begun at start-up, so
// that the first install session finds them done or under way.
#include <chrono>

#include <fmt/format.h>

#include "platform/notices.h"
#include "platform/windows_side.h"
#include "platform/wine/win32_helper.h"
#include "platform/wine/wine_prefix.h"
#include "platform/wine/wine_runtime.h"

namespace velk::platform::windows_side {
namespace {

bool prefix_to_make()
{
    return wine_runtime::find_wine().has_value() && wine_runtime::needs_making(WinePrefix::from_environment().root());
}

Result<void> make_prefix_and_start_helper()
{
    const auto root = WinePrefix::from_environment().root();
    const auto started = std::chrono::steady_clock::now();
    // make_ready is the prefix's one owner: a session that needs the prefix meanwhile waits
    // in it and finds the prefix made.
    auto made = wine_runtime::make_ready(root, [](const wine_runtime::PrefixMaking& making) {
        if (making.again_because)
            notices::post(fmt::format("Making the Wine prefix {} again in the background ({})", making.prefix,
                                      *making.again_because));
        else
            notices::post(fmt::format("Creating the Wine prefix {} in the background (first use)", making.prefix));
    });
    if (made.is_error()) {
        notices::post(fmt::format("Preparing the Wine prefix {} failed: {}", root.string(), made.error().message()));
        return made;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    notices::post(fmt::format("The Wine prefix {} is ready ({:.1f} s)", root.string(), took.count()));
    // The first installer then starts without waiting for wine to come up. Without a helper
    // now, the session starts one itself and reports why it could not.
    if (auto helper = win32_helper::shared_client(root); helper.is_error())
        notices::post("The Windows helper did not start in the background: " + helper.error().message());
    return {};
}

}  // namespace

Preparation& preparation()
{
    static Preparation prefix(prefix_to_make, make_prefix_and_start_helper);
    return prefix;
}

void prepare_in_background()
{
    (void)preparation().start_in_background();
}

}  // namespace velk::platform::windows_side
