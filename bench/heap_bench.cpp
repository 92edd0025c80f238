// The cost of an allocation and its release as the number of live blocks
// grows. First fit walks every block in front of the one it takes: behind N
// live blocks the pair costs O(N), while a free block at the front of the
// region serves it in O(1) whatever N is. Release touches only the block and
// its two neighbours.

#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/mem/mem.h"
#include "support/sim_break.h"

namespace {

// A fresh heap with `count` live blocks of 1 byte, 80 bytes each with their
// headers, and the free rest behind them.
bool start_with_live_blocks(int64_t count, std::vector<void*>* blocks, benchmark::State& state)
{
    (void)mem::uninit();
    sim_break::reset();
    if (!mem::init().ok) {
        state.SkipWithError("mem::init failed");
        return false;
    }
    blocks->assign(static_cast<size_t>(count), nullptr);
    for (void*& p : *blocks) {
        if (!mem::alloc(1, &p).ok) {
            state.SkipWithError("setting up the live blocks failed");
            return false;
        }
    }
    return true;
}

void stop(std::vector<void*>* blocks)
{
    for (void* p : *blocks) {
        if (p != nullptr)
            (void)mem::free(p);
    }
    (void)mem::uninit();
    sim_break::reset();
}

void alloc_free_pairs(benchmark::State& state)
{
    for (auto _ : state) {
        void* p = nullptr;
        if (!mem::alloc(1, &p).ok || !mem::free(p).ok) {
            state.SkipWithError("alloc or free failed");
            break;
        }
        benchmark::DoNotOptimize(p);
    }
    state.SetComplexityN(state.range(0));
}

// The pair is served by the free rest behind every live block.
void BM_AllocFreeBehindLiveBlocks(benchmark::State& state)
{
    std::vector<void*> blocks;
    if (start_with_live_blocks(state.range(0), &blocks, state))
        alloc_free_pairs(state);
    stop(&blocks);
}
BENCHMARK(BM_AllocFreeBehindLiveBlocks)->RangeMultiplier(4)->Range(1, 16384)->Complexity(benchmark::oN);

// The first live block is released before timing: its hole at the front of
// the region serves every pair, and the release merges nothing.
void BM_AllocFreeAtAFrontHole(benchmark::State& state)
{
    std::vector<void*> blocks;
    if (start_with_live_blocks(state.range(0), &blocks, state)) {
        if (state.range(0) > 1 && mem::free(blocks[0]).ok)
            blocks[0] = nullptr;
        alloc_free_pairs(state);
    }
    stop(&blocks);
}
BENCHMARK(BM_AllocFreeAtAFrontHole)->RangeMultiplier(4)->Range(2, 16384)->Complexity(benchmark::o1);

}  // namespace
