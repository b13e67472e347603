// WAV files: reading the format and the sample data of an input file, and the canonical
// 44-byte header of the files that `decode` writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace apehost {

enum class SampleKind { Pcm, Float, Other };

// The fields of a wave format that the tool looks at (little-endian in the file).
struct WaveFormatInfo {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    SampleKind kind = SampleKind::Other;
};

// An input WAV file opened for reading its sample data. Throws ToolError (naming the file) when
// the file cannot be read or is not a RIFF/WAVE file with a format and a data chunk.
class WavReader {
public:
    explicit WavReader(const std::string& path);
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    // The format block as stored (WAVEFORMATEX, 18 bytes plus cbSize; a 16-byte format chunk
    // is completed with cbSize 0), and its main fields.
    const std::vector<uint8_t>& formatBytes() const { return format_; }
    const WaveFormatInfo& info() const { return info_; }
    // Bytes of sample data (the data chunk, cut to what the file holds).
    uint64_t dataBytes() const { return dataBytes_; }

    // Reads up to `bytes` bytes of sample data; 0 at the end. Throws ToolError on a read error.
    size_t Read(void* buffer, size_t bytes);

private:
    std::string path_;
    FILE* file_ = nullptr;
    std::vector<uint8_t> format_;
    WaveFormatInfo info_;
    uint64_t dataBytes_ = 0;
    uint64_t remaining_ = 0;
};

// The main fields of a format block (18 bytes or more) and the kind of its samples, with
// WAVE_FORMAT_EXTENSIBLE resolved through its subformat.
WaveFormatInfo DescribeFormat(const std::vector<uint8_t>& format);

// The 44-byte header of a PCM WAV file; sizes that do not fit in 32 bits are written as
// 0xFFFFFFFF, the convention for a stream of unknown length. A data chunk of odd length is to
// be followed by one pad byte, which the RIFF size includes.
std::vector<uint8_t> MakeWavHeader(uint16_t channels, uint32_t sampleRate, uint16_t bits, uint64_t dataBytes);

}  // namespace apehost
