#pragma once
// Line input and scanning run over streams with heap-owned read buffers: the
// heap starts fresh on the simulated break for each test, every stream a test
// makes is closed at its end, and the heap's leak check then proves that the
// text layer took no block of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/stream/file.h"
#include "support/fake_stream.h"
#include "support/heap_fixture.h"

// The bytes not yet consumed: those buffered in the record, then those its
// source has not delivered.
inline std::string unread(fake::FakeStream& f)
{
    const Stream& r = f.record;
    std::string buffered;
    if (r.read_buf != nullptr)
        buffered.assign(reinterpret_cast<const char*>(r.read_buf) + r.read_buf_start, r.read_buf_count);
    return buffered + f.rest();
}

// How a test stream delivers its bytes: one read per peeked byte, as files and
// standard input do, or in chunks through a partial-read handler that the
// 16-byte prefetch fills.
enum class Source { byte_reads, chunk_reads };

inline const char* source_name(Source s) { return s == Source::byte_reads ? "byte_reads" : "chunk_reads"; }

class InputTest : public HeapTest {
protected:
    void TearDown() override
    {
        for (auto& f : fakes_)
            EXPECT_TRUE(stream::close(f->stream()).ok);
        for (Stream* s : files_)
            EXPECT_TRUE(stream::close(s).ok);
        for (int fd : descriptors_)
            close(fd);
        HeapTest::TearDown();
    }

    fake::FakeStream& make(std::string input, Source source = Source::byte_reads)
    {
        fake::Slots slots;
        slots.read_some = source == Source::chunk_reads;
        fakes_.push_back(std::make_unique<fake::FakeStream>(std::move(input), slots));
        if (source == Source::chunk_reads)
            fakes_.back()->read_chunk = 5;
        return *fakes_.back();
    }

    // A file stream over the read end of a pipe that already holds `input`
    // and whose write end is closed: the product's own file path, meeting the
    // kernel's pipe.
    Stream* pipe_stream(const std::string& input)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return nullptr;
        descriptors_.push_back(fds[0]);
        bool written = write(fds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
        close(fds[1]);
        return written ? open_descriptor(fds[0]) : nullptr;
    }

    // The same for a descriptor the test feeds itself.
    Stream* open_descriptor(int fd)
    {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        Stream* s = nullptr;
        if (!file::open(path.c_str(), &s).ok)
            return nullptr;
        files_.push_back(s);
        return s;
    }

    // Keeps a descriptor open until the end of the test.
    void own_descriptor(int fd) { descriptors_.push_back(fd); }

private:
    std::vector<std::unique_ptr<fake::FakeStream>> fakes_;
    std::vector<Stream*> files_;
    std::vector<int> descriptors_;
};
