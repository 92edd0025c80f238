#pragma once
// The read engine's fifth operation, skip_while: a run of bytes consumed in
// one call, the steady loop of the set scans. On a plain file stream it makes
// the one-byte peek and skip of read.h for every byte, on locals, and writes
// the record once when the run ends; any other record it leaves untouched for
// the caller's general loop, which runs those steps through read.h one at a
// time.

#include "../core/arch.h"
#include "file_read.h"
#include "read.h"
#include "stream.h"

namespace stream {

// What skip_while did.
struct Run {
    // `next` of a run that the limit or the end of the input ended.
    static constexpr uint32_t NO_BYTE = 256;

    bool served;     // false: not a record this loop serves, and nothing was done
    uint32_t count;  // bytes consumed
    uint32_t next;   // the byte that ended the run, still in the stream, or NO_BYTE
};

namespace detail {

// A plain buffered file stream: a file stream's record read by the in-place
// file read, with no peek, read-some or peek-some handler, a buffer in place
// (mode 1 or 2) and a latch of 0 or 1. On such a record a scan's 16-byte
// prefetch reads nothing and cannot fail, and a one-byte peek is the file
// read into the window, so its steps may run on locals once the window is
// known to fit (skip_while tests that on the fields it loads anyway).
//
// A scan runs this test on entry, once per run of bytes, so it is written for
// few loads and branches: the magic and the kind as one word where a word
// holds both, the mode and the latch as one pair of bytes, the four handlers
// as one OR of XORs. The record may change between two scans, so none of
// these loads can be kept from one scan to the next.
inline bool plain_file(const Stream* stream)
{
    static_assert(offsetof(Stream, kind) == offsetof(Stream, magic) + 4, "the magic and the kind side by side");
    static_assert(
        offsetof(Stream, at_end) == offsetof(Stream, read_buf_mode) + 1, "the mode and the latch side by side");
    bool head_ok;
    if constexpr (sizeof(uintptr_t) == 8) {
        uint64_t head;
        __builtin_memcpy(&head, &stream->magic, sizeof head);
        // The magic is the half of the word that memory holds first.
        constexpr uint64_t FILE_HEAD =
            arch::MOST_SIGNIFICANT_FIRST ? uint64_t(MAGIC) << 32 | KIND_FILE : uint64_t(KIND_FILE) << 32 | MAGIC;
        head_ok = head == FILE_HEAD;
    } else {
        head_ok = stream->magic == MAGIC && stream->kind == KIND_FILE;
    }
    // Mode 1 or 2 and latch 0 or 1: less the lowest good pair (mode 1,
    // latch 0), the good pairs have no bit but the lowest of either byte.
    uint16_t pair;
    __builtin_memcpy(&pair, &stream->read_buf_mode, sizeof pair);
    constexpr uint32_t LOWEST = arch::MOST_SIGNIFICANT_FIRST ? BUF_CALLER << 8 : BUF_CALLER;
    const bool pair_ok = ((uint32_t(pair) - LOWEST) & ~uint32_t(0x0101)) == 0;
    // Each handler XOR what it must be (the file read, or null for the three
    // others, where the XOR is the pointer itself) is 0 exactly when it is
    // that, so their OR is 0 exactly when all four are: one test and one
    // branch in place of four.
    const uintptr_t handler_difference =
        (reinterpret_cast<uintptr_t>(stream->read_handler) ^ reinterpret_cast<uintptr_t>(&file::on_read)) |
        reinterpret_cast<uintptr_t>(stream->peek_handler) | reinterpret_cast<uintptr_t>(stream->read_some_handler) |
        reinterpret_cast<uintptr_t>(stream->peek_some_handler);
    return head_ok && handler_difference == 0 && pair_ok && stream->read_buf != nullptr;
}

// The window of the next read fits where the general peek puts it without
// making room: behind sound bookkeeping, or at 0 of a buffer of at least
// one byte when nothing is buffered, where the bookkeeping is sound as well.
// The usual record, bytes buffered from 0 on, takes the first test alone.
inline bool window_fits(const Stream* stream)
{
    const uint32_t start = stream->read_buf_start;
    const uint32_t buffered = stream->read_buf_count;
    if (start == 0 && buffered - 1 < stream->read_buf_size) [[likely]]
        return true;
    return buffered == 0 ? start == 0 && stream->read_buf_size != 0 : bookkeeping_ok(stream);
}

}  // namespace detail

// Consumes bytes while `table[byte] & mask` is set, at most `limit` (at least
// 1) of them. The results, the read calls and the record afterwards are
// those of the general loop: peek one byte, test it, skip it. The end mark:
// the input ended first (with or without bytes consumed). The bytes already
// buffered go first; after them every byte is read into the first byte of the
// buffer, and a byte consumed leaves the record as it was, so the record is
// written only where the run ends. A read that fails or comes back short goes
// through the read engine's own step.
[[gnu::always_inline]] inline Status skip_while(
    Stream* stream, const uint8_t* table, uint8_t mask, uint32_t limit, Run* run)
{
    run->count = 0;
    run->next = Run::NO_BYTE;
    run->served = false;
    if (!detail::plain_file(stream) || !detail::window_fits(stream)) [[unlikely]]
        return err::success();
    uint8_t* const buf = stream->read_buf;
    uint32_t start = stream->read_buf_start;
    uint32_t buffered = stream->read_buf_count;
    run->served = true;
    uint32_t n = 0;
    // What earlier peeks left in the buffer; the start goes back to 0 as the
    // buffer empties, as a skip sets it.
    while (buffered != 0) {
        const uint8_t c = buf[start];
        if ((table[c] & mask) == 0) {
            run->next = c;
            break;
        }
        ++start;
        if (--buffered == 0)
            start = 0;
        if (++n == limit)
            break;
    }
    run->count = n;
    stream->read_buf_start = start;
    stream->read_buf_count = buffered;
    if (run->next != Run::NO_BYTE || n == limit)
        return err::success();
    // The room is there (window_fits), so the latch decides, as in the peek.
    if (stream->at_end == 1)
        return err::at_end();
    const uint32_t descriptor = *file::descriptor_of(stream);
    // Counted down: the count is limit minus what is left.
    uint32_t left = limit - n;
    for (;;) {
        uint32_t got = 0;
        Status st = sys::read(descriptor, buf, 1, &got);
        if (!st.ok || got != 1) [[unlikely]] {
            run->count = limit - left;
            TRY(detail::take_read(stream, st, got, 1));
            // Nothing came: the end, latched or not, as the peek reports it.
            return err::at_end();
        }
        const uint8_t c = buf[0];
        if ((table[c] & mask) == 0) {
            run->count = limit - left;
            run->next = c;
            stream->read_buf_count = 1;
            return err::success();
        }
        if (--left == 0) {
            run->count = limit;
            return err::success();
        }
    }
}

}  // namespace stream
