// The standard records and the stream module's start-up and shutdown, on real
// descriptors: a pipe or a pseudo-terminal is put onto descriptor 0, 1 or 2
// for the test and the original is put back before anything is asserted.

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/stream/read.h"
#include "runtime/stream/stream.h"
#include "support/heap_fixture.h"

namespace {

using ::PrintTo;
// A four-byte tag as the bytes it holds in memory, to compare with the stated text.
std::string tag_text(uint32_t tag) { return std::string(reinterpret_cast<const char*>(&tag), 4); }

// Puts `fd` onto descriptor `target` until restore() or the end of the scope;
// a target that was closed is closed again.
class Redirect {
public:
    // The copy is asked for at 10 or above, so it cannot land on 0, 1 or 2 and be overwritten by
    // another Redirect. If the target is closed, fcntl fails and saved_ is -1, which restore()
    // reads as "was closed".
    Redirect(int target, int fd) : target_(target), saved_(fcntl(target, F_DUPFD_CLOEXEC, 10))
    {
        // Text that stdio still holds goes to the original descriptor first. Flushed after the
        // swap, it would end up in the test's pipe and spoil comparisons such as the one with
        // "hello".
        fflush(nullptr);
        dup2(fd, target);
    }
    // A failed ASSERT returns from the middle of a scope, so the descriptor has to come back on
    // that path too.
    ~Redirect() { restore(); }
    // Two copies would each restore the target and close the same saved_ number.
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

    void restore()
    {
        // The destructor also runs after an explicit restore(). By then the number in saved_ is
        // closed and may already stand for another file, so a second pass must do nothing.
        if (restored_)
            return;
        restored_ = true;
        if (saved_ < 0) {
            close(target_);
            return;
        }
        // dup2 closes the test's descriptor on the target as it replaces it. The descriptor the
        // caller passed in is a separate one and stays open for the caller to close.
        dup2(saved_, target_);
        close(saved_);
    }

private:
    int target_;
    int saved_;
    bool restored_ = false;
};

// Moves a descriptor above 0, 1 and 2, which the tests redirect, even when the
// run started with some of them closed.
int above_standard(int fd)
{
    // A negative value is a failed open and passes through unchanged, so callers can still test
    // for it. A descriptor such as 3 is returned as it is.
    if (fd < 0 || fd > 2)
        return fd;
    // The old number is closed even when the duplication fails. The result is then -1 and no
    // descriptor is left behind.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

// Owns both ends. They stay -1 when pipe() fails, which is why the tests assert on read_end before
// they use the pipe. A Redirect works on a duplicate, so the ends kept here remain usable while a
// standard descriptor points at the same pipe.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        read_end = above_standard(fds[0]);
        write_end = above_standard(fds[1]);
    }
    ~Pipe()
    {
        close_write();
        if (read_end >= 0)
            close(read_end);
    }
    // Resetting the member to -1 lets a test close the write end early and the destructor call
    // this again. A reader sees the end of input only once no duplicate of the write end is open
    // either.
    void close_write()
    {
        if (write_end >= 0)
            close(write_end);
        write_end = -1;
    }
    // Asks how many bytes lie unread without taking them. The result stays -1 if the request
    // fails, so it cannot be mistaken for an empty pipe.
    int pending() const
    {
        int n = -1;
        ioctl(read_end, FIONREAD, &n);
        return n;
    }
    // Takes only what is pending on entry, so it does not block on an empty pipe whose write end
    // is still open. With 10000 bytes pending it reads 8192, then 1808, and stops at n == 0.
    std::string drain() const
    {
        std::string out;
        char buffer[8192];
        int n = pending();
        while (n > 0) {
            ssize_t got = read(read_end, buffer, sizeof buffer < static_cast<size_t>(n) ? sizeof buffer : n);
            if (got <= 0)
                break;
            out.append(buffer, static_cast<size_t>(got));
            n -= static_cast<int>(got);
        }
        return out;
    }
};

// A pseudo-terminal pair; the slave is not made the controlling terminal.
struct Terminal {
    int master = -1;
    int slave = -1;
    // grantpt and unlockpt have to succeed before the slave can be opened. On failure slave stays
    // -1, on which the tests skip, and a master that was opened is still closed by the destructor.
    Terminal()
    {
        master = above_standard(posix_openpt(O_RDWR | O_NOCTTY));
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = above_standard(open(ptsname(master), O_RDWR | O_NOCTTY));
    }
    ~Terminal()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
    // Asked at the slave, because what is written to the master becomes input there. A failed
    // request leaves -1, which equals no line length, so type() keeps waiting instead of reporting
    // success.
    int pending_input() const
    {
        int n = -1;
        ioctl(slave, FIONREAD, &n);
        return n;
    }
    // Types a line and waits until the terminal holds it as unread input.
    bool type(const char* line) const
    {
        // The line needs its closing newline: in a terminal's usual line mode, input counts as
        // readable only when the line is complete.
        if (write(master, line, strlen(line)) != static_cast<ssize_t>(strlen(line)))
            return false;
        // The write may return before the line shows up as input, hence the polling. It gives up
        // after 2000 pauses of a millisecond, about two seconds, and returns false.
        for (int i = 0; i < 2000; ++i) {
            if (pending_input() == static_cast<int>(strlen(line)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// Tests put std_in back as it was at program start; whatever they made it
// allocate they release themselves, so the leak check still covers it.
class StdStreams : public HeapTest {
protected:
    void SetUp() override
    {
        HeapTest::SetUp();
        saved_stdin = std_in;
    }
    void TearDown() override
    {
        // A plain assignment that calls neither stream::close nor mem::free. A test that lets
        // std_in allocate a buffer must release it before this point, or the pointer to it is
        // lost.
        std_in = saved_stdin;
        HeapTest::TearDown();
    }
    Stream saved_stdin;
};

// ---- The records as they stand at program start

TEST(StdRecords, StandAtProgramStartWithTheirHandlers)
{
    // One row for each record. An output record has a null read handler and an input record a null
    // write handler, and EachServesOnlyItsDirection relies on that.
    const struct {
        const char* name;
        const Stream* record;
        const char* kind;
        stream::ReadHandler read;
        stream::WriteHandler write;
    } cases[] = {
        { "std_out", &std_out, "STDO", nullptr, stream::on_stdout_write },
        { "std_err", &std_err, "STDE", nullptr, stream::on_stderr_write },
        { "std_in", &std_in, "STDI", stream::on_stdin_read, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Stream& s = *c.record;
        // The tag is compared by its bytes in memory, so the check does not depend on how the
        // integer constant is written.
        EXPECT_EQ(tag_text(s.magic), "STRM");
        EXPECT_EQ(tag_text(s.kind), c.kind);
        EXPECT_EQ(s.read_handler, c.read);
        EXPECT_EQ(s.write_handler, c.write);
        // The write column is used twice: spare_handler_1 repeats the write handler of the output
        // records and is null for std_in.
        EXPECT_EQ(s.spare_handler_1, c.write);
        EXPECT_EQ(s.peek_handler, nullptr);
        EXPECT_EQ(s.skip_handler, nullptr);
        EXPECT_EQ(s.read_some_handler, nullptr);
        EXPECT_EQ(s.peek_some_handler, nullptr);
        EXPECT_EQ(s.spare_handler_2, nullptr);
        EXPECT_EQ(s.close_handler, nullptr);
        EXPECT_EQ(s.read_buf, nullptr);
        // The bitwise OR is zero only if each of the three fields is zero, so one check covers
        // them together.
        EXPECT_EQ(s.read_buf_size | s.read_buf_start | s.read_buf_count, 0u);
        EXPECT_EQ(s.write_buf, nullptr);
        EXPECT_EQ(s.write_buf_size | s.reserved[0] | s.reserved[1], 0u);
        EXPECT_EQ(s.read_buf_mode, 2) << "allocated by the stream";
        EXPECT_EQ(s.at_end, 0);
        EXPECT_EQ(s.write_buf_mode, 0);
        EXPECT_EQ(s.owned, 0);
    }
}

// The refusals follow from the null handlers in the table above. No descriptor is redirected, so
// the calls must be turned down without touching the run's real input or output.
TEST(StdRecords, EachServesOnlyItsDirection)
{
    const uint8_t* bytes = nullptr;
    uint32_t consumed = 0;
    uint32_t c = 0;
    EXPECT_TRUE(has_status(stream::peek(&std_out, 1, nullptr, &bytes), err::ERR_NOT_READABLE));
    EXPECT_TRUE(has_status(stream::peek_char(&std_err, &c), err::ERR_NOT_READABLE));
    EXPECT_TRUE(has_status(stream::skip(&std_out, 1, &consumed), err::ERR_NOT_READABLE));
    EXPECT_TRUE(has_status(stream::write(&std_in, "x", 1), err::ERR_NOT_WRITABLE));
    EXPECT_TRUE(has_status(stream::write_char(&std_in, 'x'), err::ERR_NOT_WRITABLE));
}

// ---- Standard output and standard error

struct WriterCase {
    const char* name;
    Stream* record;
    int descriptor;
    stream::WriteHandler handler;
};

const WriterCase WRITER_CASES[] = {
    { "std_out", &std_out, 1, stream::on_stdout_write },
    { "std_err", &std_err, 2, stream::on_stderr_write },
};

class StdWriter : public ::testing::TestWithParam<WriterCase> { };

TEST_P(StdWriter, WritesAllBytesWithOneCall)
{
    const WriterCase& c = GetParam();
    Pipe p;
    ASSERT_GE(p.read_end, 0);
    Status hello, nothing, direct_zero;
    // A marker value. If it is still there after the refused call, the handler has stored no
    // count.
    uint32_t value = 0xEE;
    {
        Redirect r(c.descriptor, p.write_end);
        hello = stream::write(c.record, "hello", 5);
        nothing = stream::write(c.record, "x", 0);
        // The handler is called directly because stream::write answers a zero count with OK. Only
        // this way does the handler's own ERR_ZERO_SIZE become visible.
        direct_zero = c.handler(c.record, "x", 0, &value);
    }
    EXPECT_TRUE(has_status(hello, OK));
    EXPECT_TRUE(has_status(nothing, OK));
    EXPECT_TRUE(has_status(direct_zero, err::ERR_ZERO_SIZE));
    EXPECT_EQ(value, 0xEEu);
    // Exactly "hello" also shows that neither of the two zero-length writes let its "x" through.
    EXPECT_EQ(p.drain(), "hello");
}

TEST_P(StdWriter, ShortWriteAndKernelErrorFailUnknown)
{
    const WriterCase& c = GetParam();
    Pipe p;
    ASSERT_GE(p.read_end, 0);
    // A one-page pipe that does not block: a longer write is cut short, and a
    // write to the full pipe is refused by the kernel.
    int capacity = fcntl(p.write_end, F_SETPIPE_SZ, 4096);
    // The kernel may grant more than was asked, so later steps use the returned capacity and not
    // 4096. A negative result means the request was refused.
    if (capacity <= 0)
        GTEST_SKIP() << "the pipe's capacity cannot be set here";
    // Nothing reads the pipe until drain(), so a blocking write past its capacity would wait for
    // ever. The flag belongs to the open pipe end and therefore also holds for the duplicate that
    // Redirect puts on descriptor 1 or 2.
    ASSERT_EQ(fcntl(p.write_end, F_SETFL, O_NONBLOCK), 0);
    // With a capacity of 4096 this makes 4196 bytes: the kernel takes 4096 and 100 are left over.
    // The pipe is then full, which sets up the refusal of the single byte that follows.
    std::string bytes(static_cast<size_t>(capacity) + 100, 'w');
    Status short_write, refused;
    {
        Redirect r(c.descriptor, p.write_end);
        short_write = stream::write(c.record, bytes.data(), static_cast<uint32_t>(bytes.size()));
        refused = stream::write(c.record, "x", 1);
    }
    EXPECT_TRUE(has_status(short_write, err::ERR_UNKNOWN));
    EXPECT_TRUE(has_status(refused, err::ERR_UNKNOWN));
    EXPECT_EQ(p.drain(), bytes.substr(0, static_cast<size_t>(capacity)));  // the rest is not retried
}

INSTANTIATE_TEST_SUITE_P(Stream, StdWriter, ::testing::ValuesIn(WRITER_CASES), CaseName());

// ---- Standard input

struct StdinCase {
    const char* name;
    std::vector<std::string> pieces;  // each written once the one before has been read
    // True makes the writer close its end after the last piece. False leaves it open, so the
    // handler must stop on the count alone.
    bool input_ends;
    uint32_t count;
    std::string want;
    // Whether the OK status must also carry the end mark, passed to has_status as its third
    // argument.
    bool end;
    std::string left;  // still with the kernel afterwards
};

// In the second row six bytes arrive, "ab\n" and "cd\n", but five are asked for. The handler has
// to read past the first line end, return "ab\ncd" and leave the last "\n" in the pipe. In the
// third row three bytes arrive for a count of five, and the end of input completes the call.
const StdinCase STDIN_CASES[] = {
    { "gathers_three_pieces", { "ab", "cde", "fg" }, false, 7, "abcdefg", false, "" },
    { "second_line_end_stays_in_kernel", { "ab\n", "cd\n" }, false, 5, "ab\ncd", false, "\n" },
    { "input_ends_after_three", { "abc" }, true, 5, "abc", true, "" },
    { "empty_input", {}, true, 5, "", true, "" },
};

class StdinRead : public ::testing::TestWithParam<StdinCase> { };

TEST_P(StdinRead, GathersCountOrEnd)
{
    const StdinCase& c = GetParam();
    Pipe p;
    ASSERT_GE(p.read_end, 0);
    bool reader_stalled = false;
    // The writer runs beside the handler, which blocks on this thread until the count or the end
    // is reached. The first piece goes out at once because nothing is pending yet.
    std::thread writer([&] {
        for (const std::string& piece : c.pieces) {
            // The reader has taken everything before: the next piece needs another read.
            for (int waited = 0; p.pending() > 0 && !reader_stalled; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Gives up after more than 5000 one-millisecond waits with the previous piece
                // still unread, which means that the handler has stopped reading.
                reader_stalled = waited > 5000;
            }
            if (reader_stalled || write(p.write_end, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
                break;
        }
        // A reader that stopped early is not left waiting for ever.
        if (c.input_ends || reader_stalled)
            p.close_write();
    });
    char buffer[16] = {};
    uint32_t stored = 0xEE;
    Status st;
    {
        // Descriptor 0 is a duplicate, so the writer can go on asking p.read_end how much is
        // pending during the read.
        Redirect r(0, p.read_end);
        st = stream::on_stdin_read(&std_in, buffer, c.count, &stored);
    }
    // Joined before the first ASSERT: returning from the test with a joinable std::thread would
    // terminate the whole program.
    writer.join();
    EXPECT_FALSE(reader_stalled) << "the handler returned before the whole count arrived";
    ASSERT_TRUE(has_status(st, OK, c.end));
    EXPECT_EQ(stored, c.want.size());
    EXPECT_EQ(std::string(buffer, stored), c.want);
    p.close_write();
    EXPECT_EQ(p.drain(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Stream, StdinRead, ::testing::ValuesIn(STDIN_CASES), CaseName());

TEST(StdinReadRefusal, KindCountAndKernelError)
{
    Pipe p;
    ASSERT_GE(p.read_end, 0);
    ASSERT_EQ(write(p.write_end, "abc", 3), 3);
    char buffer[4];
    uint32_t stored = 0xEE;
    Status wrong_kind, zero, kernel_error;
    {
        Redirect r(0, p.read_end);
        // std_out carries the tag "STDO" where the handler expects "STDI", so it is refused
        // although descriptor 0 has input ready.
        wrong_kind = stream::on_stdin_read(&std_out, buffer, 3, &stored);
        zero = stream::on_stdin_read(&std_in, buffer, 0, &stored);
    }
    {
        Redirect r(0, p.write_end);  // reading a write end: the kernel refuses
        kernel_error = stream::on_stdin_read(&std_in, buffer, 3, &stored);
    }
    EXPECT_TRUE(has_status(wrong_kind, err::ERR_INVALID_HANDLE));
    EXPECT_TRUE(has_status(zero, err::ERR_ZERO_SIZE));
    EXPECT_TRUE(has_status(kernel_error, err::ERR_UNKNOWN));
    // One marker serves all three calls: none of them may store a count, and the three bytes must
    // still be in the pipe.
    EXPECT_EQ(stored, 0xEEu);
    EXPECT_EQ(p.pending(), 3);
}

TEST_F(StdStreams, StdinPeekReadsExactlyWhatItAsksFor)
{
    Pipe p;
    ASSERT_GE(p.read_end, 0);
    ASSERT_EQ(write(p.write_end, "xyz", 3), 3);
    uint32_t c = 0;
    uint32_t consumed = 0;
    const uint8_t* bytes = nullptr;
    Status first, skipped, rest;
    int pending_after_first = -1;
    {
        Redirect r(0, p.read_end);
        first = stream::peek_char(&std_in, &c);
        // Taken between the calls, since the later peek empties the pipe. Two pending bytes show
        // that peek_char read one byte and nothing ahead.
        pending_after_first = p.pending();
        skipped = stream::skip(&std_in, 1, &consumed);
        rest = stream::peek(&std_in, 2, nullptr, &bytes);
    }
    ASSERT_TRUE(has_status(first, OK));
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(pending_after_first, 2);
    EXPECT_TRUE(has_status(skipped, OK));
    ASSERT_TRUE(has_status(rest, OK));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 2), "yz");
    // The buffer began at one byte for peek_char and grew to the two that the second peek asked
    // for. A single block in use shows that the growth left no old buffer behind.
    EXPECT_EQ(std_in.read_buf_size, 2u);
    EXPECT_EQ(requested_size(std_in.read_buf), 2u);
    EXPECT_EQ(blocks(), 1u);
    // Closing releases the buffer but not the record, which is a global; the block count falls
    // from 1 to 0.
    ASSERT_TRUE(has_status(stream::close(&std_in), OK));
    EXPECT_EQ(blocks(), 0u);
}

// ---- stream::init and stream::uninit

TEST(StreamModule, UninitBeforeInitIsRefused)
{
    // Needs a process in which no earlier test left the module started. It is an ASSERT because
    // uninit would otherwise perform a real shutdown.
    ASSERT_FALSE(stream::started());
    EXPECT_TRUE(has_status(stream::uninit(), err::ERR_NOT_INITIALIZED));
    EXPECT_FALSE(stream::started());
}

TEST_F(StdStreams, UninitOnATerminalDiscardsPendingInputAndClosesStdin)
{
    Terminal t;
    if (t.slave < 0)
        GTEST_SKIP() << "no pseudo-terminal available";
    Pipe p;
    ASSERT_GE(p.read_end, 0);
    // Input for std_in comes from this pipe and not from the terminal. The "junk" that shutdown
    // discards is therefore the input pending on the terminal behind descriptor 1.
    ASSERT_EQ(write(p.write_end, "q", 1), 1);
    ASSERT_TRUE(has_status(stream::init(), OK));
    ASSERT_TRUE(has_status(stream::init(), OK));  // a second start changes nothing
    ASSERT_TRUE(stream::started());
    ASSERT_TRUE(t.type("junk\n"));

    uint32_t c = 0;
    Status peeked, down, again;
    {
        Redirect in(0, p.read_end);
        Redirect out(1, t.slave);
        // Gives std_in a read buffer, so that the shutdown has something to release.
        peeked = stream::peek_char(&std_in, &c);
        down = stream::uninit();
        // One uninit is enough after two successful inits: starts are not counted, and the second
        // shutdown is refused.
        again = stream::uninit();
    }
    ASSERT_TRUE(has_status(peeked, OK));
    EXPECT_TRUE(has_status(down, OK));
    EXPECT_TRUE(has_status(again, err::ERR_NOT_INITIALIZED));
    EXPECT_FALSE(stream::started());
    EXPECT_EQ(t.pending_input(), 0);
    EXPECT_EQ(blocks(), 0u);  // the read buffer of std_in is released
}

TEST_F(StdStreams, UninitFailsUnknownWhenStandardOutputIsNotATerminal)
{
    Terminal t;
    if (t.slave < 0)
        GTEST_SKIP() << "no pseudo-terminal available";
    Pipe in, out;
    ASSERT_GE(in.read_end, 0);
    ASSERT_GE(out.read_end, 0);
    ASSERT_EQ(write(in.write_end, "q", 1), 1);
    ASSERT_TRUE(has_status(stream::init(), OK));

    uint32_t c = 0;
    Status peeked, refused, written, retried;
    {
        Redirect r(0, in.read_end);
        Redirect o(1, out.write_end);
        peeked = stream::peek_char(&std_in, &c);
        refused = stream::uninit();
        // After the refused shutdown the module must still work, so a normal write has to reach
        // the pipe.
        written = stream::write(&std_out, "still", 5);
    }
    ASSERT_TRUE(has_status(peeked, OK));
    EXPECT_TRUE(has_status(refused, err::ERR_UNKNOWN));
    EXPECT_TRUE(stream::started());
    // The buffer is still there, so the failure on standard output has to come before std_in is
    // closed.
    EXPECT_NE(std_in.read_buf, nullptr);
    EXPECT_EQ(blocks(), 1u);
    EXPECT_TRUE(has_status(written, OK));
    EXPECT_EQ(out.drain(), "still");

    // A failed shutdown can be tried again.
    {
        Redirect o(1, t.slave);
        retried = stream::uninit();
    }
    EXPECT_TRUE(has_status(retried, OK));
    EXPECT_FALSE(stream::started());
    EXPECT_EQ(blocks(), 0u);
}

// Ways the heap refuses to take back the read buffer of std_in.
void damage_header(uint8_t* buffer) { reinterpret_cast<mem::BlockHeader*>(buffer - mem::HEADER_SIZE)->in_use = 2; }
// std_in keeps its pointer to the freed block, so the shutdown tries to release it a second time.
void release_early(uint8_t* buffer) { ASSERT_TRUE(has_status(mem::free(buffer), OK)); }
// The heap goes down while std_in still holds its buffer, and stream::uninit then calls into a
// heap that is not started.
void stop_heap(uint8_t*) { (void)mem::uninit(); }

// refuse runs between the peek that allocates the buffer and the shutdown that tries to release
// it; code is what that shutdown must return.
struct RefusedRelease {
    const char* name;
    void (*refuse)(uint8_t* buffer);
    err::ErrorCode code;
};

const RefusedRelease REFUSED_RELEASES[] = {
    { "buffer_header_damaged", damage_header, err::ERR_HEAP_CORRUPT },
    { "buffer_already_released", release_early, err::ERR_INVALID_POINTER },
    { "heap_shut_down_first", stop_heap, err::ERR_NOT_INITIALIZED },
};

// The heap's refusal is the shutdown's result, and the module stays started;
// once std_in holds nothing to release, a second shutdown completes it.
TEST_F(StdStreams, UninitPassesOnARefusedReleaseOfTheStdinBuffer)
{
    Terminal t;
    if (t.slave < 0)
        GTEST_SKIP() << "no pseudo-terminal available";
    for (const RefusedRelease& c : REFUSED_RELEASES) {
        SCOPED_TRACE(c.name);
        // Each round needs an intact heap, so the fixture is taken down and set up again inside
        // the loop. The flag that a damaged round cleared must stay false through this TearDown
        // and is set back only afterwards.
        TearDown();
        check_shutdown_ = true;
        SetUp();
        Pipe p;
        ASSERT_GE(p.read_end, 0);
        ASSERT_EQ(write(p.write_end, "q", 1), 1);
        ASSERT_TRUE(has_status(stream::init(), OK));
        uint32_t ch = 0;
        Status peeked, refused, retried;
        bool started_after_refusal = false;
        {
            Redirect in(0, p.read_end);
            Redirect out(1, t.slave);
            peeked = stream::peek_char(&std_in, &ch);
            // damage_header steps back from this pointer to reach the block header, so a null
            // pointer has to stop the test here.
            ASSERT_NE(std_in.read_buf, nullptr);
            c.refuse(std_in.read_buf);
            refused = stream::uninit();
            started_after_refusal = stream::started();
            // Drops the pointer the heap would not take back, so the retry finds nothing to
            // release.
            std_in = saved_stdin;
            retried = stream::uninit();
        }
        ASSERT_TRUE(has_status(peeked, OK));
        EXPECT_TRUE(has_status(refused, c.code));
        EXPECT_TRUE(started_after_refusal);
        EXPECT_TRUE(has_status(retried, OK));
        EXPECT_FALSE(stream::started());
        if (c.refuse == damage_header)
            check_shutdown_ = false;  // the damaged heap still counts the buffer in use
        // The heap this round stopped is started again, because the fixture's TearDown still
        // follows, in the next round or at the end of the test.
        if (c.refuse == stop_heap) {
            sim_break::reset();
            ASSERT_TRUE(has_status(mem::init(), OK));
        }
    }
}

// The standard records are never owned: whatever their ownership byte holds
// other than 1, shutdown releases the buffer of std_in and not the record.
TEST_F(StdStreams, UninitReleasesOnlyTheStdinBufferWhateverOwnedHolds)
{
    Terminal t;
    if (t.slave < 0)
        GTEST_SKIP() << "no pseudo-terminal available";
    // 0xFF has its lowest bit set while 2 and 0x80 do not. A check for "not zero" or for that bit
    // alone, in place of equality with 1, would treat at least one of them as owned.
    for (int owned : { 0, 2, 0x80, 0xFF }) {
        SCOPED_TRACE(testing::Message() << "owned " << owned);
        std_in = saved_stdin;
        Pipe p;
        ASSERT_GE(p.read_end, 0);
        ASSERT_EQ(write(p.write_end, "q", 1), 1);
        ASSERT_TRUE(has_status(stream::init(), OK));
        uint32_t ch = 0;
        Status peeked, down;
        {
            Redirect in(0, p.read_end);
            Redirect out(1, t.slave);
            peeked = stream::peek_char(&std_in, &ch);
            // Changed after the peek and just before the shutdown, so that only uninit sees the
            // odd value.
            std_in.owned = static_cast<uint8_t>(owned);
            down = stream::uninit();
        }
        ASSERT_TRUE(has_status(peeked, OK));
        EXPECT_TRUE(has_status(down, OK));
        EXPECT_FALSE(stream::started());
        EXPECT_EQ(blocks(), 0u);
        EXPECT_FALSE(mem::state().damaged);
        // Reached only if the round failed. The record is reset first so that the extra shutdown
        // has no buffer to release, and the next round does not begin with the module still
        // started.
        if (stream::started()) {
            std_in = saved_stdin;
            Redirect out(1, t.slave);
            (void)stream::uninit();
        }
    }
}

}  // namespace
