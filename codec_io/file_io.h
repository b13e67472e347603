// CFileIO: a CIO over a file of the file system, for tests, tools and benchmarks. Names are
// UTF-16 (WCHAR); on Linux they are converted to UTF-8 paths, on Windows they are used as
// wide paths. Positions are 64-bit (Seek64, GetPosition64, GetSize64); the 32-bit operations
// fail (GetSize: 0) where a position or size does not fit them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/ape_sdk.h"
#include "codec/cio.h"

class CFileIO : public CIO {
public:
    CFileIO() = default;
    ~CFileIO() override;
    CFileIO(const CFileIO&) = delete;
    CFileIO& operator=(const CFileIO&) = delete;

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

    // Convenience for callers that hold a UTF-8 path.
    int OpenUtf8(const std::string& path, bool readOnly = true);
    int CreateUtf8(const std::string& path);

private:
    int OpenMode(const std::string& utf8, const char* mode);

    FILE* file_ = nullptr;
    bool readOnly_ = false;
    std::string path_;  // UTF-8
};
