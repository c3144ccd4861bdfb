#include "file_links.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velk::testing {

std::optional<std::string> create_file_link(const std::filesystem::path& target, const std::filesystem::path& link)
{
#ifdef _WIN32
    // Unprivileged creation needs developer mode on Windows 10 and later; without it the
    // call is refused with ERROR_PRIVILEGE_NOT_HELD.
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return "the system refused to make a symbolic link (error " + std::to_string(::GetLastError()) + ")";
    // Wine's CreateSymbolicLinkW answers success without making anything, so the link is
    // looked for: the attributes of a link are its own, never its target's.
    DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return "CreateSymbolicLinkW reported success but made no link (Wine's is a stub)";
    return std::nullopt;
#else
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    if (error)
        return error.message();
    return std::nullopt;
#endif
}

}  // namespace velk::testing
