// CMemoryIO: a CIO over a byte vector that it owns. Readable, writable (the vector grows on
// writes past its end) and seekable, with 64-bit positions (as far as memory goes); for tests, tools and
// benchmarks that keep a file in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec/cio.h"

class CMemoryIO : public CIO {
public:
    CMemoryIO() = default;
    explicit CMemoryIO(std::vector<uint8_t> data) : data_(std::move(data)) {}

    int Open(const WCHAR* name, bool readOnly = false) override;
    int Close() override;
    int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override;
    int Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) override;
    int Seek(int distance, unsigned int moveMode) override;
    int Create(const WCHAR* name) override;
    int Delete() override;
    int SetEOF() override;
    int GetPosition() override;
    int GetSize() override;
    int GetName(WCHAR* buffer) override;
    int Seek64(int64_t distance, unsigned int moveMode) override;
    int64_t GetPosition64() override;
    int64_t GetSize64() override;

    const std::vector<uint8_t>& Data() const { return data_; }
    std::vector<uint8_t>& Data() { return data_; }

private:
    std::vector<uint8_t> data_;
    size_t position_ = 0;
};
