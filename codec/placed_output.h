// The compressor's output, kept where the compressor means to write it.
//
// The CIO a compressor writes to belongs to its caller, who may move it between calls (a host
// reads the tags or the cover of the same stream while the file is being written, and does not
// put the position back). The compressor knows where each of its bytes goes, so it tells this
// wrapper when the caller may have moved the stream (at each AddData and Finish); the first
// operation after that checks the position once and seeks back to the compressor's own when it
// differs (a position query of the compressor's own is that check). Every other call passes
// straight through, and the wrapper follows the position itself. A stream that cannot report
// its position then fails the operation: the compressor could not know where it writes.
//
// Positions are the CIO's 64-bit ones (the compressor writes files past 4 GiB); the 32-bit
// operations answer as the CIO's own do.
#pragma once

#include <cstdint>

#include "codec/cio.h"

class PlacedOutput final : public CIO {
public:
    // `io` stays owned by the caller; where it stands is offset 0 of the compressor's file.
    void Attach(CIO* io);
    // The caller may have moved the stream since the last operation.
    void MayHaveMoved() { placed_ = false; }

    int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override;
    int Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) override;
    int Seek(int distance, unsigned int moveMode) override;
    int GetPosition() override;
    int GetSize() override;
    int SetEOF() override;
    int Seek64(int64_t distance, unsigned int moveMode) override;
    int64_t GetPosition64() override;
    int64_t GetSize64() override;

    // Opening and naming are the owner's business (see cio.h).
    int Open(const WCHAR*, bool) override { return 0; }
    int Close() override { return 0; }
    int Create(const WCHAR*) override { return 0; }
    int Delete() override { return 0; }
    int GetName(WCHAR* buffer) override { return io_ ? io_->GetName(buffer) : 1; }

private:
    // After MayHaveMoved: one position query, and a seek back to the compressor's place if the
    // caller moved the stream. 0, or the failure.
    int Place();

    CIO* io_ = nullptr;
    int64_t position_ = 0;  // where the compressor's next byte goes
    bool placed_ = true;
};
