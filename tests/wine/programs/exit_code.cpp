// Exits with the code its first argument names (a signed decimal number), so that tests
// can see the whole 32-bit exit code come back.
#include <cstdlib>
#include <windows.h>

int main(int argc, char** argv)
{
    long long code = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 0;
    ::ExitProcess(static_cast<UINT>(code));
}
