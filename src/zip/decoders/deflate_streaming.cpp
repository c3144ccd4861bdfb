// Method 8 streamed through a bounded window: ISA-L's inflate, with zlib's as the reference
// it falls back to on any failure.
#include "zip/decoders/deflate_streaming.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include "zip/decoders/library_read_loop.h"
#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

class ZlibDeflateDecoder final : public Decoder {
public:
    explicit ZlibDeflateDecoder(BoundedInput input)
        : m_read_loop(std::move(input), "deflate")
    {
        std::memset(&m_stream, 0, sizeof m_stream);
    }
    ~ZlibDeflateDecoder() override
    {
        if (m_initialised)
            inflateEnd(&m_stream);
    }
    ZlibDeflateDecoder(const ZlibDeflateDecoder&) = delete;
    ZlibDeflateDecoder& operator=(const ZlibDeflateDecoder&) = delete;

    Result<void> init()
    {
        // Negative window bits: a raw deflate stream, no zlib header or trailer.
        if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
            return decoder_out_of_memory("deflate");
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
            // zlib allocates its window on the first call and words a failure as damage;
            // the data may well be sound.
            if (status == Z_MEM_ERROR)
                step.failure = Error(ErrorKind::out_of_memory, step.failure->message());
            return step;
        });
    }

private:
    LibraryReadLoop m_read_loop;
    z_stream m_stream;
    bool m_initialised = false;
};

// Reads and drops the first count bytes of decoder's output; stops early at its end.
Result<void> skip_output(Decoder& decoder, std::uint64_t count)
{
    std::vector<std::uint8_t> discard(static_cast<std::size_t>(std::min<std::uint64_t>(count, 64 * 1024)));
    while (count > 0) {
        std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, discard.size()));
        std::size_t got = TRY(decoder.read(std::span(discard.data(), wanted)));
        if (got == 0)
            break;
        count -= got;
    }
    return {};
}

class IsalDeflateDecoder final : public Decoder {
public:
    explicit IsalDeflateDecoder(BoundedInput input)
        : m_entry_start(input)
        , m_read_loop(std::move(input), "deflate")
        , m_state(std::make_unique<inflate_state>())
    {
        isal_inflate_init(m_state.get());
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        if (m_fallback)
            return m_fallback->read(buffer);
        auto count =
            m_read_loop.read(buffer, [this](std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
                std::size_t in_size = std::min<std::size_t>(input.size(), UINT32_MAX);
                std::size_t out_size = std::min<std::size_t>(output.size(), UINT32_MAX);
                m_state->next_in = const_cast<std::uint8_t*>(input.data());
                m_state->avail_in = static_cast<std::uint32_t>(in_size);
                m_state->next_out = output.data();
                m_state->avail_out = static_cast<std::uint32_t>(out_size);
                int status = isal_inflate(m_state.get());
                LibraryStep step{.consumed = in_size - m_state->avail_in, .produced = out_size - m_state->avail_out};
                // The text is never shown: zlib decodes the entry again and gives its own.
                if (status < 0)
                    step.failure = invalid_archive("corrupt deflate data");
                else if (m_state->block_state == ISAL_BLOCK_FINISH)
                    step.stream_ended = true;
                return step;
            });
        if (!count.is_error()) {
            m_handed_out += count.value();
            return count;
        }
        // Whatever went wrong (corrupt or cut-short data, a read error) is left to zlib to
        // find again and to word, after the same bytes.
        m_state.reset();
        m_fallback = TRY(make_zlib_deflate(std::move(m_entry_start)));
        TRY(skip_output(*m_fallback, m_handed_out));
        return m_fallback->read(buffer);
    }

private:
    BoundedInput m_entry_start;
    LibraryReadLoop m_read_loop;
    std::unique_ptr<inflate_state> m_state;
    std::uint64_t m_handed_out = 0;
    std::unique_ptr<Decoder> m_fallback;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_zlib_deflate(BoundedInput input)
{
    auto decoder = std::make_unique<ZlibDeflateDecoder>(std::move(input));
    TRY(decoder->init());
    return std::unique_ptr<Decoder>(std::move(decoder));
}

Result<std::unique_ptr<Decoder>> make_streaming_deflate(BoundedInput input)
{
    return std::unique_ptr<Decoder>(std::make_unique<IsalDeflateDecoder>(std::move(input)));
}

}  // namespace velk::zip::decoders
