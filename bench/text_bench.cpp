// The text layer's hot operations over in-memory streams: the membership test
// of every scanned byte, a scan of a long word, and the result line. As in
// stream_bench.cpp, the source is a byte array behind a trivial read handler,
// so the figures leave out the read system call that each byte costs in the
// product.

#include <benchmark/benchmark.h>

#include "app/word_count.h"
#include "memory_source.h"
#include "runtime/core/str.h"
#include "runtime/mem/mem.h"
#include "runtime/stream/stream.h"
#include "runtime/text/text.h"

namespace {

using bench::start_heap;
using bench::WordSource;

uint32_t written = 0;

Status counting_write(Stream*, const void*, uint32_t count, uint32_t* value)
{
    written += count;
    *value = 0;
    return err::success();
}

// One membership test per scanned byte: a word byte runs through the whole set.
void BM_FindCharInDelimiters(benchmark::State& state)
{
    const char byte = static_cast<char>(state.range(0));
    for (auto _ : state) {
        Status st = str::find_char(app::WORD_DELIMITERS, str::NO_LIMIT, byte, nullptr);
        benchmark::DoNotOptimize(st);
    }
}
BENCHMARK(BM_FindCharInDelimiters)->Arg('w')->Arg('\t')->Arg('.');

// text::skip_not_in_set over a word of the given length, then the end.
void BM_ScanLongWord(benchmark::State& state)
{
    WordSource in(state.range(0));
    in.each_pass(state, [&](Stream* s) {
        uint32_t count = 0;
        Status st = text::skip_not_in_set(s, app::WORD_DELIMITERS, &count);
        benchmark::DoNotOptimize(st);
        if (count != in.size()) {
            state.SkipWithError("the scan stopped early");
            return false;
        }
        return true;
    });
}
BENCHMARK(BM_ScanLongWord)->Arg(64)->Arg(4096);

// The result line: literal bytes one write each, the name and the count.
void BM_WriteResultLine(benchmark::State& state)
{
    if (!start_heap(state))
        return;
    Stream* s = nullptr;
    if (!stream::create(/*memory=*/nullptr, stream::tag('B', 'E', 'N', 'O'), /*extension_size=*/0,
            /*read_handler=*/nullptr, /*read_some_handler=*/nullptr, /*peek_handler=*/nullptr,
            /*peek_some_handler=*/nullptr, /*skip_handler=*/nullptr, counting_write, /*spare_handler=*/nullptr,
            /*close_handler=*/nullptr, /*read_buf=*/stream::CREATE_NO_BUFFER, /*read_buf_size=*/0, /*write_buf=*/0,
            /*write_buf_size=*/0, &s)
             .ok) {
        state.SkipWithError("setting up the stream failed");
        return;
    }
    for (auto _ : state) {
        written = 0;
        Status st = text::write_format(s, "File %s contains %d words\n", "notes.txt", 1234567u);
        benchmark::DoNotOptimize(st);
    }
    if (written != sizeof "File notes.txt contains 1234567 words\n" - 1)
        state.SkipWithError("the line has the wrong length");
    (void)stream::close(s);
    (void)mem::uninit();
}
BENCHMARK(BM_WriteResultLine);

}  // namespace
