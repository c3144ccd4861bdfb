// WebView2.h includes the Windows SDK's "EventToken.h"; mingw-w64 ships the same header in
// lower case, which a case-sensitive file system does not find under the SDK's spelling.
#pragma once
#include <eventtoken.h>
