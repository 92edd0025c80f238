// The read engine's cost per input byte. The program reads standard input and
// its file one byte at a time: a peek of 1 that asks the read handler for the
// one missing byte, then a skip of 1 from the buffer. The source here is a
// byte array behind a trivial read handler, so the figure is the engine's own
// share, without the read system call that each byte costs in the product.

#include <benchmark/benchmark.h>

#include "memory_source.h"
#include "runtime/stream/read.h"
#include "runtime/stream/stream.h"

namespace {

using bench::WordSource;

// One peek_char and one skip per byte, as the line reader and the scanners do.
void BM_OneBytePeekAndSkip(benchmark::State& state)
{
    WordSource in(state.range(0));
    in.each_pass(state, [](Stream* s) {
        uint32_t seen = 0;
        for (;;) {
            uint32_t c = 0;
            uint32_t consumed = 0;
            Status st = stream::peek_char(s, &c);
            if (!st.ok || st.end)
                break;
            seen += c;
            if (!stream::skip(s, 1, &consumed).ok)
                break;
        }
        benchmark::DoNotOptimize(seen);
        return true;
    });
}
BENCHMARK(BM_OneBytePeekAndSkip)->Arg(4096)->Arg(65536);

// A peek of 1 whose byte is already buffered: no handler call at all.
void BM_BufferedPeekChar(benchmark::State& state)
{
    WordSource in(1);
    Stream* s = in.open(state);
    if (s == nullptr)
        return;
    uint32_t c = 0;
    (void)stream::peek_char(s, &c);
    for (auto _ : state) {
        Status st = stream::peek_char(s, &c);
        benchmark::DoNotOptimize(st);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_BufferedPeekChar);

// Skipping unbuffered bytes through the 512-byte scratch area.
void BM_SkipDiscard(benchmark::State& state)
{
    WordSource in(state.range(0));
    in.each_pass(state, [&in](Stream* s) {
        uint32_t consumed = 0;
        Status st = stream::skip(s, in.size(), &consumed);
        benchmark::DoNotOptimize(st);
        return true;
    });
}
BENCHMARK(BM_SkipDiscard)->Arg(900)->Arg(65536);

}  // namespace
