#pragma once
// Stream records: a common part of fixed layout with handler slots, followed by
// a kind-specific extension. A stream's kind is nothing but the handler
// pointers in its record; the generic operations test the record, manage its
// read buffer and call the handlers.

#include "../core/arch.h"
#include "../core/err.h"

struct Stream;

namespace stream {

// Handler slots. Every handler takes the record first and answers with a
// status like any operation; its value travels in the last argument.
using ReadHandler = Status (*)(Stream* stream, void* dest, uint32_t count, uint32_t* stored);
using PeekHandler = Status (*)(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes);
using SkipHandler = Status (*)(Stream* stream, uint32_t count);
using WriteHandler = Status (*)(Stream* stream, const void* src, uint32_t count, uint32_t* value);
using CloseHandler = Status (*)(Stream* stream);
// No operation calls a spare slot. It has the write handler's shape because
// that is what the standard output records keep in spare_handler_1.
using SpareHandler = WriteHandler;

// Four ASCII bytes in memory order, as one 32-bit word: `a` goes into the
// word's byte that the machine stores first, its least significant where that
// comes first and its most significant where that does, so the record holds
// the characters in order either way, and a comparison of words compares them.
constexpr uint32_t tag(char a, char b, char c, char d)
{
    const uint32_t first = static_cast<uint8_t>(a);
    const uint32_t second = static_cast<uint8_t>(b);
    const uint32_t third = static_cast<uint8_t>(c);
    const uint32_t fourth = static_cast<uint8_t>(d);
    if constexpr (arch::MOST_SIGNIFICANT_FIRST)
        return first << 24 | second << 16 | third << 8 | fourth;
    else
        return first | second << 8 | third << 16 | fourth << 24;
}

constexpr uint32_t MAGIC = tag('S', 'T', 'R', 'M');
constexpr uint32_t KIND_STDOUT = tag('S', 'T', 'D', 'O');
constexpr uint32_t KIND_STDERR = tag('S', 'T', 'D', 'E');
constexpr uint32_t KIND_STDIN = tag('S', 'T', 'D', 'I');
constexpr uint32_t KIND_FILE = tag('F', 'I', 'L', 'E');

// Buffer modes of read_buf_mode and write_buf_mode.
constexpr uint8_t BUF_NONE = 0;    // no buffer
constexpr uint8_t BUF_CALLER = 1;  // the caller's: fixed capacity, never grown or released
constexpr uint8_t BUF_OWN = 2;     // the stream's: allocated, grown and released from the heap

// The buffer choice of stream::create: none, allocated by the stream, or any
// other value as the address of the caller's buffer.
constexpr uintptr_t CREATE_NO_BUFFER = 0;
constexpr uintptr_t CREATE_ALLOCATE_BUFFER = 1;

}  // namespace stream

struct Stream {
    uint32_t magic;  // stream::MAGIC; without it the record is not a stream
    uint32_t kind;   // the kind tag; only the kind's own handlers look at it
    stream::ReadHandler read_handler;
    stream::PeekHandler peek_handler;
    stream::SkipHandler skip_handler;
    stream::WriteHandler write_handler;
    stream::ReadHandler read_some_handler;
    stream::PeekHandler peek_some_handler;
    stream::SpareHandler spare_handler_1;
    stream::SpareHandler spare_handler_2;
    stream::CloseHandler close_handler;
    uint8_t* read_buf;
    uint32_t read_buf_size;   // capacity in bytes
    uint32_t read_buf_start;  // first buffered byte not yet consumed
    uint32_t read_buf_count;  // buffered bytes not yet consumed, from read_buf_start on
    uint8_t* write_buf;       // stored, never used: every write goes to the handler
    uint32_t write_buf_size;
    uint32_t reserved[2];
    uint8_t read_buf_mode;   // stream::BUF_NONE, BUF_CALLER or BUF_OWN
    uint8_t at_end;          // 1 once a read handler has reported the end of the input
    uint8_t write_buf_mode;  // as read_buf_mode, for the write buffer
    uint8_t owned;           // 1: stream::create allocated the record and stream::close frees it
    // The kind's extension follows here: stream::extension().
};

static_assert(offsetof(Stream, kind) == 4 && offsetof(Stream, read_handler) == 8, "stream record layout");
static_assert(offsetof(Stream, owned) + 1 == sizeof(Stream), "the extension follows owned immediately");

// The standard streams: process-global, constant-initialised, usable from
// program start without creation, and never released. Without thread-safe
// statics, as in the product, clang-tidy takes these declarations for
// variables that a header may initialise at run time; constinit rules that out.
// NOLINTBEGIN(bugprone-dynamic-static-initializers)
extern constinit Stream std_out;
extern constinit Stream std_err;
extern constinit Stream std_in;
// NOLINTEND(bugprone-dynamic-static-initializers)

namespace stream {

inline uint8_t* extension(Stream* stream) { return reinterpret_cast<uint8_t*>(stream) + sizeof(Stream); }

// Records and buffers.
Status create(void* memory, uint32_t kind, int32_t extension_size, ReadHandler read_handler,
    ReadHandler read_some_handler, PeekHandler peek_handler, PeekHandler peek_some_handler, SkipHandler skip_handler,
    WriteHandler write_handler, SpareHandler spare_handler, CloseHandler close_handler, uintptr_t read_buf,
    uint32_t read_buf_size, uintptr_t write_buf, uint32_t write_buf_size, Stream** stream);
Status write(Stream* stream, const void* src, uint32_t count);
Status write_char(Stream* stream, uint32_t c);
Status close(Stream* stream);

// The read engine (peek, peek_char, peek_some, skip) is in read.h, its fifth
// operation (skip_while, a run of peeks and skips) in skip_while.h.

// The module's start-up and shutdown.
Status init();
Status uninit();
bool started();

// Handlers of the standard records.
Status on_stdout_write(Stream* stream, const void* src, uint32_t count, uint32_t* value);
Status on_stderr_write(Stream* stream, const void* src, uint32_t count, uint32_t* value);
Status on_stdin_read(Stream* stream, void* dest, uint32_t count, uint32_t* stored);

}  // namespace stream
