// Method 8 through zlib's raw inflate.
#include <algorithm>
#include <climits>
#include <cstring>

#include <zlib.h>

#include "zip/decoders/decoders.h"
#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

class DeflateDecoder final : public Decoder {
public:
    explicit DeflateDecoder(BoundedInput input) : m_input(std::move(input)) { std::memset(&m_stream, 0, sizeof m_stream); }
    ~DeflateDecoder() override
    {
        if (m_initialised)
            inflateEnd(&m_stream);
    }
    DeflateDecoder(const DeflateDecoder&) = delete;
    DeflateDecoder& operator=(const DeflateDecoder&) = delete;

    Result<void> init()
    {
        // Negative window bits: a raw deflate stream, no zlib header or trailer.
        if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
            return Error("cannot set up the deflate decoder: out of memory");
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
            m_stream.next_in = const_cast<Bytef*>(available.data());
            m_stream.avail_in = static_cast<uInt>(in_size);
            m_stream.next_out = buffer.data();
            m_stream.avail_out = static_cast<uInt>(out_size);
            int status = inflate(&m_stream, Z_NO_FLUSH);
            std::size_t consumed = in_size - m_stream.avail_in;
            std::size_t produced = out_size - m_stream.avail_out;
            m_input.consume(consumed);
            if (status == Z_STREAM_END) {
                m_ended = true;
                return produced;
            }
            if (status != Z_OK && status != Z_BUF_ERROR)
                return invalid_archive(std::string("corrupt deflate data (") +
                                       (m_stream.msg ? m_stream.msg : "unknown error") + ")");
            if (produced > 0)
                return produced;
            if (in_size == 0)
                return invalid_archive("deflate data ends before the end of its stream");
            if (consumed == 0)
                return invalid_archive("corrupt deflate data (no progress)");
        }
    }

private:
    BoundedInput m_input;
    z_stream m_stream;
    bool m_initialised = false;
    bool m_ended = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_deflate(BoundedInput input)
{
    auto decoder = std::make_unique<DeflateDecoder>(std::move(input));
    TRY(decoder->init());
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace velk::zip::decoders
