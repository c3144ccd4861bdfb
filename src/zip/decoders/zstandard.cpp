// Method 93 through libzstd.
#include <zstd.h>
#include <zstd_errors.h>

#include "zip/decoders/decoders.h"
#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

// 2^27 bytes: libzstd's own default ceiling, stated so the limit cannot drift.
constexpr int kMaxWindowLog = 27;

class ZstandardDecoder final : public Decoder {
public:
    explicit ZstandardDecoder(BoundedInput input) : m_input(std::move(input)), m_context(ZSTD_createDCtx()) {}
    ~ZstandardDecoder() override { ZSTD_freeDCtx(m_context); }
    ZstandardDecoder(const ZstandardDecoder&) = delete;
    ZstandardDecoder& operator=(const ZstandardDecoder&) = delete;

    Result<void> init()
    {
        if (!m_context)
            return Error("cannot set up the Zstandard decoder: out of memory");
        if (ZSTD_isError(ZSTD_DCtx_setParameter(m_context, ZSTD_d_windowLogMax, kMaxWindowLog)))
            return Error("cannot set up the Zstandard decoder");
        return {};
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        for (;;) {
            auto available = TRY(m_input.peek());
            // A frame has just ended and nothing follows it: the end of the entry's data.
            if (available.empty() && m_frame_complete)
                return std::size_t{0};
            ZSTD_inBuffer in{available.data(), available.size(), 0};
            ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
            std::size_t status = ZSTD_decompressStream(m_context, &out, &in);
            m_input.consume(in.pos);
            if (ZSTD_isError(status)) {
                if (ZSTD_getErrorCode(status) == ZSTD_error_frameParameter_windowTooLarge)
                    return unsupported_archive("Zstandard data needs a window larger than 128 MiB");
                return invalid_archive(std::string("corrupt Zstandard data (") + ZSTD_getErrorName(status) + ")");
            }
            // 0 means a frame was completely decoded and flushed; a later frame may follow.
            m_frame_complete = status == 0;
            if (out.pos > 0)
                return out.pos;
            if (available.empty()) {
                if (m_frame_complete)
                    return std::size_t{0};
                return invalid_archive("Zstandard data ends before the end of its stream");
            }
            if (in.pos == 0)
                return invalid_archive("corrupt Zstandard data (no progress)");
        }
    }

private:
    BoundedInput m_input;
    ZSTD_DCtx* m_context;
    bool m_frame_complete = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_zstandard(BoundedInput input)
{
    auto decoder = std::make_unique<ZstandardDecoder>(std::move(input));
    TRY(decoder->init());
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace velk::zip::decoders
