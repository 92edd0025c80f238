// File streams on real temporary files.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/stream/file.h"
#include "support/heap_fixture.h"

namespace {

// A four-byte tag as the bytes it holds in memory, to compare with the stated text.
std::string tag_text(uint32_t tag) { return std::string(reinterpret_cast<const char*>(&tag), 4); }

// Each test works in a temporary directory of its own and on a freshly started heap. The base
// class checks for leaked blocks at the end, so every stream a test opens must be closed, or its
// blocks freed by hand, before the test returns.
class FileStream : public HeapTest {
protected:
    void SetUp() override
    {
        HeapTest::SetUp();
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/stream-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so the files go first. A name made twice is
        // listed twice; its second unlink fails and the result is ignored.
        for (const std::string& p : made)
            unlink(p.c_str());
        rmdir(dir.c_str());
        HeapTest::TearDown();
    }

    // Creates the file, or truncates and rewrites it if the name exists. A rewrite keeps the same
    // file, so a stream already open on it sees the new bytes.
    std::string make(const char* name, const std::string& bytes)
    {
        std::string path = dir + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        made.push_back(path);
        return path;
    }

    // The descriptor the next open will get.
    static int next_descriptor()
    {
        // POSIX hands out the lowest free descriptor, so the number just opened and closed is the
        // one the next open receives. That holds only while nothing else opens or closes a
        // descriptor in between.
        int fd = ::open("/dev/null", O_RDONLY);
        ::close(fd);
        return fd;
    }

    // F_GETFD fails with EBADF when the descriptor is not open; a failure for another reason still
    // counts as open.
    static bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

    // A file stream keeps its descriptor as a 32-bit value in the extension of its record.
    static uint32_t descriptor(Stream* s) { return *reinterpret_cast<uint32_t*>(stream::extension(s)); }

    // Reads the whole stream with one-byte peeks and skips, as the program does.
    static std::string scan(Stream* s, Status* last)
    {
        std::string out;
        for (;;) {
            uint32_t c = 0;
            uint32_t consumed = 0;
            *last = stream::peek_char(s, &c);
            // The end has to be tested before the character is used: at the end peek_char succeeds
            // and gives 0, which would otherwise be appended as a byte of the file.
            if (!last->ok || last->end)
                return out;
            out.push_back(static_cast<char>(c));
            *last = stream::skip(s, 1, &consumed);
            if (!last->ok || consumed != 1)
                return out;
        }
    }

    // The letters repeat every 26 bytes, so byte 900 is 'q' (900 % 26 = 16). Data shifted by any
    // distance that is not a multiple of 26 compares unequal.
    static std::string pattern_bytes(size_t n)
    {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>('a' + i % 26);
        return s;
    }

    std::string dir;
    std::vector<std::string> made;
};

TEST_F(FileStream, OpenBuildsAFileRecordAroundTheDescriptor)
{
    std::string path = make("three", "abc");
    int expected_fd = next_descriptor();
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(file::open(path.c_str(), &s), OK));
    EXPECT_EQ(tag_text(s->magic), "STRM");
    EXPECT_EQ(tag_text(s->kind), "FILE");
    EXPECT_EQ(descriptor(s), static_cast<uint32_t>(expected_fd));
    EXPECT_EQ(s->read_handler, file::on_read);
    EXPECT_EQ(s->close_handler, file::on_close);
    EXPECT_EQ(s->read_some_handler, nullptr);
    EXPECT_EQ(s->peek_handler, nullptr);
    EXPECT_EQ(s->peek_some_handler, nullptr);
    EXPECT_EQ(s->skip_handler, nullptr);
    EXPECT_EQ(s->write_handler, nullptr);
    EXPECT_EQ(s->spare_handler_2, nullptr);
    EXPECT_EQ(s->read_buf_mode, 2) << "allocated by the stream";
    EXPECT_EQ(s->read_buf_size, 512u);
    EXPECT_EQ(requested_size(s->read_buf), 512u);
    EXPECT_EQ(s->write_buf_mode, 0);
    EXPECT_EQ(s->owned, 1);
    // The 4 bytes beyond the record are the extension that holds the descriptor.
    EXPECT_EQ(requested_size(s), sizeof(Stream) + 4);
    // One block is the record, the other its read buffer.
    EXPECT_EQ(blocks(), 2u);
    EXPECT_TRUE(has_status(stream::write(s, "x", 1), err::ERR_NOT_WRITABLE));

    ASSERT_TRUE(has_status(stream::close(s), OK));
    EXPECT_FALSE(is_open(expected_fd));
    EXPECT_EQ(blocks(), 0u);
}

TEST_F(FileStream, OpenFailuresAllocateNothing)
{
    // A path that continues below a plain file fails in the system with ENOTDIR, not with the
    // ENOENT of a missing file, hence the different code in the table.
    std::string path = make("plain", "x");
    const struct {
        const char* name;
        std::string path;
        err::ErrorCode code;
    } cases[] = {
        { "missing", dir + "/missing", err::ERR_FILE_NOT_FOUND },
        { "empty_path", "", err::ERR_FILE_NOT_FOUND },
        { "below_a_plain_file", path + "/x", err::ERR_UNKNOWN },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A recognisable non-null value shows that a failed open leaves the caller's pointer
        // untouched, rather than setting it to null.
        Stream* s = reinterpret_cast<Stream*>(0x1234);
        EXPECT_TRUE(has_status(file::open(c.path.c_str(), &s), c.code));
        EXPECT_EQ(s, reinterpret_cast<Stream*>(0x1234));
        EXPECT_EQ(blocks(), 0u);
    }
}

TEST_F(FileStream, FailedCreationClosesTheDescriptor)
{
    std::string path = make("three", "abc");
    // Just large enough for the bare record, with no room for the 4-byte extension a file stream
    // needs.
    alignas(Stream) uint8_t memory[sizeof(Stream)] = {};
    const struct {
        const char* name;
        void* memory;
        uintptr_t read_buf;
        uint32_t read_buf_size;
        err::ErrorCode code;
    } cases[] = {
        { "caller_memory_with_extension", memory, 1, 512, err::ERR_NOT_READABLE },
        { "read_buffer_refused", nullptr, 1, 0x80000000u, err::ERR_OUT_OF_RANGE },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = next_descriptor();
        Stream* s = nullptr;
        EXPECT_TRUE(has_status(file::open_ex(c.memory, path.c_str(), c.read_buf, c.read_buf_size, &s), c.code));
        EXPECT_EQ(s, nullptr);
        EXPECT_FALSE(is_open(fd));
        // When the buffer is refused the record has already been allocated, so zero blocks means
        // that it was given back.
        EXPECT_EQ(blocks(), 0u);
    }
}

TEST_F(FileStream, EmptyFileEndsAtOnceAndStaysEndedWhenItGrows)
{
    std::string path = make("empty", "");
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(file::open(path.c_str(), &s), OK));
    uint32_t c = 0xEE;
    ASSERT_TRUE(has_status(stream::peek_char(s, &c), OK, true));
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(s->at_end, 1);

    // The open descriptor now has four bytes to read. Only the end latch keeps the peek from
    // fetching them, and a read would move the file offset away from 0.
    make("empty", "late");
    ASSERT_TRUE(has_status(stream::peek_char(s, &c), OK, true));
    EXPECT_EQ(lseek(static_cast<int>(descriptor(s)), 0, SEEK_CUR), 0);  // not read again
    ASSERT_TRUE(has_status(stream::close(s), OK));
}

TEST_F(FileStream, ThreeByteFileScansToItsEndWithoutGrowingTheBuffer)
{
    std::string path = make("three", "abc");
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(file::open(path.c_str(), &s), OK));
    Status last = err::success();
    EXPECT_EQ(scan(s, &last), "abc");
    EXPECT_TRUE(has_status(last, OK, true));
    EXPECT_EQ(s->read_buf_size, 512u);
    ASSERT_TRUE(has_status(stream::close(s), OK));

    // The first stream has latched its end, so the larger peek needs a fresh one.
    ASSERT_TRUE(has_status(file::open(path.c_str(), &s), OK));
    uint32_t n = 0;
    const uint8_t* bytes = nullptr;
    // A peek beyond the end is no failure: asked for 10 bytes, it gives the 3 there are, together
    // with the end mark.
    ASSERT_TRUE(has_status(stream::peek(s, 10, &n, &bytes), OK, true));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), n), "abc");
    ASSERT_TRUE(has_status(stream::close(s), OK));
}

TEST_F(FileStream, PeekOf600GrowsTheOwnBufferAndReadsOnlyThat)
{
    std::string content = pattern_bytes(1000);
    std::string path = make("thousand", content);
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(file::open(path.c_str(), &s), OK));
    uint32_t n = 0;
    const uint8_t* bytes = nullptr;
    ASSERT_TRUE(has_status(stream::peek(s, 600, &n, &bytes), OK));
    EXPECT_EQ(n, 600u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), n), content.substr(0, 600));
    // The buffer grows to exactly the window asked for, without rounding up, so the read stops at
    // offset 600 and leaves 400 bytes in the file.
    EXPECT_EQ(s->read_buf_size, 600u);
    EXPECT_EQ(requested_size(s->read_buf), 600u);
    EXPECT_EQ(lseek(static_cast<int>(descriptor(s)), 0, SEEK_CUR), 600);
    ASSERT_TRUE(has_status(stream::close(s), OK));

    // A caller's buffer of 512 bytes cannot hold 600.
    uint8_t caller[512];
    ASSERT_TRUE(
        has_status(file::open_ex(nullptr, path.c_str(), reinterpret_cast<uintptr_t>(caller), sizeof caller, &s), OK));
    EXPECT_EQ(s->read_buf_mode, 1) << "the caller's";
    EXPECT_TRUE(has_status(stream::peek(s, 600, &n, &bytes), err::ERR_BUFFER_TOO_SMALL));
    // The refusal comes before any read, so no bytes of the file are lost to the caller.
    EXPECT_EQ(lseek(static_cast<int>(descriptor(s)), 0, SEEK_CUR), 0);
    ASSERT_TRUE(has_status(stream::close(s), OK));
}

// Forwards to the file read handler and notes each count asked for.
std::vector<uint32_t> read_counts;
// Has the signature of a read handler, so it can replace the one in a record. The counts are
// global because the handler has no other place to put them; each case must clear them first.
Status logged_read(Stream* s, void* dest, uint32_t count, uint32_t* stored)
{
    read_counts.push_back(count);
    return file::on_read(s, dest, count, stored);
}

TEST_F(FileStream, SkipOf900DiscardsIn512And388)
{
    const struct {
        const char* name;
        size_t size;
        bool end;
        uint32_t consumed;
    } cases[] = { { "more_than_900", 1000, false, 900 }, { "only_700", 700, true, 700 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content = pattern_bytes(c.size);
        std::string path = make(c.name, content);
        Stream* s = nullptr;
        ASSERT_TRUE(has_status(file::open(path.c_str(), &s), OK));
        s->read_handler = logged_read;
        read_counts.clear();
        uint32_t consumed = 0;
        ASSERT_TRUE(has_status(stream::skip(s, 900, &consumed), OK, c.end));
        EXPECT_EQ(consumed, c.consumed);
        // The skip discards through the 512-byte buffer: 512 and then the remaining 388 make 900.
        // With 700 bytes the second read still asks for 388 but gets 188, and this short read sets
        // the end latch.
        EXPECT_EQ(read_counts, (std::vector<uint32_t> { 512, 388 }));
        EXPECT_EQ(s->read_buf_count, 0u);
        EXPECT_EQ(s->at_end, c.end ? 1 : 0);
        uint32_t next = 0;
        ASSERT_TRUE(has_status(stream::peek_char(s, &next), OK, c.end));
        EXPECT_EQ(next, c.end ? 0u : static_cast<uint8_t>(content[900]));
        ASSERT_TRUE(has_status(stream::close(s), OK));
    }
}

// The system lets a directory be opened for reading and fails only the read itself, so the error
// appears at the first peek. A failed read must not be taken for the end, so the latch stays 0.
TEST_F(FileStream, DirectoryOpensButRefusesItsFirstRead)
{
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(file::open(dir.c_str(), &s), OK));
    uint32_t c = 0;
    EXPECT_TRUE(has_status(stream::peek_char(s, &c), err::ERR_UNKNOWN));
    EXPECT_EQ(s->read_buf_count, 0u);
    EXPECT_EQ(s->at_end, 0);
    ASSERT_TRUE(has_status(stream::close(s), OK));
}

TEST_F(FileStream, HandlersRefuseRecordsOfOtherKinds)
{
    // The right kind alone is not enough: the magic of this record is zero.
    Stream not_a_stream = {};
    not_a_stream.kind = stream::KIND_FILE;
    char buffer[4];
    uint32_t stored = 0xEE;
    for (Stream* s : { &std_in, &std_out, &not_a_stream }) {
        SCOPED_TRACE(s == &not_a_stream ? "not_a_stream" : "standard_record");
        EXPECT_TRUE(has_status(file::on_read(s, buffer, 4, &stored), err::ERR_INVALID_HANDLE));
        EXPECT_TRUE(has_status(file::on_close(s), err::ERR_INVALID_HANDLE));
    }
    // The handlers refuse the record before they write a count.
    EXPECT_EQ(stored, 0xEEu);
}

// The close handler closes the descriptor in the record's extension and no
// other: the record is given the middle one of three copies of its
// descriptor, which the close takes while the original and both neighbours
// stay open.
TEST_F(FileStream, CloseClosesExactlyTheDescriptorTheRecordHolds)
{
    std::string path = make("three", "abc");
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(file::open(path.c_str(), &s), OK));
    const int original = static_cast<int>(descriptor(s));
    const int below = dup(original);
    const int held = dup(original);
    const int above = dup(original);
    // The test depends on the three copies being direct neighbours, so that closing a number one
    // too low or too high would be noticed.
    ASSERT_TRUE(below >= 0 && held == below + 1 && above == held + 1);
    *reinterpret_cast<uint32_t*>(stream::extension(s)) = static_cast<uint32_t>(held);
    EXPECT_TRUE(has_status(stream::close(s), OK));
    EXPECT_FALSE(is_open(held));
    // The record no longer refers to the original descriptor, so the test has to close it along
    // with both neighbours.
    for (int fd : { original, below, above }) {
        EXPECT_TRUE(is_open(fd)) << "descriptor " << fd;
        ::close(fd);
    }
    EXPECT_EQ(blocks(), 0u);
}

TEST_F(FileStream, RefusedCloseReleasesTheRecordButNotTheBuffer)
{
    std::string path = make("three", "abc");
    Stream* s = nullptr;
    ASSERT_TRUE(has_status(file::open(path.c_str(), &s), OK));
    ASSERT_EQ(::close(static_cast<int>(descriptor(s))), 0);  // closed behind the stream's back
    // Saved now because the close releases the record even though it fails, and the pointer could
    // not be read from it afterwards.
    uint8_t* buffer = s->read_buf;
    EXPECT_TRUE(has_status(stream::close(s), err::ERR_INVALID_HANDLE));
    ASSERT_EQ(blocks(), 1u);
    EXPECT_EQ(requested_size(buffer), 512u);
    // The failed close leaves the buffer to the test; without this release the heap's leak check
    // would fail.
    ASSERT_TRUE(mem::free(buffer).ok);
}

}  // namespace
