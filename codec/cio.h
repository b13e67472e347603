// CIO: the codec's only window on the outside world.
//
// The codec never opens files or talks to a host: every byte it reads or writes goes through
// a CIO that its caller owns and keeps alive for as long as the codec object that uses it.
// Positions, distances and sizes of the first twelve operations are 32-bit, as in the
// programming interface the add-in was built against; the three after them carry the same
// in 64 bits, for files past 2 GiB, and are what the codec itself calls. Every operation
// returns 0 on success and non-zero on failure, except GetPosition and GetSize (and their
// 64-bit forms), which return the value itself (GetPosition: -1 on failure).
#pragma once

#include <cstdint>

#include "platform/win32.h"

class CIO {
public:
    virtual ~CIO() {}

    // Opening, closing, creating and deleting are the owner's business; the codec never
    // calls them.
    virtual int Open(const WCHAR* name, bool readOnly = false) = 0;
    virtual int Close() = 0;

    // Reads up to `bytes` bytes; a short count (0 included) at the end of the data is a
    // success. A request of 0 bytes must be accepted.
    virtual int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) = 0;
    virtual int Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) = 0;

    // moveMode 0, 1, 2: from the start, the current position, the end. A seek to a negative
    // absolute position fails and leaves the position unchanged.
    virtual int Seek(int distance, unsigned int moveMode) = 0;

    virtual int Create(const WCHAR* name) = 0;
    virtual int Delete() = 0;
    virtual int SetEOF() = 0;

    virtual int GetPosition() = 0;
    virtual int GetSize() = 0;
    virtual int GetName(WCHAR* buffer) = 0;

    // The 64-bit forms. A CIO that can hold more than 2 GiB overrides all three; the defaults
    // serve those that never do, through the 32-bit operations (a distance beyond 32 bits
    // fails).
    virtual int Seek64(int64_t distance, unsigned int moveMode) {
        if (distance < INT32_MIN || distance > INT32_MAX) return -1;
        return Seek(static_cast<int>(distance), moveMode);
    }
    virtual int64_t GetPosition64() { return GetPosition(); }
    virtual int64_t GetSize64() {
        const int size = GetSize();
        return size > 0 ? size : 0;
    }
};

// Move modes of CIO::Seek.
enum { CIO_SEEK_BEGIN = 0, CIO_SEEK_CURRENT = 1, CIO_SEEK_END = 2 };

// Reads until `bytes` bytes have arrived, the stream reports 0 bytes (its end) or fails: a
// host stream may deliver less than asked at any time, not only at its end. Returns the
// stream's failure code or 0; *bytesRead holds what arrived.
inline int CIOReadFully(CIO* io, void* buffer, unsigned int bytes, unsigned int* bytesRead) {
    unsigned int total = 0;
    int rc = 0;
    while (total < bytes) {
        unsigned int got = 0;
        rc = io->Read(static_cast<unsigned char*>(buffer) + total, bytes - total, &got);
        if (rc != 0 || got == 0) break;
        total += got < bytes - total ? got : bytes - total;
    }
    *bytesRead = total;
    return rc;
}
