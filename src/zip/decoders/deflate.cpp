// Method 8: libdeflate's whole-buffer inflate for entries up to a size bound, a streaming
// inflate for larger ones, and zlib's for any entry libdeflate does not decode cleanly.
#include <algorithm>
#include <cstring>
#include <utility>

#include <libdeflate.h>

#include "base/per_thread.h"
#include "zip/decoders/decoders.h"
#include "zip/decoders/deflate_streaming.h"
#include "zip/decoders/kept_memory.h"
#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

// Each thread keeps its input and output buffers (up to kWholeBufferDeflateLimit bytes each)
// for its next entry: memory freshly mapped for every entry costs a page fault per page
// touched, more than libdeflate spends decoding it. They are kept apart because with one
// buffer only, an entry needing both got the second fresh each time.
Result<KeptBlock> take_scratch(KeptSlot slot, std::size_t size)
{
    KeptBlock block = KeptBlock::take(slot, size);
    if (!block.data())
        return decoder_out_of_memory("deflate");
    return block;
}

// Decodes the whole entry in one call on its first read (libdeflate decodes about twice as
// fast as zlib's inflate, but only from one buffer into another). When the caller's buffer
// holds the whole entry it is decoded straight into it; otherwise into a scratch buffer the
// bytes are then handed out from. Only a stream that ends exactly at the declared size is
// accepted; on anything else the entry is decoded again by zlib, so a damaged entry fails
// with the same error and after the same bytes as it always did.
class WholeBufferDeflateDecoder final : public Decoder {
public:
    WholeBufferDeflateDecoder(BoundedInput input, std::size_t uncompressed_size)
        : m_input(std::move(input))
        , m_size(uncompressed_size)
    {
    }
    ~WholeBufferDeflateDecoder() override { m_output.give_back(); }
    WholeBufferDeflateDecoder(const WholeBufferDeflateDecoder&) = delete;
    WholeBufferDeflateDecoder& operator=(const WholeBufferDeflateDecoder&) = delete;

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        if (m_fallback)
            return m_fallback->read(buffer);
        if (!m_decoded) {
            bool into_caller = buffer.size() >= m_size;
            if (!into_caller)
                m_output = TRY(take_scratch(KeptSlot::deflate_output, m_size));
            std::uint8_t* target = into_caller ? buffer.data() : m_output.data();
            if (!TRY(decode_whole(target))) {
                m_output.give_back();
                m_fallback = TRY(make_zlib_deflate(std::move(m_input)));
                return m_fallback->read(buffer);
            }
            m_decoded = true;
            if (into_caller) {
                m_handed_out = m_size;
                return m_size;
            }
        }
        std::size_t count = std::min(buffer.size(), m_size - m_handed_out);
        if (count > 0)
            std::memcpy(buffer.data(), m_output.data() + m_handed_out, count);
        m_handed_out += count;
        if (m_handed_out == m_size)
            m_output.give_back();
        return count;
    }

private:
    // True when libdeflate decoded exactly the declared size into target (m_size bytes);
    // m_input is left at the start of the entry for the fallback either way.
    Result<bool> decode_whole(std::uint8_t* target)
    {
        std::size_t compressed_size = static_cast<std::size_t>(m_input.remaining());
        // Compressed data that fits the input's own buffer is decoded where it lies.
        std::span<const std::uint8_t> compressed;
        if (compressed_size <= BoundedInput::kDefaultBufferSize)
            compressed = TRY(m_input.peek());
        KeptBlock copy;
        if (compressed.size() < compressed_size) {
            copy = TRY(take_scratch(KeptSlot::deflate_input, compressed_size));
            BoundedInput rest = m_input;
            for (std::size_t done = 0; done < compressed_size;)
                done += TRY(rest.read_some(std::span(copy.data() + done, compressed_size - done)));
            compressed = std::span<const std::uint8_t>(copy.data(), compressed_size);
        }
        bool decoded = false;
        if (libdeflate_decompressor* decompressor = thread_decompressor()) {
            std::size_t produced = 0;
            libdeflate_result status = libdeflate_deflate_decompress_ex(
                decompressor, compressed.data(), compressed.size(), target, m_size, nullptr, &produced);
            decoded = status == LIBDEFLATE_SUCCESS && produced == m_size;
        }
        copy.give_back();
        return decoded;
    }

    struct FreeDecompressor {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };

    // One decompressor per thread, for all its entries: archives of many small files would
    // otherwise allocate one per entry. A call leaves it ready for the next, and decode_whole
    // does not return while it uses it, so two decoders alive on one thread can share it.
    // Null when out of memory.
    static libdeflate_decompressor* thread_decompressor()
    {
        struct ThreadDecompressor {
            std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor{libdeflate_alloc_decompressor()};
        };
        return per_thread<ThreadDecompressor>().decompressor.get();
    }

    BoundedInput m_input;
    std::size_t m_size;
    KeptBlock m_output;
    std::size_t m_handed_out = 0;
    bool m_decoded = false;
    std::unique_ptr<Decoder> m_fallback;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_deflate(BoundedInput input, std::uint64_t uncompressed_size)
{
    // Both buffers are held at once: the bound keeps an entry's memory under 2 x 8 MiB.
    // Compressed data larger than its output is stored blocks or damage; it is streamed.
    if (uncompressed_size <= kWholeBufferDeflateLimit && input.remaining() <= kWholeBufferDeflateLimit)
        return std::unique_ptr<Decoder>(
            std::make_unique<WholeBufferDeflateDecoder>(std::move(input), static_cast<std::size_t>(uncompressed_size)));
    return make_streaming_deflate(std::move(input));
}

}  // namespace velk::zip::decoders
