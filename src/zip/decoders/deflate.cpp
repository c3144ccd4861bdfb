// Method 8 through zlib's raw inflate.
#include <algorithm>
#include <climits>
#include <cstring>

#include <zlib.h>

#include "zip/decoders/decoders.h"
#include "zip/decoders/library_read_loop.h"
#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

class DeflateDecoder final : public Decoder {
public:
    explicit DeflateDecoder(BoundedInput input)
        : m_read_loop(std::move(input), "deflate")
    {
        std::memset(&m_stream, 0, sizeof m_stream);
    }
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
        return m_read_loop.read(buffer, [this](std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
            // zlib counts in uInt; a larger span is handed over in part.
            std::size_t in_size = std::min<std::size_t>(input.size(), UINT_MAX);
            std::size_t out_size = std::min<std::size_t>(output.size(), UINT_MAX);
            m_stream.next_in = const_cast<Bytef*>(input.data());
            m_stream.avail_in = static_cast<uInt>(in_size);
            m_stream.next_out = output.data();
            m_stream.avail_out = static_cast<uInt>(out_size);
            int status = inflate(&m_stream, Z_NO_FLUSH);
            LibraryStep step{.consumed = in_size - m_stream.avail_in, .produced = out_size - m_stream.avail_out};
            // Z_BUF_ERROR only says that no progress was possible, which the loop judges.
            if (status == Z_STREAM_END)
                step.stream_ended = true;
            else if (status != Z_OK && status != Z_BUF_ERROR)
                step.failure = invalid_archive(std::string("corrupt deflate data (") +
                                               (m_stream.msg ? m_stream.msg : "unknown error") + ")");
            return step;
        });
    }

private:
    LibraryReadLoop m_read_loop;
    z_stream m_stream;
    bool m_initialised = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_deflate(BoundedInput input)
{
    auto decoder = std::make_unique<DeflateDecoder>(std::move(input));
    TRY(decoder->init());
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace velk::zip::decoders
