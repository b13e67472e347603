// The compressor's output kept in place (see placed_output.h).
#include "codec/placed_output.h"

#include <climits>

#include "codec/ape_sdk.h"

void PlacedOutput::Attach(CIO* io) {
    io_ = io;
    position_ = 0;  // the compressor starts its file where the stream stands, taken to be 0
    placed_ = true;
}

int PlacedOutput::Place() {
    if (placed_) return 0;
    const int now = io_->GetPosition();
    if (now == -1) return ERROR_IO_WRITE;  // nowhere known to write to
    if (uint32_t(now) != position_) {
        const int rc = position_ <= uint32_t(INT_MAX)
                           ? io_->Seek(int(position_), CIO_SEEK_BEGIN)
                           : io_->Seek(int32_t(position_ - uint32_t(now)), CIO_SEEK_CURRENT);
        if (rc != 0) return rc;
    }
    placed_ = true;
    return 0;
}

int PlacedOutput::Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) {
    *bytesRead = 0;
    if (const int rc = Place()) return rc;
    const int rc = io_->Read(buffer, bytes, bytesRead);
    if (rc != 0) {
        placed_ = false;  // where a failed call left the stream is not known
        return rc;
    }
    position_ += *bytesRead;
    return 0;
}

int PlacedOutput::Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) {
    *bytesWritten = 0;
    if (const int rc = Place()) return rc;
    const int rc = io_->Write(buffer, bytes, bytesWritten);
    if (rc != 0) {
        placed_ = false;
        return rc;
    }
    position_ += *bytesWritten;
    return 0;
}

int PlacedOutput::Seek(int distance, unsigned int moveMode) {
    // Only a move from where the stream stands needs it to stand in the compressor's place.
    if (moveMode == CIO_SEEK_CURRENT)
        if (const int rc = Place()) return rc;
    const int rc = io_->Seek(distance, moveMode);
    if (rc != 0) {
        placed_ = false;
        return rc;
    }
    if (moveMode == CIO_SEEK_BEGIN) {
        position_ = uint32_t(distance);
    } else if (moveMode == CIO_SEEK_CURRENT) {
        position_ += uint32_t(distance);
    } else {
        const int now = io_->GetPosition();
        if (now != -1) position_ = uint32_t(now);
    }
    placed_ = true;
    return 0;
}

int PlacedOutput::GetPosition() {
    if (placed_) return io_->GetPosition();
    // The check that places the stream has just asked for its position.
    return Place() == 0 ? int(position_) : -1;
}

int PlacedOutput::GetSize() {
    return io_->GetSize();
}

int PlacedOutput::SetEOF() {
    if (const int rc = Place()) return rc;
    return io_->SetEOF();
}
