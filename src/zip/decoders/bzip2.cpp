// Method 12 through libbz2.
#include <algorithm>
#include <climits>
#include <cstring>

#include <bzlib.h>

#include "zip/decoders/decoders.h"
#include "zip/decoders/library_read_loop.h"
#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

class Bzip2Decoder final : public Decoder {
public:
    explicit Bzip2Decoder(BoundedInput input)
        : m_read_loop(std::move(input), "bzip2")
    {
        std::memset(&m_stream, 0, sizeof m_stream);
    }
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
        return m_read_loop.read(buffer, [this](std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
            // libbz2 counts in unsigned int; a larger span is handed over in part.
            std::size_t in_size = std::min<std::size_t>(input.size(), UINT_MAX);
            std::size_t out_size = std::min<std::size_t>(output.size(), UINT_MAX);
            m_stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
            m_stream.avail_in = static_cast<unsigned>(in_size);
            m_stream.next_out = reinterpret_cast<char*>(output.data());
            m_stream.avail_out = static_cast<unsigned>(out_size);
            int status = BZ2_bzDecompress(&m_stream);
            LibraryStep step{.consumed = in_size - m_stream.avail_in, .produced = out_size - m_stream.avail_out};
            if (status == BZ_STREAM_END)
                step.stream_ended = true;
            else if (status != BZ_OK)
                step.failure = invalid_archive("corrupt bzip2 data (error " + std::to_string(status) + ")");
            return step;
        });
    }

private:
    LibraryReadLoop m_read_loop;
    bz_stream m_stream;
    bool m_initialised = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_bzip2(BoundedInput input)
{
    auto decoder = std::make_unique<Bzip2Decoder>(std::move(input));
    TRY(decoder->init());
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace velk::zip::decoders
