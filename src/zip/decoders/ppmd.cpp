// Method 98, PPMd variant I revision 1, behind its two-byte ZIP header.
#include <algorithm>

#include "zip/decoders/decoders.h"
#include "zip/decoders/ppmd8_model.h"
#include "zip/errors.h"
#include "zip/records.h"

namespace velk::zip::decoders {
namespace {

// A complete stream never makes the range decoder read past its last byte; a few zero bytes
// of slack keep an encoder that flushes short from failing, and any more mean truncation.
constexpr std::uint64_t kOverrunSlack = 4;

class PpmdDecoder final : public Decoder {
public:
    PpmdDecoder(BoundedInput input, std::uint64_t uncompressed_size)
        : m_input(std::move(input))
        , m_remaining(uncompressed_size)
    {
    }

    Result<void> init(unsigned order, std::uint32_t memory_size, Ppmd8Model::Restore restore)
    {
        m_model = TRY(Ppmd8Model::create(order, memory_size, restore, m_input));
        if (!m_model->start_range_decoder())
            return invalid_archive("corrupt PPMd data (bad range coder start)");
        return {};
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_remaining));
        std::size_t produced = 0;
        while (produced < want) {
            int symbol = m_model->decode_symbol();
            if (m_input.read_error())
                return *m_input.read_error();
            if (m_input.overrun() > kOverrunSlack)
                return invalid_archive("PPMd data ends before the end of its stream");
            if (symbol == Ppmd8Model::kEndMark) {
                // The encoder's end mark: no more data, whatever the size said.
                m_remaining = 0;
                break;
            }
            if (symbol < 0)
                return invalid_archive("corrupt PPMd data");
            buffer[produced++] = static_cast<std::uint8_t>(symbol);
        }
        m_remaining -= std::min<std::uint64_t>(produced, m_remaining);
        return produced;
    }

private:
    PpmdInput m_input;
    std::unique_ptr<Ppmd8Model> m_model;
    // The decoder stops at the declared size instead of looking for the end mark, which not
    // every encoder writes.
    std::uint64_t m_remaining;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_ppmd(BoundedInput input, std::uint64_t uncompressed_size)
{
    // Bits 0-3: model order - 1; bits 4-11: memory size in MiB - 1; bits 12-15: how the
    // model recovers when its memory is full.
    std::uint8_t header[2];
    TRY(input.read_exact(header, "truncated PPMd header"));
    unsigned parameters = load_u16(header);
    unsigned order = (parameters & 0x0F) + 1;
    std::uint32_t memory_size = (((parameters >> 4) & 0xFF) + 1) << 20;
    unsigned restore = parameters >> 12;
    if (order < Ppmd8Model::kMinOrder || restore > static_cast<unsigned>(Ppmd8Model::Restore::CutOff))
        return unsupported_archive("PPMd parameters not supported");

    auto decoder = std::make_unique<PpmdDecoder>(std::move(input), uncompressed_size);
    TRY(decoder->init(order, memory_size, static_cast<Ppmd8Model::Restore>(restore)));
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace velk::zip::decoders
