// Stays running until the file its first argument names (a Windows path) exists, checking
// twice a second; at most ten minutes. It keeps the prefix's wineserver alive meanwhile.
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    for (int i = 0; i < 1200; ++i) {
        if (::GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES)
            return 0;
        ::Sleep(500);
    }
    return 1;
}
