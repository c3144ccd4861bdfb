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

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        auto available = TRY(m_input.peek());
        std::size_t count = std::min(available.size(), buffer.size());
        if (count > 0)
            std::memcpy(buffer.data(), available.data(), count);
        m_input.consume(count);
        return count;
    }

private:
    BoundedInput m_input;
};

}  // namespace

std::unique_ptr<Decoder> make_stored(BoundedInput input)
{
    return std::make_unique<StoredDecoder>(std::move(input));
}

}  // namespace velk::zip::decoders
