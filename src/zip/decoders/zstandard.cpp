// Method 93 through libzstd.
#include <memory>

#include <zstd.h>
#include <zstd_errors.h>

#include "base/per_thread.h"
#include "zip/decoders/decoders.h"
#include "zip/decoders/library_read_loop.h"
#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

// 2^27 bytes: libzstd's own default ceiling, stated so the limit cannot drift.
constexpr int kMaxWindowLog = 27;

struct FreeContext {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using Context = std::unique_ptr<ZSTD_DCtx, FreeContext>;

// The context each thread keeps between entries: a fresh one per entry costs more in
// clearing and first touching its tables and window than small entries take to decode.
// A decoder takes it while it runs, so two decoders on one thread never share it.
Context& spare_context()
{
    struct SpareContext {
        Context context;
    };
    return per_thread<SpareContext>().context;
}

Context take_context()
{
    Context context = std::move(spare_context());
    if (context && ZSTD_isError(ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_and_parameters)))
        context.reset();
    if (!context)
        context.reset(ZSTD_createDCtx());
    return context;
}

class ZstandardDecoder final : public Decoder {
public:
    explicit ZstandardDecoder(BoundedInput input)
        : m_read_loop(std::move(input), "Zstandard")
        , m_owned(take_context())
        , m_context(m_owned.get())
    {
    }
    ~ZstandardDecoder() override
    {
        if (m_owned && !spare_context())
            spare_context() = std::move(m_owned);
    }
    ZstandardDecoder(const ZstandardDecoder&) = delete;
    ZstandardDecoder& operator=(const ZstandardDecoder&) = delete;

    Result<void> init()
    {
        if (!m_context)
            return decoder_out_of_memory("Zstandard");
        if (ZSTD_isError(ZSTD_DCtx_setParameter(m_context, ZSTD_d_windowLogMax, kMaxWindowLog)))
            return Error("cannot set up the Zstandard decoder");
        return {};
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        return m_read_loop.read(buffer, [this](std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
            ZSTD_inBuffer in{input.data(), input.size(), 0};
            ZSTD_outBuffer out{output.data(), output.size(), 0};
            std::size_t status = ZSTD_decompressStream(m_context, &out, &in);
            LibraryStep step{.consumed = in.pos, .produced = out.pos};
            if (ZSTD_isError(status)) {
                ZSTD_ErrorCode code = ZSTD_getErrorCode(status);
                if (code == ZSTD_error_frameParameter_windowTooLarge)
                    step.failure = unsupported_archive("Zstandard data needs a window larger than 128 MiB");
                else
                    step.failure =
                        invalid_archive(std::string("corrupt Zstandard data (") + ZSTD_getErrorName(status) + ")");
                // The library words a failed allocation as its other errors; it is no damage
                // to the data, which a fresh download would not mend.
                if (code == ZSTD_error_memory_allocation)
                    step.failure = Error(ErrorKind::out_of_memory, step.failure->message());
                return step;
            }
            // 0 means a frame was completely decoded and flushed. A later frame may follow it,
            // so the entry's data ends only where a frame ends and none of its bytes are left.
            step.stream_ended = status == 0 && in.pos == m_read_loop.remaining_input();
            return step;
        });
    }

private:
    LibraryReadLoop m_read_loop;
    Context m_owned;
    ZSTD_DCtx* m_context;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_zstandard(BoundedInput input)
{
    auto decoder = std::make_unique<ZstandardDecoder>(std::move(input));
    TRY(decoder->init());
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace velk::zip::decoders
