/*
 * Builds reproducible test contents from a small seeded generator. The text, binary and letter
 * builders each start their own generator from the given seed, so call order does not affect the
 * bytes. The remaining content builders combine those outputs with fixed sizes and seeds.
 */
#include "fixture_content.h"

#include <array>
#include <cstdint>

namespace velk::testing::zip_fixtures {
namespace {

class Lcg {
public:
    explicit Lcg(std::uint32_t seed)
        : m_state(seed)
    {
    }
    std::uint32_t next()
    {
        m_state = static_cast<std::uint32_t>((std::uint64_t{m_state} * 1103515245u + 12345u) % (1u << 31));
        // Drops the low 16 of 31 state bits, giving 0 to 32767. Seed 1 first yields 1103527590 >>
        // 16 = 16838.
        return m_state >> 16;
    }

private:
    std::uint32_t m_state;
};

const std::string kSixteen = "abcdefghijklmnop";

}  // namespace

std::string text(std::size_t size, std::uint32_t seed)
{
    // Word order determines the output: 16838 % 16 = 6 picks "lab".
    static const std::array<const char*, 16> words = {"setup", "install", "dental", "scan",  "mill", "design",
                                                      "lab",   "clinic",  "data",   "file",  "path", "archive",
                                                      "entry", "model",   "crown",  "bridge"};
    Lcg rng(seed);
    std::string out;
    std::size_t count = 0;
    while (out.size() < size) {
        out += words[rng.next() % words.size()];
        ++count;
        out += count % 12 == 0 ? '\n' : ' ';
    }
    // The last word or separator may overshoot, so the text can end mid-word.
    out.resize(size);
    return out;
}

std::string binary(std::size_t size, std::uint32_t seed)
{
    Lcg rng(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(rng.next() & 0xFF);
    return out;
}

std::string letters(std::size_t size, std::uint32_t seed, const std::string& alphabet)
{
    Lcg rng(seed);
    std::string out(size, '\0');
    // An empty alphabet would divide by zero here.
    for (char& c : out)
        c = alphabet[rng.next() % alphabet.size()];
    return out;
}

Tree tree()
{
    return {
        {"docs/", std::nullopt},
        {"docs/readme.txt", text(20000, 1)},
        {"bin/data.bin", binary(3000, 2)},
        {"empty.txt", std::string()},
        {"setup.exe", text(5000, 3) + binary(1000, 4)},
    };
}

std::string far_matches()
{
    std::string a = letters(12000, 5, kSixteen);
    std::string b = letters(9000, 7, kSixteen);
    // The repeats lie 52000 and 34000 bytes back, beyond Deflate's 32 KiB window but within
    // Deflate64's 64 KiB.
    return a + text(40000, 6) + a + b + text(25000, 8) + b;
}

Tree ppmd_pressure()
{
    return {{"random4.txt", letters(100000, 9, "ACGT")}, {"words.txt", text(60000, 10)}};
}

std::string small_text()
{
    return text(8000, 11);
}

std::filesystem::path directory()
{
    return std::filesystem::path(VELK_ZIP_FIXTURES);
}

}  // namespace velk::testing::zip_fixtures
