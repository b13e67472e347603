// CIO: the codec's only window on the outside world.
//
// The codec never opens files or talks to a host: every byte it reads or writes goes through
// a CIO that its caller owns and keeps alive for as long as the codec object that uses it.
// Positions, distances and sizes are 32-bit, as in the programming interface the add-in was
// built against. Every operation returns 0 on success and non-zero on failure, except
// GetPosition and GetSize, which return the value itself (GetPosition: -1 on failure).
#pragma once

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
