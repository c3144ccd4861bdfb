#include "utils/content_types.h"

#include <array>

namespace velk::utils::content_types {
namespace {

struct KnownType {
    std::string_view ending;
    std::string_view type;
    bool image;
};

constexpr std::array<KnownType, 21> kKnownTypes = {{
    {".html", "text/html; charset=utf-8", false},
    {".js", "text/javascript; charset=utf-8", false},
    {".mjs", "text/javascript; charset=utf-8", false},
    {".css", "text/css; charset=utf-8", false},
    {".json", "application/json", false},
    {".map", "application/json", false},
    {".txt", "text/plain; charset=utf-8", false},
    {".svg", "image/svg+xml", true},
    {".png", "image/png", true},
    {".jpg", "image/jpeg", true},
    {".jpeg", "image/jpeg", true},
    {".gif", "image/gif", true},
    {".webp", "image/webp", true},
    {".ico", "image/x-icon", true},
    {".woff2", "font/woff2", false},
    {".woff", "font/woff", false},
    {".ttf", "font/ttf", false},
    {".otf", "font/otf", false},
    {".webm", "video/webm", false},
    {".mp4", "video/mp4", false},
    {".wasm", "application/wasm", false},
}};

std::optional<std::string_view> find(std::string_view path, bool images_only)
{
    for (const KnownType& known : kKnownTypes) {
        if ((known.image || !images_only) && path.ends_with(known.ending))
            return known.type;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> of(std::string_view path)
{
    return find(path, false);
}

std::optional<std::string_view> of_image(std::string_view path)
{
    return find(path, true);
}

}  // namespace velk::utils::content_types
