/*
 * Serves a stream from an in-memory string and keeps written bytes in another, so the engine can
 * be driven without a real file. The constructor installs a handler for each slot asked for; reads
 * and skips move one shared position, while peeks only look at it. Handlers log their call before
 * doing anything else, and the planned failures of reads, writes and closes are found by counting
 * that log.
 */
#include "support/fake_stream.h"

#include <string.h>

namespace fake {

// Valid only for a record embedded in a FakeStream, at offset 0 as the constructor asserts.
static FakeStream* of(Stream* stream) { return reinterpret_cast<FakeStream*>(stream); }

static bool fails_now(const FakeStream& f, Op op, int at)
{
    // The current call is already logged, so `at` counts from zero: 0 fails the first call of this
    // op, when the count is 1. A negative `at` never fails, and calls after the failing one work
    // again.
    return at >= 0 && f.count_of(op) == static_cast<uint32_t>(at) + 1;
}

FakeStream::FakeStream(std::string bytes, Slots slots) : record {}, input(std::move(bytes))
{
    static_assert(offsetof(FakeStream, record) == 0, "the record comes first");
    record.magic = stream::MAGIC;
    record.kind = stream::tag('F', 'A', 'K', 'E');
    record.read_handler = slots.read ? on_read : nullptr;
    record.read_some_handler = slots.read_some ? on_read_some : nullptr;
    record.peek_handler = slots.peek ? on_peek : nullptr;
    record.peek_some_handler = slots.peek_some ? on_peek_some : nullptr;
    record.skip_handler = slots.skip ? on_skip : nullptr;
    record.write_handler = slots.write ? on_write : nullptr;
    record.close_handler = slots.close ? on_close : nullptr;
    record.read_buf_mode = stream::BUF_OWN;
}

uint32_t FakeStream::count_of(Op op) const
{
    uint32_t n = 0;
    for (const Call& c : calls)
        n += c.op == op ? 1 : 0;
    return n;
}

// Delivers up to `count` bytes; fewer only at the end of the input, with the
// end mark, as the read handler's contract wants.
static Status deliver(FakeStream& f, Op op, void* dest, uint32_t count, uint32_t cap, uint32_t* stored)
{
    f.calls.push_back({ op, count });
    // A planned failure leaves the position and `*stored` untouched. Read and read_some share
    // `fail_read_at` but are counted apart.
    if (fails_now(f, op, f.fail_read_at))
        return err::fail(f.code);
    size_t left = f.input.size() - f.position;
    uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    // A cap of 0 means no limit.
    if (cap != 0 && n > cap)
        n = cap;
    memcpy(dest, f.input.data() + f.position, n);
    f.position += n;
    *stored = n;
    // With 10 bytes, a count of 16 and a cap of 4, calls deliver 4, 4 and 2, and only the last
    // carries the end mark. A count met exactly by the last bytes gets no mark; the next call
    // does.
    return n < count && f.position == f.input.size() ? err::at_end() : err::success();
}

Status on_read(Stream* stream, void* dest, uint32_t count, uint32_t* stored)
{
    return deliver(*of(stream), Op::read, dest, count, 0, stored);
}

Status on_read_some(Stream* stream, void* dest, uint32_t count, uint32_t* stored)
{
    FakeStream& f = *of(stream);
    return deliver(f, Op::read_some, dest, count, f.read_chunk, stored);
}

static Status show(FakeStream& f, Op op, uint32_t count, uint32_t cap, uint32_t* count_out, const uint8_t** bytes)
{
    f.calls.push_back({ op, count });
    size_t left = f.input.size() - f.position;
    uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    if (cap != 0 && n > cap)
        n = cap;
    if (count_out != nullptr)
        *count_out = n;
    if (bytes != nullptr)
        *bytes = reinterpret_cast<const uint8_t*>(f.input.data() + f.position);
    // The position has not moved, so `n` is added to see whether the bytes shown reach the end.
    return n < count && f.position + n == f.input.size() ? err::at_end() : err::success();
}

Status on_peek(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes)
{
    return show(*of(stream), Op::peek, count, 0, count_out, bytes);
}

Status on_peek_some(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes)
{
    FakeStream& f = *of(stream);
    return show(f, Op::peek_some, count, f.read_chunk, count_out, bytes);
}

Status on_skip(Stream* stream, uint32_t count)
{
    FakeStream& f = *of(stream);
    f.calls.push_back({ Op::skip, count });
    size_t left = f.input.size() - f.position;
    // Skipping too far still consumes what is left; skipping exactly the rest succeeds without the
    // mark.
    if (left < count) {
        f.position = f.input.size();
        return err::at_end();
    }
    f.position += count;
    return err::success();
}

Status on_write(Stream* stream, const void* src, uint32_t count, uint32_t* value)
{
    FakeStream& f = *of(stream);
    f.calls.push_back({ Op::write, count });
    // A failed write adds nothing to `output`.
    if (fails_now(f, Op::write, f.fail_write_at))
        return err::fail(f.code);
    f.output.append(static_cast<const char*>(src), count);
    *value = f.write_value;
    return err::success();
}

Status on_close(Stream* stream)
{
    FakeStream& f = *of(stream);
    f.calls.push_back({ Op::close, 0 });
    if (fails_now(f, Op::close, f.fail_close_at))
        return err::fail(f.code);
    return err::success();
}

}  // namespace fake
