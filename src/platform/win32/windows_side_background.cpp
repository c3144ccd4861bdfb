// Windows runs Windows programs as they are: its Windows side has nothing to prepare.
#include "platform/windows_side.h"

namespace velk::platform::windows_side {

Preparation& preparation()
{
    static Preparation nothing([] { return false; }, []() -> Result<void> { return {}; });
    return nothing;
}

void prepare_in_background()
{
}

}  // namespace velk::platform::windows_side
