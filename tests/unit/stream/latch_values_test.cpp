// The one-byte flags of the record hold other values than 0 and 1 when memory
// is reused or damaged: the end latch counts as set only at 1 (and a short
// peek_some result with any other non-zero value is an internal fault), and a
// record is released only when `owned` is 1.

#include <optional>
#include <string>
#include <vector>

#include "runtime/stream/read.h"
#include "runtime/stream/stream.h"
#include "runtime/text/text.h"
#include "support/fake_stream.h"
#include "support/heap_fixture.h"

namespace {

using ::PrintTo;
using fake::Call;
using fake::FakeStream;
using fake::Op;
using Calls = std::vector<Call>;

// Every value a byte flag can hold, grouped as the rules tell them apart.
constexpr uint8_t FLAG_VALUES[] = { 0, 1, 2, 0x80, 0xFF };

constexpr uint32_t UNWRITTEN = 0xEE;

// ---- at_end, in every operation that reads it

enum class Act { peek, peek_char, peek_some, skip, skip_in_set, read_line };

// Record states reached through the exported operations before the latch is
// set, so that each operation meets it on the path a caller takes.
void nothing_yet(FakeStream&) { }
void one_buffered(FakeStream& f)
{
    uint32_t c = 0;
    ASSERT_TRUE(has_status(stream::peek_char(f.stream(), &c), OK));
}
void three_buffered(FakeStream& f)
{
    uint32_t n = 0;
    const uint8_t* bytes = nullptr;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 3, &n, &bytes), OK));
}
// A one-byte buffer in place and empty: the steady state of a byte-wise scan.
void buffer_in_place(FakeStream& f)
{
    one_buffered(f);
    ASSERT_TRUE(has_status(stream::skip(f.stream(), 1, nullptr), OK));
}

struct Outcome {
    err::ErrorCode code;
    bool end;
    uint32_t value;  // the count, character or consumed count the operation gives out
    Calls calls;
    std::string rest;  // what the source still holds afterwards
    bool latches;      // at_end is 1 afterwards; otherwise it keeps its value
};

struct LatchCase {
    const char* name;
    const char* input;
    fake::Slots slots;
    uint32_t read_chunk;
    void (*prepare)(FakeStream&);
    Act act;
    uint32_t count;
    Outcome at_one;
    Outcome at_zero;
    std::optional<Outcome> at_other;  // none: as at_zero
};

const fake::Slots PLAIN = {};
const fake::Slots WITH_SKIP = { .skip = true };
const fake::Slots WITH_READ_SOME = { .read_some = true };

const LatchCase LATCH_CASES[] = {
    { "peek_of_three_before_any_buffer", "abcdef", PLAIN, 0, nothing_yet, Act::peek, 3,
        { OK, true, 0, {}, "abcdef", false }, { OK, false, 3, { { Op::read, 3 } }, "def", false }, {} },
    { "peek_of_three_with_one_buffered", "abcdef", PLAIN, 0, one_buffered, Act::peek, 3,
        { OK, true, 1, {}, "bcdef", false }, { OK, false, 3, { { Op::read, 2 } }, "def", false }, {} },
    { "peek_of_one_with_the_buffer_in_place", "abcdef", PLAIN, 0, buffer_in_place, Act::peek, 1,
        { OK, true, 0, {}, "bcdef", false }, { OK, false, 1, { { Op::read, 1 } }, "cdef", false }, {} },
    { "peek_that_meets_the_end_sets_one", "ab", PLAIN, 0, nothing_yet, Act::peek, 3, { OK, true, 0, {}, "ab", false },
        { OK, true, 2, { { Op::read, 3 } }, "", true }, {} },
    { "peek_char_before_any_buffer", "abcdef", PLAIN, 0, nothing_yet, Act::peek_char, 0,
        { OK, true, 0, {}, "abcdef", false }, { OK, false, 'a', { { Op::read, 1 } }, "bcdef", false }, {} },
    { "peek_char_with_the_buffer_in_place", "abcdef", PLAIN, 0, buffer_in_place, Act::peek_char, 0,
        { OK, true, 0, {}, "bcdef", false }, { OK, false, 'b', { { Op::read, 1 } }, "cdef", false }, {} },
    { "peek_char_that_meets_the_end_sets_one", "a", PLAIN, 0, buffer_in_place, Act::peek_char, 0,
        { OK, true, 0, {}, "", false }, { OK, true, 0, { { Op::read, 1 } }, "", true }, {} },
    { "skip_of_three_with_one_buffered", "abcdef", PLAIN, 0, one_buffered, Act::skip, 3,
        { OK, true, 1, {}, "bcdef", false }, { OK, false, 3, { { Op::read, 2 } }, "def", false }, {} },
    { "skip_handler_with_one_buffered", "abcdef", WITH_SKIP, 0, one_buffered, Act::skip, 3,
        { OK, true, 1, {}, "bcdef", false }, { OK, false, 3, { { Op::skip, 2 } }, "def", false }, {} },
    // Beyond an empty buffer the source is asked again whatever the latch holds.
    { "skip_past_empty_buffer_ignores_latch", "abcdef", PLAIN, 0, buffer_in_place, Act::skip, 2,
        { OK, false, 2, { { Op::read, 2 } }, "def", false }, { OK, false, 2, { { Op::read, 2 } }, "def", false }, {} },
    { "peek_some_short_without_read_some", "abcdef", PLAIN, 0, nothing_yet, Act::peek_some, 16,
        { OK, true, 0, {}, "abcdef", false }, { OK, false, 0, {}, "abcdef", false },
        Outcome { err::ERR_ASSERTION, false, 0, {}, "abcdef", false } },
    { "peek_some_short_buffer_in_place", "abcdef", PLAIN, 0, buffer_in_place, Act::peek_some, 16,
        { OK, true, 0, {}, "bcdef", false }, { OK, false, 0, {}, "bcdef", false },
        Outcome { err::ERR_ASSERTION, false, 0, {}, "bcdef", false } },
    { "peek_some_full_from_the_buffer", "abcdef", PLAIN, 0, three_buffered, Act::peek_some, 2,
        { OK, false, 2, {}, "def", false }, { OK, false, 2, {}, "def", false }, {} },
    { "peek_some_short_from_read_some", "abcdef", WITH_READ_SOME, 2, nothing_yet, Act::peek_some, 4,
        { OK, true, 0, {}, "abcdef", false }, { OK, false, 2, { { Op::read_some, 4 } }, "cdef", false },
        Outcome { err::ERR_ASSERTION, false, 2, { { Op::read_some, 4 } }, "cdef", false } },
    { "peek_some_read_some_end_sets_one", "ab", WITH_READ_SOME, 0, nothing_yet, Act::peek_some, 4,
        { OK, true, 0, {}, "ab", false }, { OK, true, 2, { { Op::read_some, 4 } }, "", true }, {} },
    // The scans and line input open with a 16-byte peek_some: a latch of
    // another value stops them there, before a byte is read.
    { "skip_in_set_opens_with_its_prefetch", "  x", PLAIN, 0, nothing_yet, Act::skip_in_set, 0,
        { OK, true, 0, {}, "  x", false },
        { OK, false, 2, { { Op::read, 1 }, { Op::read, 1 }, { Op::read, 1 } }, "", false },
        Outcome { err::ERR_ASSERTION, false, UNWRITTEN, {}, "  x", false } },
    { "read_line_opens_with_its_prefetch", "ab\n", PLAIN, 0, nothing_yet, Act::read_line, 0,
        { err::ERR_END_OF_FILE, false, UNWRITTEN, {}, "ab\n", false },
        { OK, false, 2, { { Op::read, 1 }, { Op::read, 1 }, { Op::read, 1 } }, "", false },
        Outcome { err::ERR_ASSERTION, false, UNWRITTEN, {}, "ab\n", false } },
};

Status act(const LatchCase& c, FakeStream& f, uint32_t* value)
{
    const uint8_t* bytes = nullptr;
    char line[8];
    switch (c.act) {
    case Act::peek:
        return stream::peek(f.stream(), c.count, value, &bytes);
    case Act::peek_char:
        return stream::peek_char(f.stream(), value);
    case Act::peek_some:
        return stream::peek_some(f.stream(), c.count, value, &bytes);
    case Act::skip:
        return stream::skip(f.stream(), c.count, value);
    case Act::skip_in_set:
        return text::skip_in_set(f.stream(), " ", value);
    case Act::read_line:
        return text::read_line(f.stream(), line, sizeof line, value);
    }
    return err::fail(err::ERR_ASSERTION);
}

class EndLatch : public HeapTest, public ::testing::WithParamInterface<LatchCase> { };

TEST_P(EndLatch, OnlyOneIsSet)
{
    const LatchCase& c = GetParam();
    for (uint8_t latch : FLAG_VALUES) {
        SCOPED_TRACE(testing::Message() << "at_end " << static_cast<int>(latch));
        const Outcome& want = latch == 1 ? c.at_one : latch == 0 || !c.at_other ? c.at_zero : *c.at_other;
        FakeStream f(c.input, c.slots);
        f.read_chunk = c.read_chunk;
        c.prepare(f);
        f.calls.clear();
        f.record.at_end = latch;
        uint32_t value = UNWRITTEN;
        EXPECT_TRUE(has_status(act(c, f, &value), want.code, want.end));
        EXPECT_EQ(value, want.value);
        EXPECT_EQ(f.calls, want.calls);
        EXPECT_EQ(f.rest(), want.rest);
        EXPECT_EQ(f.record.at_end, want.latches ? 1 : latch);
        ASSERT_TRUE(has_status(stream::close(f.stream()), OK));
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, EndLatch, ::testing::ValuesIn(LATCH_CASES), CaseName());

// ---- owned, in every operation that reads it

Status refusing_close(Stream*) { return err::fail(err::ERR_CANT_OPEN); }
Status read_nothing(Stream*, void*, uint32_t, uint32_t* stored)
{
    *stored = 0;
    return err::at_end();
}

uint8_t not_a_heap_block[16];

using OwnedFlag = HeapTest;

// A record that stream::create took from the heap, with an own read buffer,
// and `owned` then set to each value. Every path of stream::close releases the
// record when `owned` is 1 and leaves it alone otherwise; the buffer goes by
// its own rule, whatever `owned` holds.
TEST_F(OwnedFlag, CloseReleasesTheRecordOnlyAtOne)
{
    struct Path {
        const char* name;
        stream::CloseHandler close;
        bool foreign_buffer;  // an own-mode buffer the heap refuses to release
        err::ErrorCode want_code;
        bool buffer_released;
    };
    const Path paths[] = {
        { "close_succeeds", nullptr, false, OK, true },
        { "close_handler_fails", refusing_close, false, err::ERR_CANT_OPEN, false },
        { "buffer_release_fails", nullptr, true, err::ERR_INVALID_POINTER, false },
    };
    for (const Path& path : paths) {
        for (uint8_t owned : FLAG_VALUES) {
            SCOPED_TRACE(testing::Message() << path.name << ", owned " << static_cast<int>(owned));
            Stream* s = nullptr;
            ASSERT_TRUE(has_status(stream::create(nullptr, stream::tag('T', 'E', 'S', 'T'), /*extension_size=*/0,
                                       read_nothing, /*read_some_handler=*/nullptr, /*peek_handler=*/nullptr,
                                       /*peek_some_handler=*/nullptr, /*skip_handler=*/nullptr,
                                       /*write_handler=*/nullptr, /*spare_handler=*/nullptr, path.close,
                                       stream::CREATE_ALLOCATE_BUFFER, /*read_buf_size=*/8, stream::CREATE_NO_BUFFER,
                                       /*write_buf_size=*/0, &s),
                OK));
            ASSERT_EQ(blocks(), 2u);
            uint8_t* own_buffer = s->read_buf;
            if (path.foreign_buffer) {
                s->read_buf = not_a_heap_block;
                s->read_buf_size = sizeof not_a_heap_block;
            }
            s->owned = owned;
            EXPECT_TRUE(has_status(stream::close(s), path.want_code));
            const bool buffer_in_use = path.foreign_buffer || !path.buffer_released;
            EXPECT_EQ(blocks(), (owned == 1 ? 0u : 1u) + (buffer_in_use ? 1u : 0u));
            if (owned != 1) {
                EXPECT_TRUE(has_status(mem::free(s), OK)) << "the record is someone else's";
            }
            if (buffer_in_use) {
                EXPECT_TRUE(has_status(mem::free(own_buffer), OK));
            }
        }
    }
}

// Caller memory keeps the `owned` it held. A creation that fails after the
// record is written gives back only what it allocated itself, never the
// caller's memory, whatever that byte holds.
TEST_F(OwnedFlag, FailedCreationLeavesCallerMemoryAlone)
{
    for (uint8_t owned : FLAG_VALUES) {
        // Caller memory that claims ownership is released by stream::close;
        // what a failed creation does with it is not fixed.
        if (owned == 1)
            continue;
        SCOPED_TRACE(testing::Message() << "owned " << static_cast<int>(owned));
        void* memory = nullptr;
        ASSERT_TRUE(has_status(mem::alloc_zero(sizeof(Stream), &memory), OK));
        static_cast<Stream*>(memory)->owned = owned;
        Stream* s = nullptr;
        // A buffer of 2^31 bytes is refused before the heap changes anything.
        EXPECT_TRUE(has_status(stream::create(memory, stream::tag('T', 'E', 'S', 'T'), /*extension_size=*/0,
                                   read_nothing, /*read_some_handler=*/nullptr, /*peek_handler=*/nullptr,
                                   /*peek_some_handler=*/nullptr, /*skip_handler=*/nullptr, /*write_handler=*/nullptr,
                                   /*spare_handler=*/nullptr, /*close_handler=*/nullptr, stream::CREATE_ALLOCATE_BUFFER,
                                   /*read_buf_size=*/0x80000000u, stream::CREATE_NO_BUFFER, /*write_buf_size=*/0, &s),
            err::ERR_OUT_OF_RANGE));
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(blocks(), 1u) << "the caller's memory stays in use";
        EXPECT_TRUE(has_status(mem::free(memory), OK));
    }
}

}  // namespace
