// The order of an operation's record and argument tests, where a record
// broken in one field alone cannot show it: every pair of tests broken at
// once, and the earlier test decides the code. Then a peek whose window no
// longer fits behind the start of a caller's buffer: the buffer is compacted,
// never refused while the window fits its capacity.

#include <string>
#include <vector>

#include "runtime/stream/read.h"
#include "runtime/stream/stream.h"
#include "support/fake_stream.h"
#include "support/heap_fixture.h"

namespace {

using ::PrintTo;

// One test of an operation: what breaks it, and the code it then answers.
struct Check {
    const char* field;
    void (*breaks)(Stream* stream, uint32_t* count);
    err::ErrorCode code;
};

struct Operation {
    const char* name;
    Status (*call)(Stream* stream, uint32_t count);
    std::vector<Check> checks;  // in the order the operation makes them
};

Status write_call(Stream* stream, uint32_t count) { return stream::write(stream, "abcd", count); }

Status stdin_read_call(Stream* stream, uint32_t count)
{
    char buffer[4];
    uint32_t stored = 0xEEEE;
    return stream::on_stdin_read(stream, buffer, count, &stored);
}

const Operation OPERATIONS[] = {
    { "write", write_call,
        {
            { "nothing to write", [](Stream*, uint32_t* count) { *count = 0; }, OK },
            { "magic", [](Stream* s, uint32_t*) { s->magic = stream::tag('S', 'T', 'R', 'X'); },
                err::ERR_INVALID_HANDLE },
            { "write handler", [](Stream* s, uint32_t*) { s->write_handler = nullptr; }, err::ERR_NOT_WRITABLE },
        } },
    { "standard input's read handler", stdin_read_call,
        {
            { "kind", [](Stream* s, uint32_t*) { s->kind = stream::KIND_STDOUT; }, err::ERR_INVALID_HANDLE },
            { "count", [](Stream*, uint32_t* count) { *count = 0; }, err::ERR_ZERO_SIZE },
        } },
};

class CheckOrder : public HeapTest { };

TEST_F(CheckOrder, TheEarlierOfTwoBrokenTestsDecides)
{
    for (const Operation& op : OPERATIONS) {
        for (size_t first = 0; first < op.checks.size(); ++first) {
            for (size_t later = first + 1; later < op.checks.size(); ++later) {
                const Check& a = op.checks[first];
                const Check& b = op.checks[later];
                if (a.code == b.code)
                    continue;  // the pair cannot tell the order
                SCOPED_TRACE(std::string(op.name) + ": " + a.field + " and " + b.field + " broken");
                fake::FakeStream f("abcd");
                f.record.kind = stream::KIND_STDIN;
                uint32_t count = 4;
                a.breaks(f.stream(), &count);
                b.breaks(f.stream(), &count);
                EXPECT_TRUE(has_status(op.call(f.stream(), count), a.code));
                EXPECT_EQ(f.calls, std::vector<fake::Call> {}) << "no handler runs";
            }
        }
    }
}

// A caller's buffer of 8 with 3 bytes left behind a start of 5: a peek of 6
// fits the capacity, so the 3 bytes move to the front and 3 more are read.
TEST_F(CheckOrder, CallersBufferIsCompactedForAWindowThatFitsItsCapacity)
{
    fake::FakeStream f("abcdefghijkl");
    uint8_t buffer[8] = {};
    f.record.read_buf_mode = stream::BUF_CALLER;
    f.record.read_buf = buffer;
    f.record.read_buf_size = sizeof(buffer);
    uint32_t got = 0;
    const uint8_t* bytes = nullptr;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 8, &got, &bytes), OK));
    uint32_t consumed = 0;
    ASSERT_TRUE(has_status(stream::skip(f.stream(), 5, &consumed), OK));
    ASSERT_EQ(f.record.read_buf_start, 5u);
    f.calls.clear();

    Status st = stream::peek(f.stream(), 6, &got, &bytes);
    EXPECT_TRUE(has_status(st, OK));
    ASSERT_EQ(got, 6u);
    EXPECT_EQ(bytes, buffer) << "the window starts at the front of the caller's buffer";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), got), "fghijk");
    EXPECT_EQ(f.record.read_buf, buffer) << "a caller's buffer is never replaced";
    EXPECT_EQ(f.calls, (std::vector<fake::Call> { { fake::Op::read, 3 } })) << "only the missing bytes are read";
    EXPECT_EQ(blocks(), 0u);
}

}  // namespace
