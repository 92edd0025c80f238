// Every heap growth that the program's streams can cause, refused by the
// simulated break: the first one-byte read buffer of std_in, a file stream's
// record, its 512-byte read buffer, and a read buffer grown by a peek. Each
// case fills the heap so that the allocation in question is the one that has
// to grow the region, and proves it: exactly one growth was asked for, the
// heap is latched, and the blocks in use show which allocation was refused.
// The refusal's code reaches the caller unchanged.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "runtime/mem/mem.h"
#include "runtime/stream/file.h"
#include "runtime/stream/read.h"
#include "runtime/text/text.h"
#include "support/checks.h"
#include "support/sim_break.h"

namespace {

// Open descriptors of this process: a refused creation must not keep one.
int open_descriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;  // the directory stream's own
}

class HeapGrowthRefused : public ::testing::Test {
protected:
    void SetUp() override
    {
        // std_in is process-global: it starts here as at program start and is
        // put back afterwards, whatever other suites did with it.
        saved_std_in = std_in;
        std_in.read_buf = nullptr;
        std_in.read_buf_size = 0;
        std_in.read_buf_start = 0;
        std_in.read_buf_count = 0;
        std_in.at_end = 0;

        char name[] = "/tmp/wordcount-growth-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "one two\n", 8), 8);
        close(fd);
        path = name;

        sim_break::reset();
        ASSERT_TRUE(has_status(mem::init(), OK));
    }

    void TearDown() override
    {
        (void)mem::uninit();
        std_in = saved_std_in;
        unlink(path.c_str());
    }

    // Leaves `free_payload` bytes of free payload in the last block, every
    // other byte of the first region in one block in use; 0 leaves none.
    // A free rest that a split can make holds 32 more than a multiple of 64.
    static void fill_heap(uint32_t free_payload)
    {
        const uint32_t whole = 16384u - 16u;
        const uint32_t taken = free_payload == 0 ? whole - 48 : whole - 16u - free_payload;
        void* block = nullptr;
        ASSERT_TRUE(has_status(mem::alloc(taken, &block), OK));
        ASSERT_EQ(sim_break::calls().resize, 0u) << "the filler fits the first region";
        sim_break::refuse_growth(1);
    }

    static void expect_refused_growth(Status st, uint32_t blocks_in_use)
    {
        EXPECT_TRUE(has_status(st, err::ERR_OUT_OF_MEMORY));
        EXPECT_EQ(sim_break::calls().resize, 1u) << "exactly one growth, the refused one";
        EXPECT_EQ(mem::state().damaged, 1u) << "a refused growth latches the heap";
        EXPECT_EQ(mem::state().region_size, 16384u);
        EXPECT_EQ(mem::state().blocks_in_use, blocks_in_use);
    }

    Stream saved_std_in;
    std::string path;
};

// The program's first read of the name: the line reader's first peek
// allocates std_in's buffer of one byte, and nothing is read before it.
TEST_F(HeapGrowthRefused, FirstOneByteBufferOfStdIn)
{
    fill_heap(0);
    char name[81] = {};
    uint32_t count = 77;
    Status st = text::read_line(&std_in, name, sizeof name, &count);
    expect_refused_growth(st, 1);
    EXPECT_EQ(std_in.read_buf, nullptr);
    EXPECT_EQ(std_in.read_buf_size, 0u);
    EXPECT_EQ(std_in.read_buf_count, 0u);
    EXPECT_EQ(std_in.at_end, 0u);
    EXPECT_EQ(count, 77u) << "no count on failure";
    EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, '\0')) << "nothing stored";
}

TEST_F(HeapGrowthRefused, FileStreamRecord)
{
    fill_heap(0);
    const int descriptors = open_descriptors();
    Stream* file = nullptr;
    Status st = file::open(path.c_str(), &file);
    expect_refused_growth(st, 1);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(open_descriptors(), descriptors) << "the opened descriptor is closed again";
}

// The record fits the free rest exactly; the buffer behind it does not.
TEST_F(HeapGrowthRefused, FileStreamReadBuffer)
{
    const uint32_t record = mem::rounded_size(static_cast<uint32_t>(sizeof(Stream) + sizeof(uint32_t)));
    fill_heap(record + 32);
    const int descriptors = open_descriptors();
    Stream* file = nullptr;
    Status st = file::open(path.c_str(), &file);
    // The record was taken before the buffer's growth was refused, and the
    // latch keeps it from being given back.
    expect_refused_growth(st, 2);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(open_descriptors(), descriptors) << "the opened descriptor is closed again";
}

// A peek beyond the 512-byte buffer grows it; with a block in use behind it
// the buffer has to move, and the new block needs the region to grow.
TEST_F(HeapGrowthRefused, ReadBufferGrownByPeek)
{
    Stream* file = nullptr;
    ASSERT_TRUE(has_status(file::open(path.c_str(), &file), OK));
    uint8_t* buffer = file->read_buf;
    ASSERT_NE(buffer, nullptr);
    const mem::BlockHeader* rest = reinterpret_cast<const mem::BlockHeader*>(buffer + 512);
    ASSERT_EQ(rest->in_use, 0u);
    ASSERT_EQ(rest->is_last, 1u);
    // A request rounded down to 64 bytes leaves too little for a split.
    void* filler = nullptr;
    ASSERT_TRUE(has_status(mem::alloc(rest->payload_size & ~(63u), &filler), OK));
    ASSERT_EQ(sim_break::calls().resize, 0u);
    sim_break::refuse_growth(1);

    uint32_t available = 99;
    const uint8_t* bytes = nullptr;
    Status st = stream::peek(file, 600, &available, &bytes);
    expect_refused_growth(st, 3);
    EXPECT_EQ(file->read_buf, buffer) << "the record keeps its old buffer";
    EXPECT_EQ(file->read_buf_size, 512u);
    EXPECT_EQ(file->read_buf_count, 0u);
    EXPECT_EQ(file->at_end, 0u);
    const int fd = static_cast<int>(*reinterpret_cast<uint32_t*>(stream::extension(file)));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "nothing was read from the file";

    // The latch refuses the buffer's release, but the descriptor is closed first.
    EXPECT_TRUE(has_status(stream::close(file), err::ERR_HEAP_CORRUPT));
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
}

}  // namespace
