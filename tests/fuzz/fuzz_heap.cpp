// Heap operation sequences on the simulated break against a model of the
// heap's blocks, built from the block rules alone: first fit, the 64-byte
// rounding, the split that needs a header and 64 bytes, growth in 4096-byte
// steps with the surplus cut, merging on release, resizing in place or by a
// move.
//
// Every operation's status, every returned payload offset, the whole list of
// headers, the region size and the count of blocks in use must match the
// model, and payload contents must survive. Payloads hold only bytes from
// 0x80 up (or zeros), and the break's memory is zeroed before each input, so
// "HB" stands only where a real header stands and a pointer that names no
// header can never pass for one.
//
// Damage writes one header field with a value that the integrity walk
// provably refuses: a magic other than "HB", a state byte changed, a prev
// link changed, a payload that reaches the region's end or beyond (for the
// last block: any other payload), a requested size of 0 or above the payload
// in a block in use. The next operation is one that provably reads that
// field: the walk itself, a release or resize of the damaged block or of a
// neighbour whose tests read it, or an allocation when the damage is in the
// first header. From then on the latch holds: every allocation, release,
// resize and walk fails with ERR_HEAP_CORRUPT (an allocation of 0 bytes with
// zeroing still fails on its size first). Writing the requested size of a
// free block is damage in a place no operation reads, and changes nothing.

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzz_check.h"
#include "runtime/core/sys.h"
#include "runtime/mem/mem.h"
#include "support/sim_break.h"

namespace {

constexpr uint32_t LIMIT = 4u << 20;  // the most the simulated break grants
constexpr uint32_t HEADER = 16;

uint32_t round64(uint32_t n) { return (n + 63) & ~63u; }

struct Block {
    uint32_t off;
    uint32_t payload;
    uint8_t in_use;
    uint8_t is_last;
    uint32_t requested;
};

struct Result {
    err::ErrorCode code;  // OK_CODE for success
    uint32_t payload_off = 0;
};
constexpr err::ErrorCode OK_CODE = ~static_cast<err::ErrorCode>(0);

// ---- The model ----
struct Model {
    std::vector<Block> blocks;
    uint32_t region = 0x4000;
    uint32_t in_use = 0;
    bool latched = false;
    uint32_t refusals = 0;
    uint32_t largest_region = 0x4000;

    Model() { blocks.push_back({ 0, 0x4000 - HEADER, 0, 1, 0 }); }

    int index_of(uint32_t off) const
    {
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].off == off)
                return static_cast<int>(i);
        }
        return -1;
    }

    Result fail(err::ErrorCode c) { return { c }; }
    Result corrupt()
    {
        latched = true;
        return fail(err::ERR_HEAP_CORRUPT);
    }

    // Lengthens the region behind the last block; the index of the block
    // that now fits comes back in `chosen`.
    bool grow(uint32_t rounded, size_t* chosen, Result* failure)
    {
        const uint32_t growth = (rounded + HEADER + 4095) & ~4095u;
        const uint64_t wanted = static_cast<uint64_t>(region) + growth;
        if (refusals > 0 || wanted > LIMIT) {
            if (refusals > 0)
                --refusals;
            latched = true;
            *failure = fail(err::ERR_OUT_OF_MEMORY);
            return false;
        }
        const uint32_t old_end = region;
        region = static_cast<uint32_t>(wanted);
        largest_region = std::max(largest_region, region);
        Block& last = blocks.back();
        if (last.in_use == 0) {
            last.payload += growth;
            *chosen = blocks.size() - 1;
            return true;
        }
        const uint32_t kept = round64(last.requested);
        uint32_t fresh = old_end;
        if (last.payload >= kept + HEADER) {
            last.payload = kept;
            fresh = last.off + HEADER + kept;
        }
        last.is_last = 0;
        blocks.push_back({ fresh, region - fresh - HEADER, 0, 1, 0 });
        *chosen = blocks.size() - 1;
        return true;
    }

    Result alloc(uint32_t size)
    {
        if (latched)
            return fail(err::ERR_HEAP_CORRUPT);
        if (size == 0)
            return fail(err::ERR_ZERO_SIZE);
        if (size >= 0x80000000u)
            return fail(err::ERR_OUT_OF_RANGE);
        const uint32_t rounded = round64(size);
        size_t chosen = blocks.size();
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].in_use == 0 && blocks[i].payload >= rounded) {
                chosen = i;
                break;
            }
        }
        if (chosen == blocks.size()) {
            Result failure { OK_CODE };
            if (!grow(rounded, &chosen, &failure))
                return failure;
        }
        Block& b = blocks[chosen];
        const uint32_t leftover = b.payload - rounded;
        if (leftover >= HEADER + 64) {
            Block rest { b.off + HEADER + rounded, leftover - HEADER, 0, b.is_last, 0 };
            b.payload = rounded;
            b.is_last = 0;
            blocks.insert(blocks.begin() + static_cast<long>(chosen) + 1, rest);
        }
        Block& c = blocks[chosen];
        c.requested = size;
        c.in_use = 1;
        ++in_use;
        return { OK_CODE, c.off + HEADER };
    }

    // The header offset a payload pointer names, as an index; -1 with the
    // code when it names no block in use.
    int validate(uint64_t payload_off, Result* failure)
    {
        int i = payload_off >= HEADER && payload_off - HEADER <= 0xFFFFFFFFu
            ? index_of(static_cast<uint32_t>(payload_off - HEADER))
            : -1;
        if (i < 0 || blocks[static_cast<size_t>(i)].in_use == 0) {
            *failure = fail(err::ERR_INVALID_POINTER);
            return -1;
        }
        return i;
    }

    void absorb_next(size_t i)
    {
        blocks[i].payload += blocks[i + 1].payload + HEADER;
        blocks[i].is_last = blocks[i + 1].is_last;
        blocks.erase(blocks.begin() + static_cast<long>(i) + 1);
    }

    Result release(uint64_t payload_off)
    {
        if (latched)
            return fail(err::ERR_HEAP_CORRUPT);
        Result failure { OK_CODE };
        int found = validate(payload_off, &failure);
        if (found < 0)
            return failure;
        size_t i = static_cast<size_t>(found);
        blocks[i].in_use = 0;
        if (blocks[i].is_last == 0 && blocks[i + 1].in_use == 0)
            absorb_next(i);
        if (i > 0 && blocks[i - 1].in_use == 0)
            absorb_next(i - 1);
        --in_use;
        return { OK_CODE };
    }

    Result resize(uint64_t payload_off, uint32_t size)
    {
        if (latched)
            return fail(err::ERR_HEAP_CORRUPT);
        if (size == 0)
            return fail(err::ERR_ZERO_SIZE);
        if (size >= 0x80000000u)
            return fail(err::ERR_OUT_OF_RANGE);
        Result failure { OK_CODE };
        int found = validate(payload_off, &failure);
        if (found < 0)
            return failure;
        size_t i = static_cast<size_t>(found);
        Block& b = blocks[i];
        if (size <= b.payload) {
            b.requested = size;
            return { OK_CODE, b.off + HEADER };
        }
        const uint32_t rounded = round64(size);
        const uint32_t missing = rounded - b.payload;
        if (b.is_last == 1 || blocks[i + 1].in_use == 1 || missing > blocks[i + 1].payload + HEADER) {
            const uint32_t off = b.off;
            Result moved = alloc(size);
            if (moved.code != OK_CODE)
                return moved;
            Result freed = release(off + HEADER);
            if (freed.code != OK_CODE)
                return freed;
            return moved;
        }
        absorb_next(i);
        Block& g = blocks[i];
        g.requested = size;
        if (g.payload - rounded >= HEADER && g.payload - rounded - HEADER >= 64) {
            Block rest { g.off + HEADER + rounded, g.payload - rounded - HEADER, 0, g.is_last, 0 };
            g.payload = rounded;
            g.is_last = 0;
            blocks.insert(blocks.begin() + static_cast<long>(i) + 1, rest);
        }
        return { OK_CODE, blocks[i].off + HEADER };
    }
};

// ---- The real heap, seen from outside ----

uint8_t* base() { return mem::state().region_base; }

mem::BlockHeader* header(uint32_t off) { return reinterpret_cast<mem::BlockHeader*>(base() + off); }

const char* code_text(err::ErrorCode c) { return c == OK_CODE ? "success" : err::text(c); }

void expect_status(const char* op, Status st, const Result& want)
{
    err::ErrorCode got = st.ok ? OK_CODE : st.code;
    FUZZ_CHECK(got == want.code, "%s: got %s, want %s", op, code_text(got), code_text(want.code));
    FUZZ_CHECK(!st.ok || !st.end, "%s: no end mark", op);
}

// The headers, walked from region_base by their own sizes, against the model.
void expect_layout(const Model& m)
{
    const mem::HeapState& s = mem::state();
    FUZZ_CHECK(s.region_size == m.region, "region of %u bytes, want %u", s.region_size, m.region);
    FUZZ_CHECK(s.blocks_in_use == m.in_use, "%u blocks in use, want %u", s.blocks_in_use, m.in_use);
    FUZZ_CHECK(s.damaged == (m.latched ? 1 : 0), "latch %u, want %d", s.damaged, m.latched);
    if (m.latched)
        return;
    uint32_t off = 0;
    const mem::BlockHeader* prev = nullptr;
    for (size_t i = 0; i < m.blocks.size(); ++i) {
        const Block& b = m.blocks[i];
        FUZZ_CHECK(off == b.off, "block %zu at %u, want %u", i, off, b.off);
        const mem::BlockHeader* h = header(off);
        FUZZ_CHECK(h->magic[0] == 'H' && h->magic[1] == 'B', "block %zu at %u has no magic", i, off);
        FUZZ_CHECK(h->in_use == b.in_use && h->is_last == b.is_last && h->payload_size == b.payload,
            "block %zu at %u: in use %u, last %u, payload %u; want %u, %u, %u", i, off, h->in_use, h->is_last,
            h->payload_size, b.in_use, b.is_last, b.payload);
        FUZZ_CHECK(mem::prev_of(h) == prev, "block %zu at %u: prev link", i, off);
        FUZZ_CHECK(b.in_use == 0 || h->requested_size == b.requested, "block %zu at %u: requested %u, want %u", i, off,
            h->requested_size, b.requested);
        prev = h;
        off += HEADER + b.payload;
    }
}

// What a live block must hold: bytes from 0x80 up, never 'H'.
uint8_t pattern(uint32_t seed, uint32_t i) { return static_cast<uint8_t>(0x80 | ((seed + i * 29u) & 0x7F)); }

struct Live {
    uint32_t payload_off;
    uint32_t size;
    uint32_t seed;
};

void fill(const Live& l)
{
    uint8_t* p = base() + l.payload_off;
    for (uint32_t i = 0; i < l.size; ++i)
        p[i] = pattern(l.seed, i);
}

void expect_kept(const Live& l, uint32_t count, uint32_t at)
{
    const uint8_t* p = base() + at;
    for (uint32_t i = 0; i < count; ++i)
        FUZZ_CHECK(p[i] == pattern(l.seed, i), "payload at %u: byte %u changed", at, i);
}

// The first and last bytes of a payload, after every operation.
void expect_edges(const Live& l)
{
    const uint8_t* p = base() + l.payload_off;
    for (uint32_t i = 0; i < l.size && i < 8; ++i) {
        FUZZ_CHECK(p[i] == pattern(l.seed, i), "payload at %u: byte %u changed", l.payload_off, i);
        uint32_t j = l.size - 1 - i;
        FUZZ_CHECK(p[j] == pattern(l.seed, j), "payload at %u: byte %u changed", l.payload_off, j);
    }
}

uint32_t decode_size(fuzz::Bytes& in)
{
    static const uint32_t edges[] = { 0, 1, 63, 64, 65, 0x3ff0 - 48, 0x3ff0 - 47, 0x3ff0, 0x3ff1, 0x1000, 0xff0,
        0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu };
    switch (in.u8() % 6) {
    case 0:
        return 1 + in.u8();
    case 1:
        return 1 + in.u16() % 4096;
    case 2:
        return 1 + in.u16();
    case 3:
        return edges[in.u8() % (sizeof edges / sizeof edges[0])];
    case 4:
        return 64 * (1 + in.u8() % 64) - 1 + in.u8() % 3;
    default:
        return 1 + in.u8() % 128;
    }
}

uint32_t dirty = 0;  // how much of the break the previous input used

constinit const uint8_t STATIC_OBJECT[32] = {};

enum Field { MAGIC, IN_USE, IS_LAST, PREV, PAYLOAD, REQUESTED };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sim_break::reset();
    if (dirty != 0) {
        void* p = nullptr;
        FUZZ_CHECK(sys::reserve(dirty, &p).ok, "the simulated break clears");
        memset(p, 0, dirty);
        FUZZ_CHECK(sys::release(p, dirty).ok, "the simulated break clears");
        sim_break::reset();
    }
    sim_break::set_limit(LIMIT);
    FUZZ_CHECK(mem::init().ok, "the heap starts");

    fuzz::Bytes in(data, size);
    const bool release_all = (in.u8() & 1) != 0;
    Model m;
    std::vector<Live> live;
    std::vector<uint32_t> stale;  // payload offsets released earlier
    uint32_t seeds = 0;
    bool pending = false;  // damage written, not found yet
    int damaged_index = -1;
    Field damaged_field = MAGIC;
    uint32_t steps = 0;

    // A pointer that may name no block: null, a static, a released one, one
    // inside a payload, one behind the region.
    auto odd_pointer = [&](uint8_t choice, uint64_t* off) -> void* {
        switch (choice % 5) {
        case 0:
            *off = ~0ull;
            return nullptr;
        case 1:
            *off = ~0ull;
            return const_cast<uint8_t*>(STATIC_OBJECT + 16);
        case 2:
            if (!stale.empty()) {
                *off = stale[choice % stale.size()];
                return base() + *off;
            }
            [[fallthrough]];
        case 3:
            for (const Live& l : live) {
                if (l.size >= 48) {
                    *off = l.payload_off + 16 + (choice % 2 == 0 ? 16 : 1 + choice % 15);
                    return base() + *off;
                }
            }
            [[fallthrough]];
        default:
            *off = static_cast<uint64_t>(m.region) + HEADER;
            return base() + *off;
        }
    };

    while (!in.empty() && steps++ < 256) {
        const uint8_t op = in.u8();

        if (pending) {
            // The operation that provably reads the damaged field.
            const size_t d = static_cast<size_t>(damaged_index);
            const Block& b = m.blocks[d];
            auto holder_of = [&](size_t i) {
                return std::find_if(
                    live.begin(), live.end(), [&](const Live& l) { return l.payload_off == m.blocks[i].off + HEADER; });
            };
            auto holder = holder_of(d);
            // A release reads the next block's magic, prev link and state,
            // and the previous block's magic, last mark, payload and state.
            const bool read_as_next = damaged_field == MAGIC || damaged_field == PREV || damaged_field == IN_USE;
            const bool read_as_prev = damaged_field == MAGIC || damaged_field == IS_LAST || damaged_field == PAYLOAD ||
                damaged_field == IN_USE;
            const auto before = d > 0 ? holder_of(d - 1) : live.end();
            const auto after = d + 1 < m.blocks.size() ? holder_of(d + 1) : live.end();
            const uint8_t choice = op % 6;
            if (choice == 1 && damaged_field == IN_USE && holder != live.end()) {
                void* p = base() + holder->payload_off;
                void* moved = nullptr;
                Status st = op % 12 == 1 ? mem::free(p) : mem::realloc(p, 1 + op, &moved);
                expect_status("release or resize of the damaged block", st, { err::ERR_HEAP_CORRUPT });
            } else if (choice == 2 && damaged_field == MAGIC && holder != live.end()) {
                // Without its magic the block is no block: refused, not latched.
                expect_status("release of a block without its magic", mem::free(base() + holder->payload_off),
                    { err::ERR_INVALID_POINTER });
                FUZZ_CHECK(mem::state().damaged == 0, "a refused pointer does not latch the heap");
                expect_status("walk after the refused release", mem::check(), { err::ERR_HEAP_CORRUPT });
            } else if (choice == 3 && b.off == 0 && (damaged_field == MAGIC || damaged_field == IN_USE)) {
                void* p = nullptr;
                expect_status(
                    "allocation over a damaged first header", mem::alloc(1 + op, &p), { err::ERR_HEAP_CORRUPT });
            } else if (choice == 4 && read_as_next && before != live.end()) {
                // A resize beyond the payload reads the next block as well.
                void* p = base() + before->payload_off;
                void* moved = nullptr;
                Status st = op % 12 == 4 ? mem::free(p) : mem::realloc(p, m.blocks[d - 1].payload + 1, &moved);
                expect_status("release or growth of the block before the damage", st, { err::ERR_HEAP_CORRUPT });
            } else if (choice == 5 && read_as_prev && after != live.end()) {
                expect_status("release of the block after the damage", mem::free(base() + after->payload_off),
                    { err::ERR_HEAP_CORRUPT });
            } else {
                expect_status("walk over the damage", mem::check(), { err::ERR_HEAP_CORRUPT });
            }
            pending = false;
            m.latched = true;
            expect_layout(m);
            continue;
        }

        switch (op % 9) {
        case 0:
        case 1: {  // alloc, alloc_zero
            const bool zero = op % 9 == 1;
            uint32_t n = decode_size(in);
            Result want = m.alloc(n);
            // alloc_zero tests its size before anything else.
            if (zero && n == 0)
                want = { err::ERR_ZERO_SIZE };
            void* p = reinterpret_cast<void*>(1);
            Status st = zero ? mem::alloc_zero(n, &p) : mem::alloc(n, &p);
            expect_status(zero ? "alloc_zero" : "alloc", st, want);
            if (st.ok) {
                const uint32_t at = static_cast<uint32_t>(static_cast<uint8_t*>(p) - base());
                FUZZ_CHECK(at == want.payload_off, "payload at %u, want %u", at, want.payload_off);
                if (zero) {
                    for (uint32_t i = 0; i < n; ++i)
                        FUZZ_CHECK(static_cast<uint8_t*>(p)[i] == 0, "alloc_zero: byte %u of %u not zero", i, n);
                }
                live.push_back({ want.payload_off, n, seeds++ });
                fill(live.back());
            }
            break;
        }
        case 2: {  // free
            if (live.empty())
                break;
            size_t k = in.u8() % live.size();
            Live l = live[k];
            Result want = m.release(l.payload_off);
            expect_status("free", mem::free(base() + l.payload_off), want);
            if (want.code == OK_CODE) {
                live.erase(live.begin() + static_cast<long>(k));
                stale.push_back(l.payload_off);
            }
            break;
        }
        case 3: {  // realloc
            if (live.empty())
                break;
            size_t k = in.u8() % live.size();
            Live l = live[k];
            uint32_t n = decode_size(in);
            Result want = m.resize(l.payload_off, n);
            void* p = nullptr;
            Status st = mem::realloc(base() + l.payload_off, n, &p);
            expect_status("realloc", st, want);
            if (st.ok) {
                uint32_t at = static_cast<uint32_t>(static_cast<uint8_t*>(p) - base());
                FUZZ_CHECK(at == want.payload_off, "realloc: payload at %u, want %u", at, want.payload_off);
                expect_kept(l, std::min(l.size, n), at);
                if (at != l.payload_off)
                    stale.push_back(l.payload_off);
                live[k] = { at, n, seeds++ };
                fill(live[k]);
            }
            break;
        }
        case 4:  // the integrity walk
            expect_status("check", mem::check(), m.latched ? Result { err::ERR_HEAP_CORRUPT } : Result { OK_CODE });
            break;
        case 5:  // the next growth is refused
            sim_break::refuse_growth(1);
            m.refusals = 1;
            break;
        case 6: {  // damage
            if (m.latched)
                break;
            size_t i = in.u8() % m.blocks.size();
            const Block& b = m.blocks[i];
            mem::BlockHeader* h = header(b.off);
            const uint32_t noise = in.u32();
            Field f = static_cast<Field>(in.u8() % 6);
            switch (f) {
            case MAGIC: {
                uint16_t v = static_cast<uint16_t>(noise);
                if (v == ('H' | 'B' << 8))
                    v ^= 1;
                memcpy(h->magic, &v, 2);
                break;
            }
            case IN_USE:
                h->in_use = static_cast<uint8_t>(2 + noise % 254);
                break;
            case IS_LAST:
                h->is_last = static_cast<uint8_t>(b.is_last + 1 + noise % 255);
                break;
            case PREV:
                h->prev += 1 + noise % 0xFFFFFFFEu;
                break;
            case PAYLOAD:
                if (b.is_last == 1)
                    h->payload_size += 1 + noise % 0xFFFFFFFEu;
                else
                    h->payload_size = std::max<uint64_t>(m.region - b.off - HEADER, noise) & 0xFFFFFFFFu;
                break;
            case REQUESTED:
                if (b.in_use == 0) {
                    // No operation reads the requested size of a free block.
                    h->requested_size = noise;
                    continue;
                }
                h->requested_size = noise % 2 == 0 ? 0 : std::max<uint64_t>(b.payload + 1ull, noise) & 0xFFFFFFFFu;
                break;
            }
            pending = true;
            damaged_index = static_cast<int>(i);
            damaged_field = f;
            continue;
        }
        case 7:
        case 8: {  // release or resize of a pointer that may name no block
            uint64_t off = 0;
            void* p = odd_pointer(in.u8(), &off);
            const bool resize = op % 9 == 8;
            uint32_t n = resize ? decode_size(in) : 0;
            Result want = resize ? m.resize(off, n) : m.release(off);
            void* moved = nullptr;
            Status st = resize ? mem::realloc(p, n, &moved) : mem::free(p);
            expect_status(resize ? "realloc of an odd pointer" : "free of an odd pointer", st, want);
            if (want.code == OK_CODE) {
                // A released pointer named a block again: it was released once more.
                auto holder =
                    std::find_if(live.begin(), live.end(), [&](const Live& l) { return l.payload_off == off; });
                FUZZ_CHECK(holder != live.end(), "a success names a live block");
                if (resize) {
                    uint32_t at = static_cast<uint32_t>(static_cast<uint8_t*>(moved) - base());
                    FUZZ_CHECK(at == want.payload_off, "realloc: payload at %u, want %u", at, want.payload_off);
                    expect_kept(*holder, std::min(holder->size, n), at);
                    *holder = { at, n, seeds++ };
                    fill(*holder);
                } else {
                    live.erase(holder);
                }
            }
            break;
        }
        }
        expect_layout(m);
        if (!m.latched) {
            for (const Live& l : live)
                expect_edges(l);
        }
    }
    if (!m.latched && !pending) {
        for (const Live& l : live)
            expect_kept(l, l.size, l.payload_off);
    }

    if (pending) {
        // The shutdown's walk is the first to meet the damage; the region stays.
        expect_status("shutdown over the damage", mem::uninit(), { err::ERR_HEAP_CORRUPT });
    } else {
        if (!m.latched && release_all) {
            for (const Live& l : live)
                expect_status("release at the end", mem::free(base() + l.payload_off), { OK_CODE });
            m.in_use = 0;
        }
        // A latched heap skips the walk; the leak is reported either way.
        Result want { m.in_use > 0 ? err::ERR_MEMORY_LEAK : OK_CODE };
        expect_status("shutdown", mem::uninit(), want);
    }
    FUZZ_CHECK(mem::state().started == 0, "shutdown stops the heap on every path");
    dirty = m.largest_region;
    return 0;
}
