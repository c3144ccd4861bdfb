/*
 * Hands out one window of a source front to back, through an internal buffer or straight into the
 * caller's memory. Only peek() fills the buffer; read_exact() loops over it, while read_some() and
 * skip() go around the buffer once it is used up. m_next_offset already lies past the buffered
 * bytes, whereas m_remaining still counts them, so the source holds m_remaining - (m_end -
 * m_begin) unread bytes of the window.
 */
#include "zip/bounded_input.h"

#include <algorithm>
#include <cstring>

#include "zip/errors.h"

namespace velk::zip {

BoundedInput::BoundedInput(std::shared_ptr<const ByteSource> source, std::uint64_t offset, std::uint64_t length,
                           std::size_t buffer_size)
    : m_source(std::move(source))
    , m_next_offset(offset)
    , m_remaining(length)
    , m_buffer_size(buffer_size)
{
}

Result<std::span<const std::uint8_t>> BoundedInput::peek()
{
    if (m_begin == m_end) {
        std::uint64_t unread = m_remaining;  // nothing is buffered, so all of it is unread
        if (unread == 0)
            return std::span<const std::uint8_t>();
        // A small window gets a small buffer: archives of many tiny files stay cheap.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(unread, m_buffer_size));
        // The vector only grows and may keep stale bytes at its tail; m_end, not its size, bounds
        // the valid ones.
        if (m_buffer.size() < want)
            m_buffer.resize(want);
        TRY(m_source->read_at(m_next_offset, std::span(m_buffer.data(), want)));
        m_next_offset += want;
        m_begin = 0;
        m_end = want;
    }
    return std::span<const std::uint8_t>(m_buffer.data() + m_begin, m_end - m_begin);
}

Result<std::size_t> BoundedInput::read_some(std::span<std::uint8_t> buffer)
{
    if (m_begin == m_end) {
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_remaining));
        if (count > 0)
            TRY(m_source->read_at(m_next_offset, buffer.first(count)));
        m_next_offset += count;
        m_remaining -= count;
        return count;
    }
    // Stops at the end of the buffer even if the caller has room: with 10 bytes buffered and room
    // for 100 it answers 10.
    std::size_t count = std::min(buffer.size(), m_end - m_begin);
    std::memcpy(buffer.data(), m_buffer.data() + m_begin, count);
    consume(count);
    return count;
}

Result<void> BoundedInput::read_exact(std::span<std::uint8_t> buffer, const char* what_is_short)
{
    // Checked first, so a short window fails with nothing consumed, and peek() in the loop cannot
    // come back empty and stall it.
    if (buffer.size() > m_remaining)
        return invalid_archive(what_is_short);
    std::size_t done = 0;
    while (done < buffer.size()) {
        auto available = TRY(peek());
        std::size_t count = std::min(available.size(), buffer.size() - done);
        std::memcpy(buffer.data() + done, available.data(), count);
        consume(count);
        done += count;
    }
    return {};
}

Result<void> BoundedInput::skip(std::uint64_t count, const char* what_is_short)
{
    if (count > m_remaining)
        return invalid_archive(what_is_short);
    std::uint64_t buffered = m_end - m_begin;
    if (count <= buffered) {
        consume(static_cast<std::size_t>(count));
        return {};
    }
    // Past the buffer: move the read position instead of reading what is skipped.
    m_next_offset += count - buffered;
    // With 100 bytes buffered and a count of 250, the offset moves by 150 but m_remaining drops by
    // 250.
    m_remaining -= count;
    m_begin = m_end = 0;
    return {};
}

}  // namespace velk::zip
