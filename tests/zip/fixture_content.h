// The file contents inside the committed ZIP fixtures, generated the same way as
// tests/fixtures/zip/fixture_content.py generates them, so decoded bytes can be compared
// byte for byte with what the tools were given.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velk::testing::zip_fixtures {

std::string text(std::size_t size, std::uint32_t seed);
std::string binary(std::size_t size, std::uint32_t seed);
std::string letters(std::size_t size, std::uint32_t seed, const std::string& alphabet);

// name -> contents; nullopt for a folder entry.
using Tree = std::map<std::string, std::optional<std::string>>;
Tree tree();
std::string far_matches();
Tree ppmd_pressure();
std::string small_text();

// The folder of the committed fixtures.
std::filesystem::path directory();

}  // namespace velk::testing::zip_fixtures
