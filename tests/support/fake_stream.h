#pragma once
// A small honest fake for stream tests: a record whose handlers serve bytes
// from a string, collect written bytes, and log every call with its count, so
// a test can assert on the exact traffic an operation makes.

#include <stdint.h>

#include <string>
#include <vector>

#include "runtime/stream/stream.h"

namespace fake {

enum class Op { read, read_some, peek, peek_some, skip, write, close };

struct Call {
    Op op;
    uint32_t count;
    bool operator==(const Call&) const = default;
};

// Which handlers the record carries; every other slot stays null.
struct Slots {
    bool read = true;
    bool read_some = false;
    bool peek = false;
    bool peek_some = false;
    bool skip = false;
    bool write = true;
    bool close = false;
};

struct FakeStream {
    Stream record;  // first, so a handler finds the fake from the record

    std::string input;  // what the read handlers deliver, from `position` on
    size_t position = 0;
    uint32_t read_chunk = 0;  // read_some delivers at most this many per call; 0: no cap
    std::string output;       // every byte the write handler took
    std::vector<Call> calls;  // every handler call, in order

    // Fault injection: the call with this index (0-based, counting calls of
    // that handler only) fails with `code`; -1 never.
    int fail_read_at = -1;
    int fail_write_at = -1;
    int fail_close_at = -1;
    err::ErrorCode code = err::ERR_UNKNOWN;
    uint32_t write_value = 0;  // the value the write handler succeeds with

    // The record starts with every field zero but the magic, the kind and the
    // chosen handlers; read_buf_mode is BUF_OWN unless changed.
    explicit FakeStream(std::string bytes = {}, Slots slots = {});
    FakeStream(const FakeStream&) = delete;
    FakeStream& operator=(const FakeStream&) = delete;

    Stream* stream() { return &record; }
    uint32_t count_of(Op op) const;
    // The bytes the stream has not delivered yet.
    std::string rest() const { return input.substr(position); }
};

// The handlers, also for tests that build their own records.
Status on_read(Stream* stream, void* dest, uint32_t count, uint32_t* stored);
Status on_read_some(Stream* stream, void* dest, uint32_t count, uint32_t* stored);
// The peek handlers show the undelivered input in place, without consuming it:
// peek with the end mark when fewer than count remain, peek_some capped by
// read_chunk and with the end mark only once the input is used up.
Status on_peek(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes);
Status on_peek_some(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes);
Status on_skip(Stream* stream, uint32_t count);
Status on_write(Stream* stream, const void* src, uint32_t count, uint32_t* value);
Status on_close(Stream* stream);

}  // namespace fake
