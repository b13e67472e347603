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

// An input WAV file opened for reading its sample data: RIFF/WAVE, RF64 (and BW64) and
// Wave64, from a file or from standard input ("-"), read front to back so that a pipe works.
// Throws ToolError (naming the file) when the input cannot be read or holds no format and
// data chunk.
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
    // Bytes of sample data expected: the data chunk's size, cut to what a file holds; 0 when
    // the length is unknown until the end (a streamed WAV on a pipe).
    uint64_t dataBytes() const { return dataBytes_ == ~static_cast<uint64_t>(0) ? 0 : dataBytes_; }
    // The data chunk says 0 or 0xFFFFFFFF bytes (as streaming writers leave it): the audio
    // runs to the end of the input.
    bool toEnd() const { return toEnd_; }
    // After reading: whether the input ended before the data chunk's size, with both counts.
    bool truncated() const { return truncated_; }
    uint64_t declaredBytes() const { return declared_; }
    uint64_t readBytes() const { return read_; }

    // Reads up to `bytes` bytes of sample data; 0 at the end. Throws ToolError on a read error.
    size_t Read(void* buffer, size_t bytes);

    // The input's bytes before the first sample (chunks, the data chunk's id and size), as
    // they are; `headerFits()` is false when they are more than `kContainerLimit` bytes, and
    // then they are not held.
    const std::vector<uint8_t>& header() const { return header_; }
    bool headerFits() const { return headerFits_; }
    // After the audio: every byte that follows it to the end of the input (the rest of the
    // data chunk that makes no whole block, its pad byte, later chunks), `partial` first (the
    // bytes of an incomplete last block the caller read). More than `kContainerLimit` bytes:
    // false, and `*rest` is left incomplete. Throws ToolError on a read error.
    bool ReadRest(const uint8_t* partial, size_t partialBytes, std::vector<uint8_t>* rest);
    // Bytes after the audio that a regular file holds (-1 on a pipe, where they are known
    // only once read): whether ReadRest will fit is known before the audio.
    int64_t restBytes(uint64_t audioBytes) const;

    // The most bytes of either side that an APE file stores with the samples.
    static constexpr size_t kContainerLimit = 8u << 20;

private:
    size_t ReadRaw(void* buffer, size_t bytes);
    void Skip(uint64_t bytes);
    void ReadFormat(uint64_t size);

    std::string path_;
    FILE* file_ = nullptr;
    bool seekable_ = false;
    std::vector<uint8_t> format_;
    WaveFormatInfo info_;
    uint64_t dataBytes_ = 0;
    uint64_t remaining_ = 0;
    uint64_t declared_ = 0;
    uint64_t read_ = 0;
    bool toEnd_ = false;
    bool truncated_ = false;
    int64_t size_ = -1;  // a regular file's size
    uint64_t dataStart_ = 0;
    // The header as read (a pipe) or read again (a file), while capturing_.
    bool capturing_ = false;
    bool headerFits_ = true;
    std::vector<uint8_t> header_;
};

// The main fields of a format block (18 bytes or more) and the kind of its samples, with
// WAVE_FORMAT_EXTENSIBLE resolved through its subformat.
WaveFormatInfo DescribeFormat(const std::vector<uint8_t>& format);

// The shape of the WAV files that `decode` writes.
struct WavShape {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bits = 0;
    bool isFloat = false;
};

// The standard speaker mask for a channel count (as WAVE_FORMAT_EXTENSIBLE carries it): 0x3
// for stereo, 0x3F for 5.1, 0x63F for 7.1; 0 for counts without a standard layout.
uint32_t StandardChannelMask(uint16_t channels);

// The header of a WAV file with `dataBytes` of samples: WAVE_FORMAT_PCM or
// WAVE_FORMAT_IEEE_FLOAT (44 bytes) for one or two channels of up to 16 bits or of float,
// WAVE_FORMAT_EXTENSIBLE (68 bytes) with the standard channel mask for more channels or
// wider integers. `rf64`: the RF64 form (with a ds64 chunk, 36 bytes more) for data past
// what 32-bit sizes hold. Otherwise sizes that do not fit in 32 bits are written as
// 0xFFFFFFFF, the convention for a stream of unknown length. A data chunk of odd length is
// to be followed by one pad byte, which the RIFF size includes.
std::vector<uint8_t> MakeWavHeader(const WavShape& shape, uint64_t dataBytes, bool rf64 = false);
// Whether `dataBytes` of samples need the RF64 form.
bool NeedsRf64(const WavShape& shape, uint64_t dataBytes);

}  // namespace apehost
