// The compressor's output kept in place (see placed_output.h).
#include "codec/placed_output.h"

#include "codec/ape_sdk.h"

void PlacedOutput::Attach(CIO* io) {
    io_ = io;
    position_ = 0;  // the compressor starts its file where the stream stands, taken to be 0
    placed_ = true;
}

int PlacedOutput::Place() {
    if (placed_) return 0;
    const int64_t now = io_->GetPosition64();
    if (now < 0) return ERROR_IO_WRITE;  // nowhere known to write to
    if (now != position_) {
        const int rc = io_->Seek64(position_, CIO_SEEK_BEGIN);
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
    return Seek64(distance, moveMode);
}

int PlacedOutput::Seek64(int64_t distance, unsigned int moveMode) {
    // Only a move from where the stream stands needs it to stand in the compressor's place.
    if (moveMode == CIO_SEEK_CURRENT)
        if (const int rc = Place()) return rc;
    const int rc = io_->Seek64(distance, moveMode);
    if (rc != 0) {
        placed_ = false;
        return rc;
    }
    if (moveMode == CIO_SEEK_BEGIN) {
        position_ = distance;
    } else if (moveMode == CIO_SEEK_CURRENT) {
        position_ += distance;
    } else {
        const int64_t now = io_->GetPosition64();
        if (now >= 0) position_ = now;
    }
    placed_ = true;
    return 0;
}

int PlacedOutput::GetPosition() {
    const int64_t position = GetPosition64();
    // As the CIO's own 32-bit answer: its low 32 bits, -1 on failure.
    return position < 0 ? -1 : int(uint32_t(uint64_t(position)));
}

int64_t PlacedOutput::GetPosition64() {
    if (placed_) return io_->GetPosition64();
    // The check that places the stream has just asked for its position.
    return Place() == 0 ? position_ : -1;
}

int PlacedOutput::GetSize() {
    return io_->GetSize();
}

int64_t PlacedOutput::GetSize64() {
    return io_->GetSize64();
}

int PlacedOutput::SetEOF() {
    if (const int rc = Place()) return rc;
    return io_->SetEOF();
}
