// Parsing RIFF/WAVE input files and building the canonical header of output files.
#include "tools/apehost/wav_file.h"

#include <cstring>

#include "addin/interfaces/guids.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/tool_error.h"

namespace apehost {
namespace {

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutId(std::vector<uint8_t>* out, const char* id) {
    out->insert(out->end(), id, id + 4);
}

int64_t FileSize(FILE* f) {
    const int64_t here = FileTell(f);
#ifdef _WIN32
    if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
#else
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
#endif
    const int64_t size = FileTell(f);
    FileSeekTo(f, here);
    return size;
}

}  // namespace

WaveFormatInfo DescribeFormat(const std::vector<uint8_t>& format) {
    WaveFormatInfo info;
    if (format.size() < 18) return info;
    const uint8_t* p = format.data();
    info.tag = Get16(p);
    info.channels = Get16(p + 2);
    info.sampleRate = Get32(p + 4);
    info.blockAlign = Get16(p + 12);
    info.bits = Get16(p + 14);
    const uint16_t cbSize = Get16(p + 16);
    if (info.tag == 0xFFFE && cbSize >= 22 && format.size() >= 40) {
        if (std::memcmp(p + 24, &kSubtypePcm, 16) == 0) info.kind = SampleKind::Pcm;
        if (std::memcmp(p + 24, &kSubtypeIeeeFloat, 16) == 0) info.kind = SampleKind::Float;
    } else if (info.tag == 1) {
        info.kind = SampleKind::Pcm;
    } else if (info.tag == 3) {
        info.kind = SampleKind::Float;
    }
    return info;
}

WavReader::WavReader(const std::string& path) : path_(path) {
    file_ = OpenFile(path, "rb");
    if (!file_) throw ToolError(path + ": cannot open: " + LastErrorText());
    const int64_t size = FileSize(file_);
    uint8_t riff[12];
    if (std::fread(riff, 1, 12, file_) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        throw ToolError(path + ": not a WAV file (no RIFF/WAVE header)");
    bool haveData = false;
    int64_t dataStart = 0;
    for (;;) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, 8, file_) != 8) break;
        const uint32_t chunkSize = Get32(chunk + 4);
        const int64_t body = FileTell(file_);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && format_.empty()) {
            if (chunkSize < 16)
                throw ToolError(path + ": not a usable WAV file (format chunk of " +
                                std::to_string(chunkSize) + " bytes)");
            const uint32_t keep = chunkSize < 1024 ? chunkSize : 1024;
            format_.resize(keep < 18 ? 18 : keep, 0);
            if (std::fread(format_.data(), 1, keep, file_) != keep)
                throw ToolError(path + ": not a usable WAV file (format chunk cut short)");
            // The block handed on is WAVEFORMATEX plus what cbSize announces and the chunk holds.
            uint16_t cbSize = keep >= 18 ? Get16(format_.data() + 16) : 0;
            if (18u + cbSize > format_.size()) cbSize = static_cast<uint16_t>(format_.size() - 18);
            format_.resize(18u + cbSize);
            format_[16] = static_cast<uint8_t>(cbSize);
            format_[17] = static_cast<uint8_t>(cbSize >> 8);
        } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
            haveData = true;
            dataStart = body;
            // A streamed WAV may carry 0xFFFFFFFF or a size past the end: take what is there.
            const int64_t available = size >= body ? size - body : 0;
            dataBytes_ = chunkSize <= available ? chunkSize : static_cast<uint64_t>(available);
            if (!format_.empty()) break;
        }
        const int64_t next = body + chunkSize + (chunkSize & 1);
        if (size >= 0 && next >= size) break;
        if (!FileSeekTo(file_, next)) break;
    }
    if (format_.empty()) throw ToolError(path + ": not a usable WAV file (no format chunk)");
    if (!haveData) throw ToolError(path + ": not a usable WAV file (no data chunk)");
    if (!FileSeekTo(file_, dataStart)) throw ToolError(path + ": cannot read: " + LastErrorText());
    remaining_ = dataBytes_;
    info_ = DescribeFormat(format_);
}

WavReader::~WavReader() {
    if (file_) std::fclose(file_);
}

size_t WavReader::Read(void* buffer, size_t bytes) {
    if (bytes > remaining_) bytes = static_cast<size_t>(remaining_);
    if (bytes == 0) return 0;
    const size_t n = std::fread(buffer, 1, bytes, file_);
    if (n < bytes && std::ferror(file_)) throw ToolError(path_ + ": read error in the sample data");
    remaining_ -= n;
    if (n < bytes) remaining_ = 0;
    return n;
}

std::vector<uint8_t> MakeWavHeader(uint16_t channels, uint32_t sampleRate, uint16_t bits,
                                   uint64_t dataBytes) {
    const uint16_t blockAlign = static_cast<uint16_t>(channels * (bits / 8));
    const uint32_t data = dataBytes <= 0xFFFFFFFFull - 36 ? static_cast<uint32_t>(dataBytes) : 0xFFFFFFFFu;
    // The RIFF size counts the pad byte that follows a data chunk of odd length.
    const uint32_t riff = data >= 0xFFFFFFFFu - 37 ? 0xFFFFFFFFu : data + 36 + (data & 1);
    std::vector<uint8_t> h;
    h.reserve(44);
    PutId(&h, "RIFF");
    Put32(&h, riff);
    PutId(&h, "WAVE");
    PutId(&h, "fmt ");
    Put32(&h, 16);
    Put16(&h, 1);  // WAVE_FORMAT_PCM
    Put16(&h, channels);
    Put32(&h, sampleRate);
    Put32(&h, sampleRate * blockAlign);
    Put16(&h, blockAlign);
    Put16(&h, bits);
    PutId(&h, "data");
    Put32(&h, data);
    return h;
}

}  // namespace apehost
