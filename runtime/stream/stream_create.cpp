// The life of a stream record: creation with its handler slots and buffers,
// and closing, which releases what the stream owns.

#include "../mem/mem.h"
#include "stream.h"

namespace stream {

// A failed creation gives back what the same call allocated, so that the
// caller is left with nothing to release. Caller memory keeps no address of
// a released buffer.
static void undo_create(Stream* record, bool owned_buffer)
{
    if (owned_buffer) {
        (void)mem::free(record->read_buf);
        record->read_buf = nullptr;
        record->read_buf_size = 0;
    }
    if (record->owned == 1)
        (void)mem::free(record);
}

// One buffer choice into a record's buffer fields, for the read and the write
// buffer alike: the stream's own buffer, allocated here unless its capacity is
// 0, which leaves the allocation to the first peek; or the caller's, at the
// address the choice carries.
static Status set_up_buffer(uintptr_t choice, uint32_t size, uint8_t** buf, uint32_t* buf_size, uint8_t* buf_mode)
{
    if (choice == CREATE_ALLOCATE_BUFFER) {
        *buf_mode = BUF_OWN;
        if (size != 0) {
            void* block = nullptr;
            TRY(mem::alloc(size, &block));
            *buf = static_cast<uint8_t*>(block);
            *buf_size = size;
        }
        return err::success();
    }
    *buf_mode = BUF_CALLER;
    *buf = reinterpret_cast<uint8_t*>(choice);  // NOLINT(performance-no-int-to-ptr)
    *buf_size = size;
    return err::success();
}

Status create(void* memory, uint32_t kind, int32_t extension_size, ReadHandler read_handler,
    ReadHandler read_some_handler, PeekHandler peek_handler, PeekHandler peek_some_handler, SkipHandler skip_handler,
    WriteHandler write_handler, SpareHandler spare_handler, CloseHandler close_handler, uintptr_t read_buf,
    uint32_t read_buf_size, uintptr_t write_buf, uint32_t write_buf_size, Stream** stream)
{
    // Caller memory has no room known to hold an extension.
    if (memory != nullptr && extension_size != 0)
        return err::fail(err::ERR_NOT_READABLE);
    if (read_buf == CREATE_NO_BUFFER && read_buf_size != 0)
        return err::fail(err::ERR_NOT_READABLE);
    if (extension_size < 0)
        return err::fail(err::ERR_OUT_OF_RANGE);

    Stream* record = static_cast<Stream*>(memory);
    if (record == nullptr) {
        void* block = nullptr;
        TRY(mem::alloc_zero(static_cast<uint32_t>(sizeof(Stream)) + static_cast<uint32_t>(extension_size), &block));
        record = static_cast<Stream*>(block);
    }

    record->magic = MAGIC;
    record->kind = kind;
    record->read_handler = read_handler;
    record->read_some_handler = read_some_handler;
    record->peek_handler = peek_handler;
    record->peek_some_handler = peek_some_handler;
    record->skip_handler = skip_handler;
    record->write_handler = write_handler;
    record->spare_handler_2 = spare_handler;
    record->close_handler = close_handler;
    if (memory == nullptr)
        record->owned = 1;

    // Without a read handler nothing is ever read, so no read buffer is set up.
    bool owned_read_buffer = false;
    if (read_handler != nullptr && read_buf != CREATE_NO_BUFFER) {
        Status st =
            set_up_buffer(read_buf, read_buf_size, &record->read_buf, &record->read_buf_size, &record->read_buf_mode);
        if (!st.ok) {
            undo_create(record, false);
            return st;
        }
        owned_read_buffer = read_buf == CREATE_ALLOCATE_BUFFER && read_buf_size != 0;
    }

    // The write buffer is kept whatever the handlers; a size without a
    // buffer is ignored.
    if (write_buf != CREATE_NO_BUFFER) {
        Status st = set_up_buffer(
            write_buf, write_buf_size, &record->write_buf, &record->write_buf_size, &record->write_buf_mode);
        if (!st.ok) {
            undo_create(record, owned_read_buffer);
            return st;
        }
    }

    err::set_out(stream, record);
    return err::success();
}

// The close handler runs first, while the record still describes the stream.
// A record that is not released keeps every field, the address of a released
// read buffer included, and must not be used again.
Status close(Stream* stream)
{
    if (stream->magic != MAGIC)
        return err::fail(err::ERR_INVALID_HANDLE);
    const bool owned = stream->owned == 1;
    if (stream->close_handler != nullptr) {
        Status st = stream->close_handler(stream);
        if (!st.ok) {
            if (owned)
                (void)mem::free(stream);
            return st;
        }
    }
    if (stream->read_buf_mode == BUF_OWN && stream->read_buf != nullptr) {
        Status st = mem::free(stream->read_buf);
        if (!st.ok) {
            if (owned)
                (void)mem::free(stream);
            return st;
        }
    }
    if (owned)
        TRY(mem::free(stream));
    return err::success();
}

}  // namespace stream
