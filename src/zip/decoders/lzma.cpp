// Methods 14 (raw LZMA1 behind the ZIP LZMA header) and 95 (a whole .xz stream), both
// through liblzma.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <lzma.h>

#include "zip/decoders/decoders.h"
#include "zip/decoders/kept_memory.h"
#include "zip/decoders/library_read_loop.h"
#include "zip/errors.h"
#include "zip/records.h"

namespace velk::zip::decoders {
namespace {

// liblzma's largest allocation is the dictionary, as large as an XZ stream declares (megabytes)
// however small its entry, so each thread keeps it for its next entry. Only blocks of
// kKeptFrom or more go through the thread's slot: the small ones are liblzma's state, and one
// of them taking the kept dictionary would leave the dictionary itself to be allocated fresh.
class KeptDictionaryAllocator {
public:
    static const lzma_allocator* get()
    {
        static const lzma_allocator allocator{&allocate, &release, nullptr};
        return &allocator;
    }

private:
    // Each block starts with its size; the caller's memory follows at kHeader.
    static constexpr std::size_t kHeader = 64;
    static constexpr std::size_t kKeptFrom = std::size_t{1} << 20;

    static void* allocate(void*, std::size_t count, std::size_t size)
    {
        if (size != 0 && count > (SIZE_MAX - kHeader) / size)
            return nullptr;
        std::size_t bytes = count * size + kHeader;
        std::uint8_t* block = nullptr;
        if (bytes >= kKeptFrom) {
            KeptBlock kept = KeptBlock::take(KeptSlot::lzma_dictionary, bytes);
            bytes = kept.size();
            block = kept.release();
        } else {
            block = static_cast<std::uint8_t*>(std::malloc(bytes));
        }
        if (!block)
            return nullptr;
        std::memcpy(block, &bytes, sizeof bytes);
        return block + kHeader;
    }

    static void release(void*, void* memory)
    {
        if (!memory)
            return;
        std::uint8_t* block = static_cast<std::uint8_t*>(memory) - kHeader;
        std::size_t bytes = 0;
        std::memcpy(&bytes, block, sizeof bytes);
        if (bytes >= kKeptFrom)
            KeptBlock::adopt(KeptSlot::lzma_dictionary, block, bytes).give_back();
        else
            std::free(block);
    }
};

class LzmaDecoder final : public Decoder {
public:
    LzmaDecoder(BoundedInput input, const char* label)
        : m_read_loop(std::move(input), label)
        , m_label(label)
    {
        m_stream.allocator = KeptDictionaryAllocator::get();
    }
    ~LzmaDecoder() override { lzma_end(&m_stream); }
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;

    lzma_stream& stream() { return m_stream; }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        return m_read_loop.read(buffer, [this](std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
            m_stream.next_in = input.data();
            m_stream.avail_in = input.size();
            m_stream.next_out = output.data();
            m_stream.avail_out = output.size();
            lzma_ret status = lzma_code(&m_stream, input.empty() ? LZMA_FINISH : LZMA_RUN);
            LibraryStep step{.consumed = input.size() - m_stream.avail_in,
                             .produced = output.size() - m_stream.avail_out};
            if (status == LZMA_STREAM_END)
                step.stream_ended = true;
            else if (status == LZMA_MEMLIMIT_ERROR || status == LZMA_MEM_ERROR)
                step.failure =
                    Error(status == LZMA_MEM_ERROR ? ErrorKind::out_of_memory : ErrorKind::unsupported,
                          unsupported_archive(std::string(m_label) + " data needs more memory than the 256 MiB limit")
                              .message());
            else if (status != LZMA_OK && status != LZMA_BUF_ERROR)
                step.failure = invalid_archive("corrupt " + std::string(m_label) + " data (error " +
                                               std::to_string(static_cast<int>(status)) + ")");
            return step;
        });
    }

private:
    LibraryReadLoop m_read_loop;
    const char* m_label;
    lzma_stream m_stream = LZMA_STREAM_INIT;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_lzma(BoundedInput input, std::uint64_t uncompressed_size)
{
    // The ZIP LZMA header: version (2 bytes), properties size (2 bytes, always 5), then the
    // properties: one byte for lc/lp/pb and the dictionary size.
    std::uint8_t header[4];
    TRY(input.read_exact(header, "truncated LZMA header"));
    if (load_u16(header + 2) != 5)
        return invalid_archive("unexpected LZMA properties size");
    std::uint8_t properties[5];
    TRY(input.read_exact(properties, "truncated LZMA header"));
    unsigned literal_bits = properties[0] % 9;
    unsigned rest = properties[0] / 9;
    unsigned literal_position_bits = rest % 5;
    unsigned position_bits = rest / 5;
    if (position_bits > LZMA_PB_MAX)
        return invalid_archive("invalid LZMA properties");

    lzma_options_lzma options{};
    options.lc = literal_bits;
    options.lp = literal_position_bits;
    options.pb = position_bits;
    // No distance can reach further back than the entry's own size, so a dictionary larger
    // than the entry is never used; cutting it keeps a hostile declaration from costing memory.
    std::uint64_t dictionary = std::min<std::uint64_t>(load_u32(properties + 1), uncompressed_size);
    options.dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(dictionary, LZMA_DICT_SIZE_MIN));
    // The size is known from the directory; an end marker after it is accepted but not needed.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<std::uint32_t>(uncompressed_size);
    options.ext_size_high = static_cast<std::uint32_t>(uncompressed_size >> 32);

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder_memusage(filters) > kDecoderMemoryLimit)
        return unsupported_archive("LZMA data needs more memory than the 256 MiB limit");

    auto decoder = std::make_unique<LzmaDecoder>(std::move(input), "LZMA");
    lzma_ret status = lzma_raw_decoder(&decoder->stream(), filters);
    if (status == LZMA_MEM_ERROR)
        return decoder_out_of_memory("LZMA");
    if (status != LZMA_OK)
        return invalid_archive("invalid LZMA properties");
    return std::unique_ptr<Decoder>(std::move(decoder));
}

Result<std::unique_ptr<Decoder>> make_xz(BoundedInput input)
{
    auto decoder = std::make_unique<LzmaDecoder>(std::move(input), "XZ");
    lzma_ret status = lzma_stream_decoder(&decoder->stream(), kDecoderMemoryLimit, 0);
    if (status != LZMA_OK)
        return decoder_out_of_memory("XZ");
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace velk::zip::decoders
