// Stream records: creation, writing and closing.

#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "runtime/stream/stream.h"
#include "support/fake_stream.h"
#include "support/heap_fixture.h"

namespace {

using ::PrintTo;
// A four-byte tag as the bytes it holds in memory, to compare with the stated text.
std::string tag_text(uint32_t tag) { return std::string(reinterpret_cast<const char*>(&tag), 4); }

// Distinct handlers, so that a test can tell which slot got which argument.
// They are never called except the close handler, which notes what it saw.
Status read_a(Stream*, void*, uint32_t, uint32_t*) { return err::success(); }
// Shares read_a's signature, as peek_b does peek_a's and spare_a does write_a's. A swapped pair in
// the argument list would therefore still compile, and only the pointer comparisons in RecordHolds
// would show it.
Status read_b(Stream*, void*, uint32_t, uint32_t*) { return err::success(); }
Status peek_a(Stream*, uint32_t, uint32_t*, const uint8_t**) { return err::success(); }
Status peek_b(Stream*, uint32_t, uint32_t*, const uint8_t**) { return err::success(); }
Status skip_a(Stream*, uint32_t) { return err::success(); }
Status write_a(Stream*, const void*, uint32_t, uint32_t*) { return err::success(); }
Status spare_a(Stream*, const void*, uint32_t, uint32_t*) { return err::success(); }

// Filled in by close_a and read back by the tests. A test sets `answer` before stream::close to
// choose what the handler returns.
struct CloseLog {
    int calls = 0;
    // Heap blocks still in use at the moment the handler ran, which shows whether close had
    // released anything before calling it.
    uint32_t blocks_seen = 0;
    err::ErrorCode answer = OK;
};
// Global because the close handler receives only the Stream pointer, so it has no other route back
// to the running test.
CloseLog close_log;

Status close_a(Stream*)
{
    ++close_log.calls;
    close_log.blocks_seen = mem::state().blocks_in_use;
    return close_log.answer == OK ? err::success() : err::fail(close_log.answer);
}

class RecordTest : public HeapTest {
protected:
    void SetUp() override
    {
        HeapTest::SetUp();
        // Resets the count and puts `answer` back to OK. Without this, a failure code set by one
        // test would make close_a fail in the next.
        close_log = {};
    }

    // Storage for a record that does not come from the heap. It needs Stream's alignment because
    // it is used through a Stream pointer. It starts as zeros, so a record created here has
    // `owned` at 0 unless the test fills the bytes first.
    alignas(Stream) uint8_t caller_record[sizeof(Stream)] = {};
    uint8_t caller_buffer[64] = {};

    // stream::create takes its buffers as integers: 0 means no buffer, 1 means allocate one, and
    // other values here are the address of a buffer the caller supplies.
    uintptr_t caller_buffer_address() { return reinterpret_cast<uintptr_t>(caller_buffer); }

    // Varies only the arguments these tests care about and fixes the rest, with a different
    // handler in each slot. By default there is no write buffer, and read_a is the read handler.
    Status create_with(void* memory, int32_t extension_size, uintptr_t read_buf, uint32_t read_buf_size, Stream** out,
        uintptr_t write_buf = 0, uint32_t write_buf_size = 0, stream::ReadHandler read_handler = read_a)
    {
        return stream::create(memory, stream::KIND_FILE, extension_size, read_handler, /*read_some_handler=*/read_b,
            /*peek_handler=*/peek_a, /*peek_some_handler=*/peek_b, /*skip_handler=*/skip_a, /*write_handler=*/write_a,
            /*spare_handler=*/spare_a, /*close_handler=*/close_a, read_buf, read_buf_size, write_buf, write_buf_size,
            out);
    }
};

// ---- stream::create: the tests that refuse, and the clean-up after a refused allocation

struct RefusalCase {
    const char* name;
    bool caller_memory;
    int32_t extension_size;
    uintptr_t read_buf;
    uint32_t read_buf_size;
    uintptr_t write_buf;
    uint32_t write_buf_size;
    // Expected error. Some rows break two rules at once, and for them the code shows which test
    // create makes first.
    err::ErrorCode code;
    bool memory_untouched;  // the refusal comes before any write to caller memory
};

constexpr uint32_t TOO_LARGE = 0x80000000u;  // the heap refuses it without latching damage

// Rows with two faults pin the order of the tests: caller memory with extension -1 gives
// ERR_NOT_READABLE, so the extension's range has not been looked at yet. The later rows fail
// deeper in. In write_refused_releases_both the record and a 512-byte read buffer are already
// allocated when the write buffer is refused, so both must be given back for the block count to
// return to 0.
constexpr RefusalCase REFUSAL_CASES[] = {
    { "memory_with_extension", true, 4, 1, 0, 0, 0, err::ERR_NOT_READABLE, true },
    { "memory_before_negative_extension", true, -1, 1, 0, 0, 0, err::ERR_NOT_READABLE, true },
    { "read_size_without_read_buffer", false, 0, 0, 16, 0, 0, err::ERR_NOT_READABLE, true },
    { "read_size_before_bad_extension", false, -1, 0, 16, 0, 0, err::ERR_NOT_READABLE, true },
    { "negative_extension", false, -1, 1, 0, 0, 0, err::ERR_OUT_OF_RANGE, true },
    { "record_refused_by_heap", false, INT32_MAX, 1, 0, 0, 0, err::ERR_OUT_OF_RANGE, true },
    { "read_refused_releases_record", false, 4, 1, TOO_LARGE, 0, 0, err::ERR_OUT_OF_RANGE, true },
    { "write_refused_releases_both", false, 4, 1, 512, 1, TOO_LARGE, err::ERR_OUT_OF_RANGE, true },
    { "write_refused_in_caller_memory", true, 0, 1, 512, 1, TOO_LARGE, err::ERR_OUT_OF_RANGE, false },
};

class CreateRefusal : public RecordTest, public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(CreateRefusal, LeavesNothing)
{
    const RefusalCase& c = GetParam();
    memset(caller_record, 0xAB, sizeof caller_record);
    // A recognisable value that is compared but not dereferenced. It shows that a refused create
    // leaves the out parameter alone, rather than setting it to null.
    Stream* const untouched = reinterpret_cast<Stream*>(0x1234);
    Stream* out = untouched;
    Status st = create_with(c.caller_memory ? caller_record : nullptr, c.extension_size, c.read_buf, c.read_buf_size,
        &out, c.write_buf, c.write_buf_size);
    EXPECT_TRUE(has_status(st, c.code));
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(blocks(), 0u);
    EXPECT_FALSE(mem::state().damaged);
    // Each byte must still hold the 0xAB fill, so even a partly written header would be noticed.
    if (c.caller_memory && c.memory_untouched) {
        for (uint8_t b : caller_record)
            ASSERT_EQ(b, 0xAB);
    }
    if (c.caller_memory && !c.memory_untouched) {
        // The released buffer's address does not stay behind in the caller's record.
        const Stream* record = reinterpret_cast<const Stream*>(caller_record);
        // The record was filled with 0xAB beforehand, so null and 0 here mean that create wrote
        // these fields itself while undoing the allocation.
        EXPECT_EQ(record->read_buf, nullptr);
        EXPECT_EQ(record->read_buf_size, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, CreateRefusal, ::testing::ValuesIn(REFUSAL_CASES), CaseName());

// ---- stream::create: the record and its buffers

enum Where : uint8_t { NOWHERE, HEAP, CALLER };  // where a buffer field points

// One request for buffers and the record it should produce. The expected modes are 0 for no
// buffer, 1 for the caller's and 2 for one the stream allocates.
struct BufferCase {
    const char* name;
    bool read_handler;
    Where read_buf;  // CALLER: the test's own buffer; HEAP: "allocate" (1)
    uint32_t read_buf_size;
    Where write_buf;
    uint32_t write_buf_size;
    uint8_t want_read_mode;
    Where want_read_at;
    uint32_t want_read_size;
    uint8_t want_write_mode;
    Where want_write_at;
    uint32_t want_write_size;
};

// A request to allocate with size 0 gives mode 2 with a null pointer and size 0: the choice is
// recorded but nothing is allocated yet. Without a read handler the read buffer request is
// dropped, so 512 bytes asked for become mode 0, size 0. A size given without a write buffer is
// ignored, whereas the same mistake for the read buffer is refused, as REFUSAL_CASES shows.
constexpr BufferCase BUFFER_CASES[] = {
    { "lazy_own_read_buffer", true, HEAP, 0, NOWHERE, 0, 2, NOWHERE, 0, 0, NOWHERE, 0 },
    { "own_read_buffer_at_once", true, HEAP, 512, NOWHERE, 0, 2, HEAP, 512, 0, NOWHERE, 0 },
    { "no_read_handler_no_read_buffer", false, HEAP, 512, NOWHERE, 0, 0, NOWHERE, 0, 0, NOWHERE, 0 },
    { "caller_read_buffer", true, CALLER, 64, NOWHERE, 0, 1, CALLER, 64, 0, NOWHERE, 0 },
    { "no_read_buffer", true, NOWHERE, 0, NOWHERE, 0, 0, NOWHERE, 0, 0, NOWHERE, 0 },
    { "write_size_without_write_buffer", true, NOWHERE, 0, NOWHERE, 100, 0, NOWHERE, 0, 0, NOWHERE, 0 },
    { "lazy_own_write_buffer", true, NOWHERE, 0, HEAP, 0, 0, NOWHERE, 0, 2, NOWHERE, 0 },
    { "own_write_buffer_at_once", true, NOWHERE, 0, HEAP, 128, 0, NOWHERE, 0, 2, HEAP, 128 },
    { "caller_write_buffer_no_handlers", false, NOWHERE, 0, CALLER, 32, 0, NOWHERE, 0, 1, CALLER, 32 },
};

class CreateBuffers : public RecordTest, public ::testing::WithParamInterface<BufferCase> {
protected:
    uintptr_t choice(Where w) { return w == NOWHERE ? 0 : w == HEAP ? 1 : caller_buffer_address(); }

    // The size is checked only for heap buffers, by asking the heap what was requested. For the
    // other two places the pointer itself settles the matter.
    void expect_at(const uint8_t* got, Where where, uint32_t size)
    {
        if (where == NOWHERE)
            EXPECT_EQ(got, nullptr);
        else if (where == CALLER)
            EXPECT_EQ(got, caller_buffer);
        else {
            // Keeps requested_size from being given null. A fatal assertion in a helper returns
            // from the helper only, so the calling test carries on with its remaining checks.
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(requested_size(got), size);
        }
    }
};

TEST_P(CreateBuffers, RecordHolds)
{
    const BufferCase& c = GetParam();
    Stream* s = nullptr;
    Status st = create_with(nullptr, 8, choice(c.read_buf), c.read_buf_size, &s, choice(c.write_buf), c.write_buf_size,
        c.read_handler ? read_a : nullptr);
    ASSERT_TRUE(has_status(st, OK));
    ASSERT_NE(s, nullptr);

    EXPECT_EQ(tag_text(s->magic), "STRM");
    EXPECT_EQ(tag_text(s->kind), "FILE");
    EXPECT_EQ(s->read_handler, c.read_handler ? read_a : nullptr);
    EXPECT_EQ(s->read_some_handler, read_b);
    EXPECT_EQ(s->peek_handler, peek_a);
    EXPECT_EQ(s->peek_some_handler, peek_b);
    EXPECT_EQ(s->skip_handler, skip_a);
    EXPECT_EQ(s->write_handler, write_a);
    // create takes a single spare handler, and it lands in the second slot. In a heap record the
    // first slot reads as null.
    EXPECT_EQ(s->spare_handler_1, nullptr);
    EXPECT_EQ(s->spare_handler_2, spare_a);
    EXPECT_EQ(s->close_handler, close_a);
    EXPECT_EQ(s->owned, 1);
    EXPECT_EQ(s->at_end, 0);
    EXPECT_EQ(s->read_buf_start, 0u);
    EXPECT_EQ(s->read_buf_count, 0u);
    EXPECT_EQ(s->reserved[0] | s->reserved[1], 0u);
    // The extension shares the record's block, so 8 extra bytes enlarge that one allocation and do
    // not add to the block count.
    EXPECT_EQ(requested_size(s), sizeof(Stream) + 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(stream::extension(s)[i], 0) << "extension byte " << i;

    EXPECT_EQ(s->read_buf_mode, c.want_read_mode);
    expect_at(s->read_buf, c.want_read_at, c.want_read_size);
    EXPECT_EQ(s->read_buf_size, c.want_read_size);
    EXPECT_EQ(s->write_buf_mode, c.want_write_mode);
    expect_at(s->write_buf, c.want_write_at, c.want_write_size);
    EXPECT_EQ(s->write_buf_size, c.want_write_size);
    // With the record itself this gives the total. For example, own_write_buffer_at_once expects 1
    // + 1 = 2 blocks, and a lazy buffer adds none.
    const uint32_t own_buffers = (c.want_read_at == HEAP ? 1 : 0) + (c.want_write_at == HEAP ? 1 : 0);
    EXPECT_EQ(blocks(), 1 + own_buffers);

    // Copied out before closing, because close releases the record and the field can't be read
    // afterwards.
    uint8_t* write_buf = s->write_buf;
    ASSERT_TRUE(has_status(stream::close(s), OK));
    EXPECT_EQ(close_log.calls, 1);
    // The stream layer never uses its write buffer, and closing leaves it to its creator.
    if (c.want_write_at == HEAP) {
        EXPECT_EQ(blocks(), 1u);
        ASSERT_TRUE(mem::free(write_buf).ok);
    }
    EXPECT_EQ(blocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stream, CreateBuffers, ::testing::ValuesIn(BUFFER_CASES), CaseName());

TEST_F(RecordTest, CreateInCallerMemoryWritesOnlyTheStatedFields)
{
    memset(caller_record, 0xAB, sizeof caller_record);
    Stream* s = nullptr;
    // The record and its read buffer both belong to the test, so a successful create needs no heap
    // block at all.
    ASSERT_TRUE(has_status(create_with(caller_record, 0, caller_buffer_address(), 64, &s), OK));
    EXPECT_EQ(s, reinterpret_cast<Stream*>(caller_record));
    EXPECT_EQ(blocks(), 0u);
    EXPECT_EQ(tag_text(s->magic), "STRM");
    EXPECT_EQ(s->read_handler, read_a);
    EXPECT_EQ(s->read_buf_mode, 1) << "the caller's";
    EXPECT_EQ(s->read_buf, caller_buffer);
    EXPECT_EQ(s->read_buf_size, 64u);
    // Never written: caller memory keeps what it held.
    EXPECT_EQ(s->read_buf_start, 0xABABABABu);
    // Four 0xAB bytes read as one 32-bit value. A heap record has 0 in this field, so code that
    // uses caller memory can't rely on create to clear it.
    EXPECT_EQ(s->read_buf_count, 0xABABABABu);
    EXPECT_EQ(s->reserved[0], 0xABABABABu);
    EXPECT_EQ(s->reserved[1], 0xABABABABu);
    EXPECT_EQ(s->at_end, 0xAB);
    EXPECT_EQ(s->owned, 0xAB);
    // No write buffer was requested, and in caller memory that leaves the mode unwritten rather
    // than set to 0.
    EXPECT_EQ(s->write_buf_mode, 0xAB);
    // Compared as raw bytes, since the slot holds the fill pattern and not a real function
    // pointer.
    uint8_t spare_1[sizeof s->spare_handler_1];
    memcpy(spare_1, &s->spare_handler_1, sizeof spare_1);
    for (uint8_t b : spare_1)
        EXPECT_EQ(b, 0xAB);
}

// ---- stream::write and stream::write_char

struct WriteCase {
    const char* name;
    bool write_handler;
    // Index of the write call that should fail: 0 is the first, and -1 means none does.
    int fail_write_at;
    // Value the handler returns along with success. stream::write accepts only 0 here.
    uint32_t write_value;
    bool break_magic;
    err::ErrorCode code;
    const char* output;
    uint32_t handler_calls;
};

// The last row differs from a plain handler failure: the handler has already taken "hello" and
// reported success, but its value of 1 turns the result into ERR_ASSERTION. An error from write
// therefore does not prove that nothing was output.
constexpr WriteCase WRITE_CASES[] = {
    { "all_bytes_to_the_handler_once", true, -1, 0, false, OK, "hello", 1 },
    { "not_a_stream", true, -1, 0, true, err::ERR_INVALID_HANDLE, "", 0 },
    { "no_write_handler", false, -1, 0, false, err::ERR_NOT_WRITABLE, "", 0 },
    { "handler_failure_passed_on", true, 0, 0, false, err::ERR_OUT_OF_MEMORY, "", 1 },
    { "handler_value_not_zero", true, -1, 1, false, err::ERR_ASSERTION, "hello", 1 },
};

class Write : public ::testing::TestWithParam<WriteCase> { };

TEST_P(Write, ReachesTheHandler)
{
    const WriteCase& c = GetParam();
    fake::Slots slots;
    slots.write = c.write_handler;
    fake::FakeStream f("", slots);
    f.fail_write_at = c.fail_write_at;
    // Set for every row, but it matters only where fail_write_at selects a call.
    f.code = err::ERR_OUT_OF_MEMORY;
    f.write_value = c.write_value;
    if (c.break_magic)
        f.record.magic = stream::tag('S', 'T', 'R', 'X');
    EXPECT_TRUE(has_status(stream::write(f.stream(), "hello", 5), c.code));
    EXPECT_EQ(f.output, c.output);
    EXPECT_EQ(f.count_of(fake::Op::write), c.handler_calls);
    // Guards back(), which is undefined on an empty vector, for the rows refused before the
    // handler is reached.
    if (c.handler_calls != 0) {
        EXPECT_EQ(f.calls.back(), (fake::Call { fake::Op::write, 5 }));
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, Write, ::testing::ValuesIn(WRITE_CASES), CaseName());

TEST(Write, ZeroCountNeverTouchesTheRecord)
{
    // An inaccessible page: any look at the record would fault.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // A count of 0 succeeds before even the magic is checked, so the same call on something that
    // is not a stream also returns OK.
    EXPECT_TRUE(has_status(stream::write(static_cast<Stream*>(page), "x", 0), OK));
    munmap(page, 4096);
}

TEST(WriteChar, WritesTheLowEightBitsAsOneByte)
{
    // The upper 24 bits are dropped: 0x141 leaves 0x41, which is 'A', and 0x100 leaves a zero byte
    // that must still be written.
    const struct {
        uint32_t c;
        char want;
    } cases[] = { { 0x141, 'A' }, { 0x100, '\0' }, { 0xFFFFFF0Au, '\n' }, { 0xFF, '\xFF' } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        fake::FakeStream f;
        EXPECT_TRUE(has_status(stream::write_char(f.stream(), c.c), OK));
        // Built from a count and a character so that the '\0' case is a string of length 1. Built
        // from a C string it would be empty.
        EXPECT_EQ(f.output, std::string(1, c.want));
        EXPECT_EQ(f.calls, (std::vector<fake::Call> { { fake::Op::write, 1 } }));
    }
    fake::FakeStream f("", fake::Slots { .write = false });
    EXPECT_TRUE(has_status(stream::write_char(f.stream(), 'A'), err::ERR_NOT_WRITABLE));
}

// ---- stream::close

TEST_F(RecordTest, CloseRunsTheHandlerFirstThenReleasesBufferAndRecord)
{
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(create_with(nullptr, 4, 1, 16, &s), OK));
    ASSERT_EQ(blocks(), 2u);
    EXPECT_TRUE(has_status(stream::close(s), OK));
    EXPECT_EQ(close_log.calls, 1);
    // Both blocks, the record and its 16-byte buffer, were still allocated when the handler ran,
    // so a handler may still use them.
    EXPECT_EQ(close_log.blocks_seen, 2u);
    EXPECT_EQ(blocks(), 0u);
}

TEST_F(RecordTest, CloseOfANonStreamReleasesNothing)
{
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(create_with(nullptr, 0, 1, 16, &s), OK));
    // Spoils only the tag and leaves the rest of the record intact, so restoring the tag below
    // lets a normal close release both blocks.
    s->magic = 0;
    EXPECT_TRUE(has_status(stream::close(s), err::ERR_INVALID_HANDLE));
    EXPECT_EQ(close_log.calls, 0);
    EXPECT_EQ(blocks(), 2u);
    s->magic = stream::MAGIC;
    EXPECT_TRUE(has_status(stream::close(s), OK));
    EXPECT_EQ(blocks(), 0u);
}

TEST_F(RecordTest, FailingCloseHandlerReleasesAnOwnedRecordButNotItsBuffer)
{
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(create_with(nullptr, 0, 1, 16, &s), OK));
    // Saved because the record is released even though the handler fails, and this is then the
    // only way left to reach the buffer.
    uint8_t* buffer = s->read_buf;
    close_log.answer = err::ERR_UNKNOWN;
    EXPECT_TRUE(has_status(stream::close(s), err::ERR_UNKNOWN));
    EXPECT_EQ(close_log.calls, 1);
    // The one remaining block is the read buffer, which the test has to free itself.
    ASSERT_EQ(blocks(), 1u);
    EXPECT_EQ(requested_size(buffer), 16u);
    ASSERT_TRUE(mem::free(buffer).ok);
}

TEST_F(RecordTest, FailingCloseHandlerOnARecordNotOwnedReleasesNothing)
{
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(create_with(caller_record, 0, 1, 16, &s), OK));
    // The same code that close gives for a bad magic, but here it comes from the handler and is
    // passed on unchanged.
    close_log.answer = err::ERR_INVALID_HANDLE;
    EXPECT_TRUE(has_status(stream::close(s), err::ERR_INVALID_HANDLE));
    EXPECT_EQ(blocks(), 1u);
    // The failed close left the record and buffer as they were, so closing again with a handler
    // that succeeds finishes the job.
    close_log.answer = OK;
    EXPECT_TRUE(has_status(stream::close(s), OK));
    EXPECT_EQ(blocks(), 0u);
}

TEST_F(RecordTest, FailedBufferReleaseStillReleasesTheOwnedRecord)
{
    Stream* s = nullptr;
    // Size 0 sets mode 2 without allocating, so the pointer put in by hand below replaces no real
    // block and the record is the only one in use.
    ASSERT_TRUE(has_status(create_with(nullptr, 0, 1, 0, &s), OK));
    s->read_buf = caller_buffer;  // mode 2 with a buffer the heap never gave out
    s->read_buf_size = sizeof caller_buffer;
    // The heap's refusal is reported, yet the record is still released, as the block count of 0
    // shows.
    EXPECT_TRUE(has_status(stream::close(s), err::ERR_INVALID_POINTER));
    EXPECT_EQ(blocks(), 0u);
    EXPECT_FALSE(mem::state().damaged);
}

TEST_F(RecordTest, FailedRecordReleaseComesAfterTheBuffer)
{
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(create_with(caller_record, 0, 1, 16, &s), OK));
    s->owned = 1;  // claims a record the heap never gave out
    EXPECT_TRUE(has_status(stream::close(s), err::ERR_INVALID_POINTER));
    // The read buffer was the only heap block, so a count of 0 means it had gone before the
    // record's release failed.
    EXPECT_EQ(blocks(), 0u);
}

TEST_F(RecordTest, CloseKeepsAnUnownedRecordAndNeverReleasesACallerBuffer)
{
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(create_with(caller_record, 0, 1, 16, &s), OK));
    // Kept only to compare addresses after the close, when the buffer itself is no longer valid to
    // read.
    uint8_t* released = s->read_buf;
    EXPECT_TRUE(has_status(stream::close(s), OK));
    EXPECT_EQ(blocks(), 0u);
    // The record lies in the test's own memory, so reading it after close is valid. Close has not
    // cleared the tag or the buffer field.
    EXPECT_EQ(tag_text(s->magic), "STRM");
    EXPECT_EQ(s->read_buf, released);
    EXPECT_EQ(s->read_buf_mode, 2) << "allocated by the stream";

    // The reverse pairing: a heap record with the caller's buffer. Handing that buffer to the heap
    // would give ERR_INVALID_POINTER, as in FailedBufferReleaseStillReleasesTheOwnedRecord, so OK
    // shows that close did not try.
    ASSERT_TRUE(has_status(create_with(nullptr, 0, caller_buffer_address(), sizeof caller_buffer, &s), OK));
    EXPECT_TRUE(has_status(stream::close(s), OK));
    EXPECT_EQ(blocks(), 0u);
}

}  // namespace
