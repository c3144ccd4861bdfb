/*
 * Serves entry data that needs no decompression: each read goes straight to the bounded input the
 * decoder owns, leaving the size and checksum checks to EntryReader.
 */
#include <algorithm>
#include <cstring>

#include "zip/decoders/decoders.h"

namespace velk::zip::decoders {
namespace {

class StoredDecoder final : public Decoder {
public:
    explicit StoredDecoder(BoundedInput input)
        : m_input(std::move(input))
    {
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return m_input.read_some(buffer); }

private:
    BoundedInput m_input;
};

}  // namespace

std::unique_ptr<Decoder> make_stored(BoundedInput input)
{
    return std::make_unique<StoredDecoder>(std::move(input));
}

}  // namespace velk::zip::decoders
