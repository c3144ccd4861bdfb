/*
 * Maps web app paths to numbered resources. load() reads a text index with one path per line,
 * where a line's position gives its resource number, and find() turns a path back into that number
 * and returns the bytes.
 */
#include "app/webview2/ui_resources.h"

#include <windows.h>

namespace velk::app::webview2 {
namespace {

constexpr int kFirstFileNumber = 100;

std::optional<std::string_view> resource_bytes(LPCWSTR name)
{
    HRSRC found = FindResourceW(nullptr, name, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!found)
        return std::nullopt;
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return std::nullopt;
    // The view points into the loaded executable image, so nothing is copied or needs freeing.
    return std::string_view(static_cast<const char*>(data), SizeofResource(nullptr, found));
}

}  // namespace

UiResources UiResources::load()
{
    UiResources resources;
    auto index = resource_bytes(L"VELK_UI_INDEX");
    if (!index)
        return resources;
    int number = kFirstFileNumber;
    std::string_view rest = *index;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // An empty line is not stored but still uses up a number: with "a", "" and "b", a is 100
        // and b is 102. For a repeated path, emplace keeps the first number.
        if (!line.empty())
            resources.m_numbers.emplace(std::string(line), number);
        ++number;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return resources;
}

std::optional<std::string_view> UiResources::find(std::string_view path) const
{
    auto found = m_numbers.find(std::string(path));
    if (found == m_numbers.end())
        return std::nullopt;
    return resource_bytes(MAKEINTRESOURCEW(found->second));
}

}  // namespace velk::app::webview2
