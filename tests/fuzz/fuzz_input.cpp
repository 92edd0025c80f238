// Line input, both set scanners and the word-counting loop over a fuzzed
// in-memory stream, against a reference reading of the same bytes.
//
// Input: a configuration byte pair (which handler slots the record carries,
// its read-buffer mode and capacity, how much a partial read delivers, or a
// real file stream over the same bytes, as the program reads its file), the
// number of operations, the operations with their arguments, and then the
// stream's bytes. Each operation runs on the same record, one after the
// other, and is checked against the reference on the bytes not yet consumed:
// its status and end mark, its count, what it stored in the caller's buffer
// (which lies at the end of its own allocation, as do the stream's bytes and
// every character set) and how many bytes it consumed. The counting loop must
// agree with a one-line reference count of the bytes up to the first NUL, and
// fail with ERR_ZERO_VALUE when there is one. At the end the stream is closed
// and the heap must shut down without a leak.

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/word_count.h"
#include "fuzz_check.h"
#include "runtime/mem/mem.h"
#include "runtime/stream/file.h"
#include "runtime/text/text.h"
#include "support/sim_break.h"

namespace {

// The record and the source behind it: every handler serves the bytes from
// `pos` on; bytes that a read handler delivered are the engine's from then on.
struct Source {
    Stream record;  // first: a handler finds the source from the record
    const uint8_t* bytes;
    uint32_t size;
    uint32_t pos = 0;
    uint32_t chunk = 0;  // what one partial read or partial peek delivers at most
};

Source& of(Stream* s) { return *reinterpret_cast<Source*>(s); }
uint32_t left(const Source& src) { return src.size - src.pos; }

// The engine never reads ahead: the text layer peeks one byte at a time, and
// its 16-byte prefetch goes to the partial handlers, each asked for exactly
// the bytes missing from the window.

// Delivers the whole count unless the input ends first, as the contract of
// the plain read handler wants.
Status on_read(Stream* s, void* dest, uint32_t count, uint32_t* stored)
{
    FUZZ_CHECK(count == 1, "the read handler is asked for %u bytes, not 1", count);
    Source& src = of(s);
    uint32_t n = std::min(count, left(src));
    memcpy(dest, src.bytes + src.pos, n);
    src.pos += n;
    *stored = n;
    return n < count ? err::at_end() : err::success();
}

Status on_read_some(Stream* s, void* dest, uint32_t count, uint32_t* stored)
{
    FUZZ_CHECK(count + s->read_buf_count == 16, "the partial read is asked for %u bytes with %u buffered", count,
        s->read_buf_count);
    Source& src = of(s);
    uint32_t n = std::min({ count, left(src), src.chunk });
    memcpy(dest, src.bytes + src.pos, n);
    src.pos += n;
    *stored = n;
    return n < count && left(src) == 0 ? err::at_end() : err::success();
}

Status on_peek(Stream* s, uint32_t count, uint32_t* count_out, const uint8_t** shown)
{
    FUZZ_CHECK(count == 1, "the peek handler is asked for %u bytes, not 1", count);
    Source& src = of(s);
    uint32_t n = std::min(count, left(src));
    err::set_out(count_out, n);
    err::set_out(shown, src.bytes + src.pos);
    return n < count ? err::at_end() : err::success();
}

Status on_peek_some(Stream* s, uint32_t count, uint32_t* count_out, const uint8_t** shown)
{
    FUZZ_CHECK(count == 16, "the partial peek is asked for %u bytes, not 16", count);
    Source& src = of(s);
    uint32_t n = std::min({ count, left(src), src.chunk });
    *count_out = n;
    err::set_out(shown, src.bytes + src.pos);
    return n < count && n == left(src) ? err::at_end() : err::success();
}

Status on_skip(Stream* s, uint32_t count)
{
    FUZZ_CHECK(count == 1, "the skip handler is asked for %u bytes, not 1", count);
    Source& src = of(s);
    uint32_t n = std::min(count, left(src));
    src.pos += n;
    return n < count ? err::at_end() : err::success();
}

// Bytes consumed so far: taken from the source and no longer buffered.
uint32_t consumed(const Source& src) { return src.pos - src.record.read_buf_count; }

const char* describe(Status st)
{
    static char text[96];
    if (!st.ok)
        snprintf(text, sizeof text, "failure %s", err::text(st.code));
    else
        snprintf(text, sizeof text, "success%s", st.end ? " with the end mark" : "");
    return text;
}

struct Want {
    bool ok = true;
    err::ErrorCode code = 0;
    bool end = false;
    uint32_t count = 0;
    uint32_t at = 0;  // consumed after the operation
};

void expect(const char* op, Status st, const Want& want, uint32_t got_count, uint32_t got_at)
{
    char wanted[96];
    snprintf(wanted, sizeof wanted, "%s",
        want.ok ? (want.end ? "success with the end mark" : "success") : err::text(want.code));
    FUZZ_CHECK(st.ok == want.ok && (st.ok ? st.end == want.end : st.code == want.code), "%s: got %s, want %s", op,
        describe(st), wanted);
    FUZZ_CHECK(!st.ok || got_count == want.count, "%s: count %u, want %u", op, got_count, want.count);
    FUZZ_CHECK(got_at == want.at, "%s: %u bytes consumed, want %u", op, got_at, want.at);
}

bool in_set(const std::string& set, uint8_t c) { return c != 0 && set.find(static_cast<char>(c)) != std::string::npos; }

// ---- The reference readings ----

Want skip_in_set(const std::vector<uint8_t>& b, uint32_t at, const std::string& set, uint32_t max)
{
    uint64_t limit = max == 0 ? 0xFFFFFFFFull : max;
    Want w;
    w.at = at;
    if (at == b.size()) {
        w.end = true;
        return w;
    }
    while (at < b.size()) {
        if (b[at] == 0) {
            w.ok = false;
            w.code = err::ERR_ZERO_VALUE;
            break;
        }
        if (!in_set(set, b[at]))
            break;
        ++at;
        if (++w.count == limit)
            break;
    }
    w.at = at;
    return w;
}

Want skip_not_in_set(const std::vector<uint8_t>& b, uint32_t at, const std::string& set, uint32_t max)
{
    uint64_t limit = max == 0 ? 0xFFFFFFFFull : max;
    Want w;
    w.at = at;
    if (at == b.size()) {
        w.end = true;
        return w;
    }
    while (at < b.size() && b[at] != 0 && !in_set(set, b[at])) {
        ++at;
        if (++w.count == limit)
            break;
    }
    w.at = at;
    return w;
}

// The line-end table: after the text a carriage return is taken, then a line
// feed; the end mark says that the line feed's place was the end of input.
Want read_line(const std::vector<uint8_t>& b, uint32_t at, uint32_t size, std::string* stored, bool* terminated)
{
    Want w;
    *terminated = false;
    if (at == b.size()) {
        w.ok = false;
        w.code = err::ERR_END_OF_FILE;
        w.at = at;
        return w;
    }
    while (at < b.size() && b[at] != '\n' && b[at] != '\r') {
        if (b[at] == 0) {
            w.ok = false;
            w.code = err::ERR_ZERO_VALUE;
            w.at = at;
            return w;
        }
        stored->push_back(static_cast<char>(b[at++]));
        if (stored->size() == size) {
            w.ok = false;
            w.code = err::ERR_BUFFER_TOO_SMALL;
            w.at = at;
            return w;
        }
    }
    *terminated = true;
    w.count = static_cast<uint32_t>(stored->size());
    if (at < b.size() && b[at] == '\r')
        ++at;
    if (at == b.size())
        w.end = true;
    else if (b[at] == '\n')
        ++at;
    w.at = at;
    return w;
}

// The delimiters of the word rule, written out apart from the product's set so
// that a wrong set there cannot agree with itself: tab, line feed, carriage
// return, space, colon, comma and full stop.
bool is_delimiter(uint8_t c) { return c == 9 || c == 10 || c == 13 || c == 32 || c == 58 || c == 44 || c == 46; }

// One line: the words of the bytes before the first NUL.
uint32_t reference_words(const std::vector<uint8_t>& b, uint32_t at, bool* has_nul, uint32_t* nul_at)
{
    auto first = b.begin() + at, nul = std::find(first, b.end(), 0);
    *has_nul = nul != b.end();
    *nul_at = static_cast<uint32_t>(nul - b.begin());
    uint32_t words = 0;
    bool inside = false;
    for (auto p = first; p != nul; ++p) {
        bool word_byte = !is_delimiter(*p);
        words += word_byte && !inside;
        inside = word_byte;
    }
    return words;
}

// An in-memory file that holds `content`, made once and rewritten per input.
int file_of(const std::vector<uint8_t>& content)
{
    static int fd = memfd_create("wordcount-fuzz-input", 0);
    FUZZ_CHECK(fd >= 0, "an in-memory file");
    FUZZ_CHECK(ftruncate(fd, 0) == 0, "the in-memory file empties");
    FUZZ_CHECK(pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()),
        "the in-memory file takes the bytes");
    return fd;
}

// A set and its terminator at the very end of an allocation.
struct OwnedSet {
    std::string members;
    char* text;
    explicit OwnedSet(std::string m) : members(std::move(m))
    {
        text = static_cast<char*>(::malloc(members.size() + 1));
        memcpy(text, members.c_str(), members.size() + 1);
    }
    ~OwnedSet() { ::free(text); }
};

std::string decode_set(fuzz::Bytes& in)
{
    std::string set;
    uint32_t n = in.u8() % 8;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t c = in.u8();
        set.push_back(static_cast<char>(c == 0 ? ' ' : c));
    }
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    const uint8_t slots = in.u8();
    const uint8_t tuning = in.u8();
    const bool has_read_some = slots & 1, has_peek = slots & 2, has_peek_some = slots & 4, has_skip = slots & 8;
    const bool as_file = slots & 0x80;
    // Buffer modes that a record may carry with these handlers: without a
    // buffer only a peek handler can show bytes, and a partial read needs
    // room for the 16-byte prefetch.
    uint8_t mode = (slots >> 4) % 3;
    if (mode == stream::BUF_NONE && (!has_peek || (has_read_some && !has_peek_some)))
        mode = stream::BUF_OWN;
    uint32_t capacity = 1 + (tuning & 0x1F);
    if (has_read_some && capacity < 16)
        capacity += 16;

    uint32_t ops = in.u8() % 24;
    struct Op {
        uint8_t kind;
        uint32_t arg;
        std::string set;
    };
    std::vector<Op> plan;
    for (uint32_t i = 0; i < ops; ++i) {
        Op op { static_cast<uint8_t>(in.u8() % 4), 0, {} };
        if (op.kind == 0)
            op.arg = 1 + in.u8();
        if (op.kind == 1 || op.kind == 2) {
            op.arg = in.u8() % 8;
            op.set = decode_set(in);
        }
        plan.push_back(op);
    }
    std::vector<uint8_t> content;
    while (!in.empty())
        content.push_back(in.u8());
    uint8_t* bytes = static_cast<uint8_t*>(::malloc(content.empty() ? 1 : content.size()));
    if (!content.empty())
        memcpy(bytes, content.data(), content.size());

    sim_break::reset();
    FUZZ_CHECK(mem::init().ok, "the heap starts");
    Source src {};
    src.bytes = bytes;
    src.size = static_cast<uint32_t>(content.size());
    src.chunk = tuning >> 5;
    Stream& r = src.record;
    r.magic = stream::MAGIC;
    r.kind = stream::tag('S', 'R', 'C', 'E');
    r.read_handler = on_read;
    r.read_some_handler = has_read_some ? on_read_some : nullptr;
    r.peek_handler = has_peek ? on_peek : nullptr;
    r.peek_some_handler = has_peek_some ? on_peek_some : nullptr;
    r.skip_handler = has_skip ? on_skip : nullptr;
    r.read_buf_mode = mode;
    uint8_t* caller_buffer = nullptr;
    if (mode == stream::BUF_CALLER) {
        caller_buffer = static_cast<uint8_t*>(::malloc(capacity));
        r.read_buf = caller_buffer;
        r.read_buf_size = capacity;
    }

    // Or the program's own kind of stream: a file stream over the same bytes,
    // whose descriptor's offset tells what was read.
    Stream* s = &r;
    int fd = -1;
    if (as_file) {
        char path[64];
        snprintf(path, sizeof path, "/proc/self/fd/%d", file_of(content));
        FUZZ_CHECK(file::open(path, &s).ok, "the file stream opens");
        fd = static_cast<int>(*file::descriptor_of(s));
    }
    auto consumed_now = [&]() {
        return as_file ? static_cast<uint32_t>(lseek(fd, 0, SEEK_CUR)) - s->read_buf_count : consumed(src);
    };

    bool go_on = true;
    for (size_t i = 0; i < plan.size() && go_on; ++i) {
        const Op& op = plan[i];
        const uint32_t at = consumed_now();
        if (op.kind == 0) {
            const uint32_t room = op.arg;
            std::string text;
            bool terminated;
            Want w = read_line(content, at, room, &text, &terminated);
            char* buffer = static_cast<char*>(::malloc(room));
            memset(buffer, 0xA5, room);
            uint32_t count = 0xDEADBEEF;
            Status st = text::read_line(s, buffer, room, &count);
            expect("read_line", st, w, count, consumed_now());
            std::string image(room, static_cast<char>(0xA5));
            image.replace(0, text.size(), text);
            if (terminated)
                image[text.size()] = '\0';
            FUZZ_CHECK(memcmp(buffer, image.data(), room) == 0, "read_line: the buffer of %u holds other bytes", room);
            ::free(buffer);
            go_on = st.ok || st.code == err::ERR_BUFFER_TOO_SMALL;
        } else if (op.kind == 1 || op.kind == 2) {
            OwnedSet set(op.set);
            const bool members = op.kind == 1;
            Want w = members ? skip_in_set(content, at, set.members, op.arg)
                             : skip_not_in_set(content, at, set.members, op.arg);
            uint32_t count = 0xDEADBEEF;
            Status st = members ? text::skip_in_set_max(s, set.text, op.arg, &count)
                                : text::skip_not_in_set_max(s, set.text, op.arg, &count);
            expect(members ? "skip_in_set_max" : "skip_not_in_set_max", st, w, count, consumed_now());
            go_on = st.ok;
        } else {
            bool has_nul;
            uint32_t nul_at;
            Want w;
            w.count = reference_words(content, at, &has_nul, &nul_at);
            w.ok = !has_nul;
            w.code = err::ERR_ZERO_VALUE;
            w.at = has_nul ? nul_at : static_cast<uint32_t>(content.size());
            uint32_t words = 0;
            Status st = app::count_words(s, &words);
            // The count so far is kept on failure as well.
            expect("count_words", st, w, words, consumed_now());
            FUZZ_CHECK(words == w.count, "count_words: %u words, want %u", words, w.count);
            go_on = st.ok;
        }
    }

    FUZZ_CHECK(stream::close(s).ok, "the record closes");
    FUZZ_CHECK(!as_file || fcntl(fd, F_GETFD) == -1, "closing the file stream closes its descriptor");
    Status down = mem::uninit();
    FUZZ_CHECK(down.ok, "the heap shuts down without a leak: %s", describe(down));
    ::free(caller_buffer);
    ::free(bytes);
    return 0;
}
