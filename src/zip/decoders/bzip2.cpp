// Method 12 through libbz2.
#include <algorithm>
#include <climits>
#include <cstring>

#include <bzlib.h>

#include "zip/decoders/decoders.h"
#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

class Bzip2Decoder final : public Decoder {
public:
    explicit Bzip2Decoder(BoundedInput input) : m_input(std::move(input)) { std::memset(&m_stream, 0, sizeof m_stream); }
    ~Bzip2Decoder() override
    {
        if (m_initialised)
            BZ2_bzDecompressEnd(&m_stream);
    }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    Result<void> init()
    {
        // small = 0: the fast variant; its memory is bounded by the largest block size (900k).
        if (BZ2_bzDecompressInit(&m_stream, 0, 0) != BZ_OK)
            return Error("cannot set up the bzip2 decoder: out of memory");
        m_initialised = true;
        return {};
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        if (m_ended)
            return std::size_t{0};
        std::size_t out_size = std::min<std::size_t>(buffer.size(), UINT_MAX);
        for (;;) {
            auto available = TRY(m_input.peek());
            std::size_t in_size = std::min<std::size_t>(available.size(), UINT_MAX);
            m_stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(available.data()));
            m_stream.avail_in = static_cast<unsigned>(in_size);
            m_stream.next_out = reinterpret_cast<char*>(buffer.data());
            m_stream.avail_out = static_cast<unsigned>(out_size);
            int status = BZ2_bzDecompress(&m_stream);
            std::size_t consumed = in_size - m_stream.avail_in;
            std::size_t produced = out_size - m_stream.avail_out;
            m_input.consume(consumed);
            if (status == BZ_STREAM_END) {
                m_ended = true;
                return produced;
            }
            if (status != BZ_OK)
                return invalid_archive("corrupt bzip2 data (error " + std::to_string(status) + ")");
            if (produced > 0)
                return produced;
            if (in_size == 0)
                return invalid_archive("bzip2 data ends before the end of its stream");
            if (consumed == 0)
                return invalid_archive("corrupt bzip2 data (no progress)");
        }
    }

private:
    BoundedInput m_input;
    bz_stream m_stream;
    bool m_initialised = false;
    bool m_ended = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_bzip2(BoundedInput input)
{
    auto decoder = std::make_unique<Bzip2Decoder>(std::move(input));
    TRY(decoder->init());
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace velk::zip::decoders
