// The 16-byte prefetch that opens every scan and stored text, on streams where
// the prefetch itself is what fails while a plain one-byte read would work, and
// the argument refusals that come before it on a stream where it would read.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/text/text.h"
#include "support/input_fixture.h"

namespace {

constexpr char CANARY = '#';
constexpr uint32_t UNTOUCHED = 0xDEADBEEFu;
constexpr char INPUT[] = "ab cd\n";

// A code that no plain read of these streams produces, so that only the
// prefetch can be its source.
constexpr err::ErrorCode PREFETCH_CODE = err::ERR_HANDLE_CORRUPT;

// A partial-read handler that refuses every request and logs it like the fake's own.
Status refusing_read_some(Stream* stream, void*, uint32_t count, uint32_t*)
{
    reinterpret_cast<fake::FakeStream*>(stream)->calls.push_back({ fake::Op::read_some, count });
    return err::fail(PREFETCH_CODE);
}

Status refusing_peek_some(Stream* stream, uint32_t count, uint32_t*, const uint8_t**)
{
    reinterpret_cast<fake::FakeStream*>(stream)->calls.push_back({ fake::Op::peek_some, count });
    return err::fail(PREFETCH_CODE);
}

// Each operation that opens with the prefetch; `count` is its count output
// (the stored count for the readers, the consumed count for the scans).
struct Operation {
    const char* name;
    std::function<Status(Stream*, char* buffer, uint32_t size, uint32_t* count)> run;
};

const Operation OPERATIONS[] = {
    { "skip_in_set", [](Stream* s, char*, uint32_t, uint32_t* n) { return text::skip_in_set(s, " ", n); } },
    { "skip_in_set_max", [](Stream* s, char*, uint32_t, uint32_t* n) { return text::skip_in_set_max(s, "a", 3, n); } },
    { "skip_not_in_set", [](Stream* s, char*, uint32_t, uint32_t* n) { return text::skip_not_in_set(s, " ", n); } },
    { "skip_not_in_set_max",
        [](Stream* s, char*, uint32_t, uint32_t* n) { return text::skip_not_in_set_max(s, " ", 3, n); } },
    { "read_until_set",
        [](Stream* s, char* b, uint32_t size, uint32_t* n) { return text::read_until_set(s, b, size, " ", 0, n, n); } },
    { "read_line", [](Stream* s, char* b, uint32_t size, uint32_t* n) { return text::read_line(s, b, size, n); } },
    { "read_line_max",
        [](Stream* s, char* b, uint32_t size, uint32_t* n) { return text::read_line_max(s, b, size, 4, n, n); } },
};

// How the prefetch comes to fail while a one-byte peek of the same stream
// would succeed.
struct Fixture {
    const char* name;
    std::function<void(fake::FakeStream&, uint8_t* caller_buffer)> set_up;
    err::ErrorCode want_code;
    std::vector<fake::Call> want_calls;
};

const Fixture FIXTURES[] = {
    { "partial_read_handler_fails",
        [](fake::FakeStream& f, uint8_t*) { f.record.read_some_handler = refusing_read_some; }, PREFETCH_CODE,
        { { fake::Op::read_some, 16 } } },
    { "peek_some_handler_fails",
        [](fake::FakeStream& f, uint8_t*) {
            f.record.read_some_handler = nullptr;
            f.record.peek_some_handler = refusing_peek_some;
        },
        PREFETCH_CODE, { { fake::Op::peek_some, 16 } } },
    // A caller's buffer of 8 bytes cannot take the 16 the prefetch asks for;
    // a one-byte peek fits.
    { "caller_buffer_below_sixteen",
        [](fake::FakeStream& f, uint8_t* caller_buffer) {
            f.record.read_buf_mode = stream::BUF_CALLER;
            f.record.read_buf = caller_buffer;
            f.record.read_buf_size = 8;
        },
        err::ERR_BUFFER_TOO_SMALL, {} },
};

using Prefetch = InputTest;

// The failure is the prefetch's, and it comes before anything is consumed,
// stored or counted.
TEST_F(Prefetch, ItsFailureEndsTheOperationBeforeAnyByteIsTaken)
{
    for (const Fixture& fixture : FIXTURES) {
        for (const Operation& op : OPERATIONS) {
            SCOPED_TRACE(std::string(fixture.name) + ", " + op.name);
            fake::FakeStream& f = make(INPUT, Source::chunk_reads);
            uint8_t caller_buffer[8] = {};
            fixture.set_up(f, caller_buffer);
            char buffer[8] = { CANARY, CANARY, CANARY, CANARY, CANARY, CANARY, CANARY, CANARY };
            uint32_t count = UNTOUCHED;
            EXPECT_TRUE(has_status(op.run(f.stream(), buffer, sizeof buffer, &count), fixture.want_code));
            EXPECT_EQ(f.calls, fixture.want_calls);
            EXPECT_EQ(unread(f), INPUT);
            EXPECT_EQ(count, UNTOUCHED);
            EXPECT_EQ(buffer[0], CANARY);
        }
    }
}

// A size of 0 is refused before the prefetch: on a stream whose prefetch
// would bring the input in, no handler is called and nothing moves.
TEST_F(Prefetch, ZeroSizeIsRefusedBeforeIt)
{
    for (const Operation& op : OPERATIONS) {
        if (std::string(op.name).rfind("read_", 0) != 0)
            continue;
        SCOPED_TRACE(op.name);
        fake::FakeStream& f = make(INPUT, Source::chunk_reads);
        char buffer[1] = { CANARY };
        uint32_t count = UNTOUCHED;
        EXPECT_TRUE(has_status(op.run(f.stream(), buffer, 0, &count), err::ERR_ZERO_SIZE));
        EXPECT_TRUE(f.calls.empty());
        EXPECT_EQ(unread(f), INPUT);
        EXPECT_EQ(f.record.read_buf, nullptr) << "no buffer is allocated";
        EXPECT_EQ(count, UNTOUCHED);
        EXPECT_EQ(buffer[0], CANARY);
    }
}

}  // namespace
