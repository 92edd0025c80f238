#pragma once
// An in-memory source for the benchmarks: a byte array behind a trivial read
// handler, so the figures leave out the read system call that each byte costs
// in the product. The record's extension holds the address of the Source.

#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "runtime/mem/mem.h"
#include "runtime/stream/stream.h"
#include "support/sim_break.h"

namespace bench {

struct Source {
    const uint8_t* bytes;
    uint32_t size;
    uint32_t position;
};

inline Source* source_of(Stream* s)
{
    Source* source = nullptr;
    memcpy(&source, stream::extension(s), sizeof source);
    return source;
}

inline Status memory_read(Stream* s, void* dest, uint32_t count, uint32_t* stored)
{
    Source* source = source_of(s);
    uint32_t left = source->size - source->position;
    uint32_t n = left < count ? left : count;
    memcpy(dest, source->bytes + source->position, n);
    source->position += n;
    *stored = n;
    return n < count ? err::at_end() : err::success();
}

// A fresh heap on the simulated break.
inline bool start_heap(benchmark::State& state)
{
    (void)mem::uninit();
    sim_break::reset();
    if (!mem::init().ok) {
        state.SkipWithError("the heap does not start");
        return false;
    }
    return true;
}

// A stream over `source` with a read buffer of its own, on a fresh heap.
inline bool open_source(Source* source, uint32_t read_buf_size, Stream** s, benchmark::State& state)
{
    if (!start_heap(state))
        return false;
    if (!stream::create(/*memory=*/nullptr, stream::tag('B', 'E', 'N', 'C'), sizeof source, memory_read,
            /*read_some_handler=*/nullptr, /*peek_handler=*/nullptr, /*peek_some_handler=*/nullptr,
            /*skip_handler=*/nullptr, /*write_handler=*/nullptr, /*spare_handler=*/nullptr, /*close_handler=*/nullptr,
            /*read_buf=*/stream::CREATE_ALLOCATE_BUFFER, read_buf_size, /*write_buf=*/0, /*write_buf_size=*/0, s)
             .ok) {
        state.SkipWithError("setting up the stream failed");
        return false;
    }
    memcpy(stream::extension(*s), &source, sizeof source);
    return true;
}

// `size` bytes of a word character behind a stream over them with a 512-byte
// read buffer of its own, on a fresh heap. The stream is closed and the heap
// stopped when the benchmark leaves.
struct WordSource {
    std::vector<uint8_t> bytes;
    Source source;
    Stream* stream = nullptr;

    explicit WordSource(int64_t size)
        : bytes(static_cast<size_t>(size), 'w'), source { bytes.data(), static_cast<uint32_t>(bytes.size()), 0 }
    {
    }
    WordSource(const WordSource&) = delete;
    WordSource& operator=(const WordSource&) = delete;
    ~WordSource()
    {
        if (stream != nullptr)
            (void)stream::close(stream);
        (void)mem::uninit();
    }

    // The stream, or null when the benchmark is skipped.
    Stream* open(benchmark::State& state) { return open_source(&source, 512, &stream, state) ? stream : nullptr; }

    uint32_t size() const { return source.size; }

    // The benchmark's loop over the stream: `pass(stream)` once per
    // iteration, each from the first byte with the end not yet met, and the
    // bytes counted as all of them each time. A pass that returns false has
    // reported an error and ends the loop.
    template <typename Pass>
    void each_pass(benchmark::State& state, Pass pass)
    {
        if (open(state) == nullptr)
            return;
        for (auto _ : state) {
            source.position = 0;
            stream->at_end = 0;
            if (!pass(stream))
                break;
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * source.size);
    }
};

}  // namespace bench
