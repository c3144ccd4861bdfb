/*
 * Converts between UTF-8 and UTF-16 and compares names without regard to case. Both decoders turn
 * input into code points, replace what is malformed with U+FFFD instead of failing, and pass the
 * result to a small append helper for the target encoding. Comparison works on single UTF-16 units
 * through fold_case and needs no locale or other state.
 */
#include "platform/registry_text.h"

#include <algorithm>

namespace velk::platform::registry_text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks the shortest form for the value and puts six bits in each trailing byte. U+20AC becomes E2
// 82 AC. The callers make sure that no surrogate gets here.
void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

void append_utf16(std::u16string& out, char32_t code_point)
{
    if (code_point < 0x10000) {
        out += static_cast<char16_t>(code_point);
    } else {
        // Above 0xFFFF the 20 bits left after the subtraction are split in halves: U+1F600 becomes
        // 0xF600, then D83D DE00.
        code_point -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (code_point >> 10));
        out += static_cast<char16_t>(0xDC00 | (code_point & 0x3FF));
    }
}

}  // namespace

// A decoder loop whose validity checks are the UTF-8 rules themselves; split, they would hide them.
std::u16string utf8_to_utf16(std::string_view text)  // NOLINT(readability-function-cognitive-complexity)
{
    std::u16string out;
    // Enough for any input, as no sequence yields more units than it has bytes.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // C0 and C1 are missing on purpose: they could only start overlong two-byte forms, which
        // is why the later check has no case for length 2.
        size_t length = lead < 0x80                    ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
        if (length == 1) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        char32_t code_point = length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        size_t taken = 1;
        bool valid = length != 0;
        while (valid && taken < length) {
            if (i + taken >= text.size()) {
                valid = false;
                break;
            }
            auto next = static_cast<unsigned char>(text[i + taken]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code_point = (code_point << 6) | (next & 0x3F);
            ++taken;
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
        if (valid && ((length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000) ||
                      code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)))
            valid = false;
        if (valid) {
            append_utf16(out, code_point);
            i += length;
        } else {
            out += static_cast<char16_t>(kReplacement);
            // Skips the lead and the continuation bytes already accepted, so a broken sequence
            // gives one U+FFFD and the byte that broke it is read afresh. E2 82 41 becomes U+FFFD
            // and 'A'.
            i += std::max<size_t>(1, taken);
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Reverses the split into halves: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            // The low half is then skipped so that it is not taken for an unpaired surrogate.
            append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

// Maps capitals to small letters, one unit to one unit, so folding never changes a name's length.
// Units outside the ranges below, surrogates included, come back unchanged.
char16_t fold_case(char16_t unit)
{
    if (unit >= u'A' && unit <= u'Z')
        return unit + 0x20;
    if (unit < 0xC0)
        return unit;
    // 0xD7 is the multiplication sign and 0x3A2 is unassigned; both lie inside the ranges but have
    // no small letter.
    if ((unit >= 0xC0 && unit <= 0xDE && unit != 0xD7) ||  // Latin-1 capitals
        (unit >= 0x391 && unit <= 0x3AB && unit != 0x3A2) ||  // Greek capitals
        (unit >= 0x410 && unit <= 0x42F))  // Cyrillic capitals
        return unit + 0x20;
    if (unit >= 0x400 && unit <= 0x40F)
        return unit + 0x50;
    // Latin Extended-A pairs capital/small letters on even/odd code points, except for the
    // run U+0139..U+0148 and U+0179..U+017E, where the capital is odd.
    if (unit >= 0x100 && unit <= 0x17F && unit != 0x130 && unit != 0x131 && unit != 0x138 && unit != 0x149 &&
        unit != 0x17F) {
        bool odd_capital = (unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E);
        bool is_capital = odd_capital ? (unit % 2 == 1) : (unit % 2 == 0);
        // The small form of U+0178 lies in Latin-1. This has to come before the pair rule, which
        // would take the even value for a capital and return 0x179.
        if (unit == 0x178)
            return 0xFF;
        return is_capital ? unit + 1 : unit;
    }
    return unit;
}

// Only the sign of the result matters. When one name is a prefix of the other the shorter sorts
// first: "Run" against "runonce" gives 3 - 7 = -4.
int compare_ignoring_case(std::u16string_view left, std::u16string_view right)
{
    size_t common = std::min(left.size(), right.size());
    for (size_t i = 0; i < common; ++i) {
        int difference = int(fold_case(left[i])) - int(fold_case(right[i]));
        if (difference != 0)
            return difference;
    }
    return int(left.size()) - int(right.size());
}

bool equal_ignoring_case(std::u16string_view left, std::u16string_view right)
{
    // The size test rejects most mismatches without folding anything.
    return left.size() == right.size() && compare_ignoring_case(left, right) == 0;
}

}  // namespace velk::platform::registry_text
