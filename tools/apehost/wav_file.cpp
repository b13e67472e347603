// Parsing RIFF/WAVE input files and building the canonical header of output files.
#include "tools/apehost/wav_file.h"

#include <cerrno>
#include <cstring>

#include "addin/interfaces/guids.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/tool_error.h"

namespace apehost {
namespace {

// Assembles the value byte by byte, so the result depends neither on the host's byte order nor on
// the alignment of p: bytes 0x10 0x02 give 0x0210.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    // Each byte is widened before its shift, because p[3] << 24 in plain int would overflow for
    // bytes of 0x80 and up.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Keeps the low 16 bits of v and drops the rest, which lets Put32 pass its upper half as v >> 16.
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

// Measures by seeking to the end, then returns to the earlier position so the caller's next read
// is undisturbed. A failed seek gives -1, which the constructor takes as not seekable.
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
    // A shorter block keeps the defaults, with kind Other. ReadFormat always leaves at least 18
    // bytes, so this guards other callers.
    if (format.size() < 18) return info;
    const uint8_t* p = format.data();
    info.tag = Get16(p);
    info.channels = Get16(p + 2);
    info.sampleRate = Get32(p + 4);
    info.blockAlign = Get16(p + 12);
    info.bits = Get16(p + 14);
    const uint16_t cbSize = Get16(p + 16);
    // The subformat GUID occupies bytes 24 to 39, hence both tests: cbSize must announce 22 extra
    // bytes and the block must really hold 18 + 22 = 40. An extensible block that fails either
    // test, or has another GUID, stays Other.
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

namespace {

// Wave64 identifies its chunks by GUID, as stored (little-endian fields).
const uint8_t kW64Riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kW64Wave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                              0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const uint8_t kW64Fmt[16] = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
                             0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const uint8_t kW64Data[16] = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11,
                              0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

uint64_t Get64(const uint8_t* p) {
    return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

}  // namespace

// Walks the chunks until it has a format and a data chunk, then leaves the stream at the first
// sample with remaining_ set for Read. On a pipe the walk must stop at the data chunk, since it
// cannot come back; in a file it may go on past the audio to find a later format chunk.
WavReader::WavReader(const std::string& path) : path_(path) {
    if (path == "-") {
        path_ = "standard input";
        SetStdinBinary();
        file_ = stdin;
    } else {
        if (KindOf(path) == PathKind::Folder) throw ToolError(path + ": is a directory");
        file_ = OpenFile(path, "rb");
        if (!file_) throw ToolError(path + ": " + LastErrorText());
    }
    // Only a regular stream gets a size. With -1 the input is handled as a pipe: Skip reads
    // instead of seeking, and ReadRaw collects the header.
    const int64_t size = IsRegularStream(file_) ? FileSize(file_) : -1;
    seekable_ = size >= 0;
    size_ = size;
    capturing_ = !seekable_;  // a file's header is read again below, a pipe's kept as it passes
    uint8_t head[40];
    // Twelve bytes are enough to tell the forms apart: RIFF id, size and WAVE, or the first 12
    // bytes of the Wave64 GUID. The other 28 are read only for Wave64, making 40: GUID, 64-bit
    // size, second GUID.
    if (ReadRaw(head, 12) != 12) throw ToolError(path_ + ": not a WAV file (no RIFF/WAVE header)");
    const bool wave64 = std::memcmp(head, kW64Riff, 12) == 0;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
    if (wave64) {
        if (ReadRaw(head + 12, 28) != 28 || std::memcmp(head + 12, kW64Riff + 12, 4) != 0 ||
            std::memcmp(head + 24, kW64Wave, 16) != 0)
            throw ToolError(path_ + ": not a WAV file (no Wave64 header)");
    } else if ((std::memcmp(head, "RIFF", 4) != 0 && !rf64) || std::memcmp(head + 8, "WAVE", 4) != 0) {
        throw ToolError(path_ + ": not a WAV file (no RIFF/WAVE header)");
    }
    uint64_t position = wave64 ? 40 : 12;
    uint64_t ds64Data = 0;
    bool haveDs64 = false;
    bool haveData = false;
    uint64_t dataStart = 0;
    for (;;) {
        uint8_t chunk[24];
        const size_t headerSize = wave64 ? 24 : 8;
        if (ReadRaw(chunk, headerSize) != headerSize) break;
        position += headerSize;
        // Wave64 sizes count the chunk's own header and pad to 8 bytes; RIFF pads to 2.
        uint64_t chunkSize = wave64 ? Get64(chunk + 16) : Get32(chunk + 4);
        // A size below 24 could not even cover its own header; it counts as an empty body, as the
        // subtraction would otherwise wrap to a huge number.
        if (wave64) chunkSize = chunkSize >= 24 ? chunkSize - 24 : 0;
        // For example, a body of 18 bytes takes 24 in Wave64 and 18 in RIFF, while one of 17 takes
        // 18 in RIFF.
        const uint64_t padded = wave64 ? (chunkSize + 7) / 8 * 8 : chunkSize + (chunkSize & 1);
        const bool isFmt = wave64 ? std::memcmp(chunk, kW64Fmt, 16) == 0 : std::memcmp(chunk, "fmt ", 4) == 0;
        const bool isData =
            wave64 ? std::memcmp(chunk, kW64Data, 16) == 0 : std::memcmp(chunk, "data", 4) == 0;
        if (!wave64 && rf64 && std::memcmp(chunk, "ds64", 4) == 0 && chunkSize >= 24) {
            uint8_t ds[24];
            if (ReadRaw(ds, 24) != 24) break;
            // The 64-bit data size follows the 64-bit RIFF size, so it starts at byte 8. It is
            // used only if the data chunk's own size field is 0xFFFFFFFF.
            ds64Data = Get64(ds + 8);
            haveDs64 = true;
            Skip(padded - 24);
        } else if (isFmt && format_.empty()) {
            ReadFormat(chunkSize);
            // ReadFormat consumes at most 1024 bytes, so this passes over what is left of the
            // chunk together with its padding.
            Skip(padded - (chunkSize < 1024 ? chunkSize : 1024));
        } else if (isData && !haveData) {
            haveData = true;
            dataStart = position;
            declared_ = chunkSize;
            if (!wave64 && chunkSize == 0xFFFFFFFFu && haveDs64)
                declared_ = ds64Data;
            else if (!wave64 && (chunkSize == 0 || chunkSize == 0xFFFFFFFFu))
                toEnd_ = true;
            // Stays 0 for a pipe, where the amount is unknown, and for a file that ends at the
            // data chunk's header.
            const uint64_t available = seekable_ && static_cast<uint64_t>(size) > position
                                           ? static_cast<uint64_t>(size) - position
                                           : 0;
            if (toEnd_ && seekable_ && available == 0) toEnd_ = false;  // an empty file, nothing behind
            if (toEnd_) {
                // All ones marks an unknown length: Read's cap then never takes effect, and
                // dataBytes() reports it as 0.
                dataBytes_ = seekable_ ? available : ~static_cast<uint64_t>(0);
            } else if (seekable_ && declared_ > available) {
                dataBytes_ = available;
                truncated_ = true;
            } else {
                dataBytes_ = declared_;
            }
            // With the format known, or on a pipe, the stream now stands at the first sample. A
            // pipe that has shown no format yet fails just below.
            if (!format_.empty() || !seekable_) break;
            // A format chunk after the data: find it, then come back.
            if (toEnd_ || truncated_) break;
            Skip(padded);
        } else {
            Skip(padded);
        }
        position += padded;
        // Seeking past the end of a file succeeds, so Skip gives no sign of it; the position is
        // compared with the size instead.
        if (seekable_ && position >= static_cast<uint64_t>(size)) break;
    }
    if (format_.empty())
        throw ToolError(path_ + ": not a usable WAV file (no format chunk before the audio)");
    if (!haveData) throw ToolError(path_ + ": not a usable WAV file (no data chunk)");
    // Must be off before the audio is read, or ReadRaw would add samples to header_.
    capturing_ = false;
    dataStart_ = dataStart;
    if (seekable_) {
        headerFits_ = dataStart <= kContainerLimit;
        if (headerFits_) {
            // Reads the header again from offset 0 up to the first sample. A format chunk found
            // after the audio is therefore not in header_ but among the bytes that ReadRest
            // returns.
            header_.resize(static_cast<size_t>(dataStart));
            if (!FileSeekTo(file_, 0) || ReadRaw(header_.data(), header_.size()) != header_.size())
                throw ToolError(path_ + ": cannot read: " + LastErrorText());
        }
        if (!FileSeekTo(file_, static_cast<int64_t>(dataStart)))
            throw ToolError(path_ + ": cannot read: " + LastErrorText());
    }
    remaining_ = dataBytes_;
    info_ = DescribeFormat(format_);
}

WavReader::~WavReader() {
    // Standard input belongs to the process and stays open.
    if (file_ && file_ != stdin) std::fclose(file_);
}

// Repeats fread until the buffer is full, so a short count means the end of the input and not
// merely a slow pipe. Callers rely on this to detect the end; a read error throws instead.
size_t WavReader::ReadRaw(void* buffer, size_t bytes) {
    size_t got = 0;
    while (got < bytes) {
        const size_t n = std::fread(static_cast<uint8_t*>(buffer) + got, 1, bytes - got, file_);
        if (n == 0) break;
        got += n;
    }
    if (got < bytes && std::ferror(file_))
        throw ToolError(path_ + ": read error: " + ErrnoText(errno ? errno : EIO));
    if (capturing_ && headerFits_) {
        // Past the limit the part collected so far is dropped, and headerFits_ going false keeps
        // later reads from starting a header with its beginning missing.
        if (header_.size() + got > kContainerLimit) {
            headerFits_ = false;
            header_.clear();
            header_.shrink_to_fit();
        } else {
            header_.insert(header_.end(), static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + got);
        }
    }
    return got;
}

// Reads on from the current position without regard to remaining_, so the audio has to be read
// first.
bool WavReader::ReadRest(const uint8_t* partial, size_t partialBytes, std::vector<uint8_t>* rest) {
    rest->assign(partial, partial + partialBytes);
    uint8_t scratch[65536];
    for (;;) {
        const size_t n = ReadRaw(scratch, sizeof scratch);
        // The caller's partial bytes count towards the limit too.
        if (rest->size() + n > kContainerLimit) return false;
        rest->insert(rest->end(), scratch, scratch + n);
        if (n < sizeof scratch) return true;
    }
}

int64_t WavReader::restBytes(uint64_t audioBytes) const {
    if (!seekable_) return -1;
    const uint64_t end = dataStart_ + audioBytes;
    // With the audio starting at 44 and 1000 bytes of it, a file of 1050 bytes leaves 6. Audio
    // reaching or passing the end gives 0, not a negative number.
    return static_cast<uint64_t>(size_) > end ? static_cast<int64_t>(static_cast<uint64_t>(size_) - end) : 0;
}

void WavReader::Skip(uint64_t bytes) {
    if (bytes == 0) return;
    if (seekable_) {
        FileSeekTo(file_, FileTell(file_) + static_cast<int64_t>(bytes));
        return;
    }
    // A pipe is skipped by reading, which also passes the bytes through ReadRaw's capture. If the
    // input ends here, the constructor's next chunk header comes up short and ends its loop.
    uint8_t scratch[4096];
    while (bytes > 0) {
        const size_t want = bytes < sizeof scratch ? static_cast<size_t>(bytes) : sizeof scratch;
        const size_t n = ReadRaw(scratch, want);
        if (n == 0) return;
        bytes -= n;
    }
}

void WavReader::ReadFormat(uint64_t chunkSize) {
    if (chunkSize < 16)
        throw ToolError(path_ + ": not a usable WAV file (format chunk of " + std::to_string(chunkSize) +
                        " bytes)");
    const uint32_t keep = chunkSize < 1024 ? static_cast<uint32_t>(chunkSize) : 1024;
    // A 16-byte chunk is filled up with zeros to 18, which gives it a cbSize of 0.
    format_.resize(keep < 18 ? 18 : keep, 0);
    if (ReadRaw(format_.data(), keep) != keep)
        throw ToolError(path_ + ": not a usable WAV file (format chunk cut short)");
    // The block handed on is WAVEFORMATEX plus what cbSize announces and the chunk holds.
    uint16_t cbSize = keep >= 18 ? Get16(format_.data() + 16) : 0;
    // A cbSize larger than the chunk is cut down and written back below, so the block's length
    // always equals 18 + cbSize. An 18-byte chunk announcing 22 extra bytes ends up with cbSize 0.
    if (18u + cbSize > format_.size()) cbSize = static_cast<uint16_t>(format_.size() - 18);
    format_.resize(18u + cbSize);
    format_[16] = static_cast<uint8_t>(cbSize);
    format_[17] = static_cast<uint8_t>(cbSize >> 8);
}

size_t WavReader::Read(void* buffer, size_t bytes) {
    // Keeps chunks behind the audio from being returned as samples.
    if (bytes > remaining_) bytes = static_cast<size_t>(remaining_);
    if (bytes == 0) return 0;
    const size_t n = ReadRaw(buffer, bytes);
    remaining_ -= n;
    read_ += n;
    if (n < bytes) {
        // The input ended early: a pipe that stopped before the size its data chunk gave.
        if (!toEnd_ && remaining_ > 0) truncated_ = true;
        // Makes every later call return 0. A pipe that promised 1000 bytes and gave 600 ends with
        // read_ at 600 and truncated_ set.
        remaining_ = 0;
    }
    return n;
}

uint32_t StandardChannelMask(uint16_t channels) {
    // Indexed by channel count; each mask has as many bits set as its index, so 0x33 has four.
    static const uint32_t kMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return channels < 9 ? kMasks[channels] : 0;
}

namespace {
bool Extensible(const WavShape& shape) {
    return shape.channels > 2 || (!shape.isFloat && shape.bits > 16);
}
void Put64(std::vector<uint8_t>* out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}
}  // namespace

bool NeedsRf64(const WavShape& shape, uint64_t dataBytes) {
    // The RIFF size leaves out its own id and size field, hence the 8 taken off below. The limit
    // is 0xFFFFFFFE because 0xFFFFFFFF marks an unknown size. For 16-bit stereo, 4294967258 bytes
    // still fit and one more does not.
    const uint64_t header = Extensible(shape) ? 68 : 44;
    return dataBytes + (dataBytes & 1) + header - 8 > 0xFFFFFFFEull;
}

std::vector<uint8_t> MakeWavHeader(const WavShape& shape, uint64_t dataBytes, bool rf64) {
    const bool extensible = Extensible(shape);
    const uint16_t blockAlign = static_cast<uint16_t>(shape.channels * (shape.bits / 8));
    const uint32_t fmtBytes = extensible ? 40 : 16;
    // Everything after the first 8 bytes of the file: 1000 bytes of 16-bit stereo give 4 + 8 + 16
    // + 8 + 1000 = 1036. For an unknown length the sum wraps, but then it is not written unless
    // rf64 is set.
    const uint64_t riff64 = 4 + (rf64 ? 36 : 0) + 8 + fmtBytes + 8 + dataBytes + (dataBytes & 1);
    const bool unknown = dataBytes == ~static_cast<uint64_t>(0);
    const uint32_t data =
        rf64 || unknown || dataBytes > 0xFFFFFFFEull ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes);
    const uint32_t riff =
        rf64 || unknown || riff64 > 0xFFFFFFFEull ? 0xFFFFFFFFu : static_cast<uint32_t>(riff64);
    std::vector<uint8_t> h;
    // The longest form: 68 bytes extensible plus 36 for ds64.
    h.reserve(104);
    PutId(&h, rf64 ? "RF64" : "RIFF");
    Put32(&h, riff);
    PutId(&h, "WAVE");
    if (rf64) {
        PutId(&h, "ds64");
        Put32(&h, 28);
        Put64(&h, riff64);
        Put64(&h, dataBytes);
        // Counts sample frames, not single samples; the test avoids dividing by zero when bits is
        // below 8 or there are no channels.
        Put64(&h, blockAlign ? dataBytes / blockAlign : 0);
        Put32(&h, 0);  // no table of other chunk sizes
    }
    PutId(&h, "fmt ");
    Put32(&h, fmtBytes);
    Put16(&h, extensible ? 0xFFFE : shape.isFloat ? 3 : 1);
    Put16(&h, shape.channels);
    Put32(&h, shape.sampleRate);
    Put32(&h, shape.sampleRate * blockAlign);
    Put16(&h, blockAlign);
    Put16(&h, shape.bits);
    if (extensible) {
        // The 22 bytes that follow: valid bits 2, channel mask 4, subformat GUID 16.
        Put16(&h, 22);
        Put16(&h, shape.bits);  // valid bits
        Put32(&h, StandardChannelMask(shape.channels));
        const GUID& subtype = shape.isFloat ? kSubtypeIeeeFloat : kSubtypePcm;
        const uint8_t* g = reinterpret_cast<const uint8_t*>(&subtype);
        h.insert(h.end(), g, g + 16);
    }
    PutId(&h, "data");
    Put32(&h, data);
    return h;
}

}  // namespace apehost
