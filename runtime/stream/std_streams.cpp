// The three standard stream records and the stream module's start-up and
// shutdown. The records are constant data from program start, so they work
// before stream::init; their handlers talk to descriptors 0, 1 and 2 through
// their own system calls.

#include "../core/kernel.h"
#include "stream.h"

namespace {

// A standard record: the magic, its kind, its one handler (an output record
// keeps its write handler in spare_handler_1 too) and a read buffer of the
// stream's own that does not exist yet; every other field zero, owned
// included, so stream::close never releases the record itself.
constexpr Stream standard_record(uint32_t kind, stream::ReadHandler read, stream::WriteHandler write)
{
    Stream record {};
    record.magic = stream::MAGIC;
    record.kind = kind;
    record.read_handler = read;
    record.write_handler = write;
    record.spare_handler_1 = write;
    record.read_buf_mode = stream::BUF_OWN;
    return record;
}

}  // namespace

constinit Stream std_out = standard_record(stream::KIND_STDOUT, nullptr, stream::on_stdout_write);
constinit Stream std_err = standard_record(stream::KIND_STDERR, nullptr, stream::on_stderr_write);
// The first peek allocates exactly what it asks for.
constinit Stream std_in = standard_record(stream::KIND_STDIN, stream::on_stdin_read, nullptr);

namespace stream {

constexpr uint32_t STDIN_DESCRIPTOR = 0;
constexpr uint32_t STDOUT_DESCRIPTOR = 1;
constexpr uint32_t STDERR_DESCRIPTOR = 2;

// 1 from stream::init until a successful stream::uninit. No stream operation
// looks at it.
static constinit uint32_t module_started = 0;

// One write call; whatever the kernel does not take is a failure, not retried.
static Status write_all_once(uint32_t descriptor, const void* src, uint32_t count, uint32_t* value)
{
    if (count == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    long ret = kernel::write(descriptor, src, count);
    if (kernel::is_error(ret) || static_cast<uint32_t>(ret) < count)
        return err::fail(err::ERR_UNKNOWN);
    err::set_out(value, 0u);
    return err::success();
}

Status on_stdout_write(Stream*, const void* src, uint32_t count, uint32_t* value)
{
    return write_all_once(STDOUT_DESCRIPTOR, src, count, value);
}

Status on_stderr_write(Stream*, const void* src, uint32_t count, uint32_t* value)
{
    return write_all_once(STDERR_DESCRIPTOR, src, count, value);
}

// Gathers the whole count: a terminal hands over one line per read, and only
// a read of 0 bytes is the end of the input.
Status on_stdin_read(Stream* stream, void* dest, uint32_t count, uint32_t* stored)
{
    if (stream->kind != KIND_STDIN)
        return err::fail(err::ERR_INVALID_HANDLE);
    if (count == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    uint8_t* d = static_cast<uint8_t*>(dest);
    uint32_t have = 0;
    while (have < count) {
        const uint32_t missing = count - have;
        long ret = kernel::read(STDIN_DESCRIPTOR, d + have, missing);
        // Bytes of earlier rounds are dropped with the failure: the caller
        // counts none of them.
        if (kernel::is_error(ret))
            return err::fail(err::ERR_UNKNOWN);
        if (static_cast<unsigned long>(ret) > missing)
            return err::fail(err::ERR_ASSERTION);
        if (ret == 0)
            break;
        have += static_cast<uint32_t>(ret);
    }
    err::set_out(stored, have);
    return have < count ? err::at_end() : err::success();
}

Status init()
{
    module_started = 1;
    return err::success();
}

// A failure leaves the module started and std_in open, so that shutdown can
// be tried again.
Status uninit()
{
    if (module_started == 0)
        return err::fail(err::ERR_NOT_INITIALIZED);
    // Input typed ahead on the terminal is dropped, not left to the shell.
    long ret = kernel::ioctl(STDOUT_DESCRIPTOR, kernel::TERMINAL_TCFLSH, kernel::TERMINAL_TCIFLUSH);
    if (kernel::is_error(ret))
        return err::fail(err::ERR_UNKNOWN);
    TRY(close(&std_in));
    module_started = 0;
    return err::success();
}

bool started() { return module_started != 0; }

}  // namespace stream
