// Header analysis: leading junk and ID3v2 skipping, the 3.98+ descriptor and header or the
// old 32-byte header, the seek table and the stored WAV header; derived values of
// APE_FILE_INFO; the trailing-tag probe.
#include <cstring>
#include <new>
#include <vector>

#include "codec/format/ape_layout.h"
#include "codec/base/alloc.h"
#include "codec/base/byte_order.h"
#include "codec/format/descriptor.h"
#include "codec/format/seek_offsets.h"
#include "codec/format/stream_traits.h"
#include "codec/format/wav_header.h"

namespace {

// Largest search distance for the magic ("MAC ", or "MACF" for float files) past the ID3v2 tag.
constexpr uint32_t kMagicSearchBytes = 1u << 20;
// Policies for values only hostile files have.
// Blocks per frame: encoders write 73728 (levels up to 3000), 294912 (4000) and 1179648
// (5000); a frame takes up to a million blocks below the insane level, and at that level up to
// four times what encoders write (the decode buffer is sized by it).
constexpr uint32_t kMaxBlocksPerFrame = 1000000u;
constexpr uint32_t kMaxInsaneBlocksPerFrame = 1179648u * 4;
// A stored WAV header larger than this is no WAV header (current decoders refuse it too).
constexpr uint32_t kMaxStoredHeaderBytes = APE_MAX_WAV_HEADER_BYTES;
// More frames than this no encoder writes: 2^31 blocks in the smallest frames encoders used
// (9216 blocks) make 233,017. The seek table held in memory is bounded by it.
constexpr int kMaxFrames = 1 << 21;

uint32_t MaxBlocksPerFrame(int level) {
    return level >= COMPRESSION_LEVEL_INSANE ? kMaxInsaneBlocksPerFrame : kMaxBlocksPerFrame;
}

// Reads exactly `bytes` bytes; a short read zero-fills the rest and reports it.
int ReadFully(CIO* io, void* buffer, uint32_t bytes, bool* complete) {
    unsigned int got = 0;
    int rc = CIOReadFully(io, buffer, bytes, &got);
    if (rc != 0) return ERROR_IO_READ;
    if (got > bytes) got = bytes;
    if (got < bytes) std::memset(static_cast<uint8_t*>(buffer) + got, 0, bytes - got);
    if (complete) *complete = (got == bytes);
    return 0;
}

// Reads `bytes` of the header's tables into *out a piece at a time, so that a header claiming
// more than the stream delivers costs no more memory than what did arrive. A stream that
// ends before is refused: the frame data would come after these bytes.
int ReadPieces(CIO* io, size_t bytes, std::vector<uint8_t>* out) {
    constexpr size_t kPiece = 1u << 20;
    out->clear();
    while (out->size() < bytes) {
        const size_t at = out->size();
        const size_t n = bytes - at < kPiece ? bytes - at : kPiece;
        if (!apealloc::Resize(out, at + n)) return ERROR_INSUFFICIENT_MEMORY;
        bool complete = false;
        if (ReadFully(io, out->data() + at, uint32_t(n), &complete) != 0 || !complete) return ERROR_IO_READ;
    }
    return 0;
}

// A new buffer holding `bytes` read through ReadPieces (at least one byte long).
int ReadBuffer(CIO* io, size_t bytes, unsigned char** out) {
    std::vector<uint8_t> data;
    const int rc = ReadPieces(io, bytes, &data);
    if (rc != 0) return rc;
    *out = apealloc::NewArray<unsigned char>(bytes > 0 ? bytes : 1);
    if (*out == nullptr) return ERROR_INSUFFICIENT_MEMORY;
    if (bytes > 0) std::memcpy(*out, data.data(), bytes);
    return 0;
}

// The first `entries` seek-table entries from the stream position into a new array of
// `frames` entries (at least one), converted in place; the frames the table holds no entry for
// get 0 (the decoder learns where they start by reading the frames before them).
int ReadSeekTable(CIO* io, size_t entries, size_t frames, uint32_t** out) {
    *out = apealloc::NewArray<uint32_t>(frames > 0 ? frames : 1);
    if (*out == nullptr) return ERROR_INSUFFICIENT_MEMORY;
    bool complete = false;
    if (entries > 0 && (ReadFully(io, *out, uint32_t(entries * 4), &complete) != 0 || !complete))
        return ERROR_IO_READ;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(*out);
    for (size_t i = 0; i < entries; ++i) (*out)[i] = LoadLe32(bytes + 4 * i);
    for (size_t i = entries; i < frames; ++i) (*out)[i] = 0;
    return 0;
}

bool ValidLevel(int level) {
    return level >= 1000 && level <= 5000 && level % 1000 == 0;
}

// Length of the ID3v2 tag at the start of the stream plus its zero padding, 0 without tag.
int FindJunk(CIO* io, uint32_t* junk) {
    *junk = 0;
    if (io->Seek64(0, CIO_SEEK_BEGIN) != 0) return ERROR_IO_READ;
    uint8_t id3[10];
    bool complete = false;
    if (ReadFully(io, id3, 10, &complete) != 0) return ERROR_IO_READ;
    if (!complete || id3[0] != 'I' || id3[1] != 'D' || id3[2] != '3') return 0;
    const uint32_t size = uint32_t(id3[6] & 0x7F) << 21 | uint32_t(id3[7] & 0x7F) << 14 |
                          uint32_t(id3[8] & 0x7F) << 7 | uint32_t(id3[9] & 0x7F);
    if (id3[5] & 0x10) {
        *junk = size + 20;
        return 0;
    }
    *junk = size + 10;
    if (io->Seek64(*junk, CIO_SEEK_BEGIN) != 0) return 0;
    // Zero padding after the tag counts as junk too.
    uint8_t chunk[4096];
    for (;;) {
        unsigned int got = 0;
        if (io->Read(chunk, sizeof(chunk), &got) != 0 || got == 0) return 0;
        for (unsigned int i = 0; i < got; ++i) {
            if (chunk[i] != 0) return 0;
            ++*junk;
        }
        if (*junk > 0x7FFF0000u) return 0;
    }
}

// Slides forward from `*offset` for the magic; on success *offset is its position.
int FindMagic(CIO* io, uint32_t* offset) {
    if (io->Seek64(*offset, CIO_SEEK_BEGIN) != 0) return -1;
    std::vector<uint8_t> window;
    uint8_t chunk[8192];
    uint32_t scanned = 0;  // bytes of the window already ruled out as magic starts
    while (scanned <= kMagicSearchBytes) {
        unsigned int got = 0;
        if (io->Read(chunk, sizeof(chunk), &got) != 0) return ERROR_IO_READ;
        if (got == 0) return -1;
        window.insert(window.end(), chunk, chunk + got);
        while (scanned + 4 <= window.size() && scanned <= kMagicSearchBytes) {
            if (std::memcmp(&window[scanned], "MAC ", 4) == 0 || std::memcmp(&window[scanned], "MACF", 4) == 0) {
                *offset += scanned;
                return 0;
            }
            ++scanned;
        }
    }
    return -1;
}

// A value computed in double precision, held within 32 bits (a low rate with many blocks gives
// more milliseconds than that).
int SaturatedInt(double v) {
    return v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? -2147483647 - 1 : static_cast<int>(v);
}

void FillDerived(APE_FILE_INFO* info, uint64_t fileSize) {
    info->nBytesPerSample = info->nBitsPerSample / 8;
    info->nBlockAlign = info->nBytesPerSample * info->nChannels;
    info->nTotalBlocks = info->nTotalFrames == 0
                             ? 0
                             : static_cast<int>((int64_t(info->nTotalFrames) - 1) * info->nBlocksPerFrame +
                                                info->nFinalFrameBlocks);
    info->nWAVDataBytes = int64_t(info->nTotalBlocks) * info->nBlockAlign;
    // A synthesised header is RF64 (80 bytes) when the PCM reaches 4 GiB.
    if (info->nFormatFlags & MAC_FORMAT_FLAG_CREATE_WAV_HEADER)
        info->nWAVHeaderBytes = SynthesisedWavHeaderBytes(uint64_t(info->nWAVDataBytes));
    info->nWAVTotalBytes =
        info->nWAVDataBytes + info->nWAVHeaderBytes + int64_t(uint32_t(info->nWAVTerminatingBytes));
    info->nAPETotalBytes = int64_t(fileSize);
    info->nLengthMS = SaturatedInt(double(info->nTotalBlocks) * 1000.0 / double(info->nSampleRate));
    info->nAverageBitrate =
        info->nLengthMS <= 0 ? 0
                             : SaturatedInt(double(info->nAPETotalBytes) * 8.0 / double(info->nLengthMS));
    info->nDecompressedBitrate = (info->nBlockAlign * info->nSampleRate * 8) / 1000;
}

// The fields that describe the stream and its frames.
bool FormatFieldsWithinLimits(const APE_FILE_INFO* info) {
    if (!ValidLevel(info->nCompressionLevel)) return false;
    if (info->nChannels < 1 || info->nChannels > APE_MAX_CHANNELS) return false;
    if (info->nBitsPerSample != 8 && info->nBitsPerSample != 16 && info->nBitsPerSample != 24 &&
        info->nBitsPerSample != 32)
        return false;
    if (info->nSampleRate < APE_MIN_SAMPLE_RATE || info->nSampleRate > APE_MAX_SAMPLE_RATE) return false;
    if (info->nBlocksPerFrame <= 0 ||
        uint32_t(info->nBlocksPerFrame) > MaxBlocksPerFrame(info->nCompressionLevel))
        return false;
    if (info->nTotalFrames < 0 || info->nTotalFrames > kMaxFrames) return false;
    if (info->nWAVHeaderBytes < 0 || uint32_t(info->nWAVHeaderBytes) > kMaxStoredHeaderBytes) return false;
    if (info->nTotalFrames > 0 &&
        (info->nFinalFrameBlocks <= 0 || info->nFinalFrameBlocks > info->nBlocksPerFrame))
        return false;
    return true;
}

// Any number of PCM bytes (they are counted in 64 bits); blocks up to 2^31 - 1.
int LengthWithinLimits(const APE_FILE_INFO* info) {
    if (info->nTotalFrames > 0 &&
        (int64_t(info->nTotalFrames) - 1) * info->nBlocksPerFrame + info->nFinalFrameBlocks > 0x7FFFFFFF)
        return ERROR_UNSUPPORTED_FILE_LENGTH;
    return 0;
}

// Limits shared by both header layouts, on the fields already in `info`: 0, or the refusal
// (ERROR_INVALID_INPUT_FILE; ERROR_UNSUPPORTED_FILE_LENGTH for a sound header whose blocks
// the interface's 32-bit counts cannot hold).
int FormatWithinLimits(const APE_FILE_INFO* info) {
    return FormatFieldsWithinLimits(info) ? LengthWithinLimits(info) : ERROR_INVALID_INPUT_FILE;
}

// Seek entries of real frames: in order, not inside the header, and no frame larger than a
// generous bound on its compressed size. The first frame lies inside the file (when its size
// is known); later entries may point past its end: a file cut short (a partial download) keeps
// its header, and opens so that the frames it holds can be decoded. Their number stays bounded
// by the seek table, which the file does hold.
// Frame 0 may start before the end of what the header says precedes it (a stored-header or
// seek-table length a little too large): the frames start where entry 0 says, and the header
// bytes they overlap change no audio.
// Entries hold the low 32 bits of each offset: one smaller than its predecessor has wrapped
// past 4 GiB (files whose frame data passes 4 GiB), and is unwrapped.
bool SeekTableWithinLimits(const APE_FILE_INFO* info, int entries, uint32_t junk, uint64_t fileSize,
                           uint32_t headerEnd) {
    const uint32_t* seek = info->spSeekByteTable;
    const uint64_t align = uint64_t(info->nBitsPerSample / 8) * info->nChannels;
    const uint64_t maxFrame = uint64_t(info->nBlocksPerFrame) * align * 2 + (1u << 20);
    SeekOffsetUnwrapper unwrap;
    uint64_t previous = 0;
    for (int i = 0; i < entries; ++i) {
        const uint64_t offset = unwrap.Next(seek[i]);
        if (i == 0 && ((fileSize > 0 && offset + junk >= fileSize) || seek[0] < headerEnd)) return false;
        if (i > 0 && offset - previous > maxFrame) return false;
        previous = offset;
    }
    return true;
}

int AnalyzeNew(CIO* io, APE_FILE_INFO* info, ApeLayout* layout, uint32_t junk, uint64_t fileSize) {
    uint8_t d[ApeDescriptor::kBytes];
    if (io->Seek64(junk, CIO_SEEK_BEGIN) != 0) return ERROR_IO_READ;
    if (ReadFully(io, d, ApeDescriptor::kBytes, nullptr) != 0) return ERROR_IO_READ;
    const ApeDescriptor descriptor = ApeDescriptor::Parse(d);
    layout->descriptorBytes = descriptor.descriptorBytes;
    layout->headerBytes = descriptor.headerBytes;
    layout->seekTableBytes = descriptor.seekTableBytes;
    layout->headerDataBytes = descriptor.headerDataBytes;
    layout->frameDataBytes = descriptor.frameDataBytes;
    layout->frameDataBytesHigh = descriptor.frameDataBytesHigh;
    layout->terminatingBytes = descriptor.terminatingBytes;
    std::memcpy(layout->md5, descriptor.md5, 16);
    // A size of 0 is unknown (a stream without a length): only what the stream delivers counts.
    const bool sized = fileSize > 0;
    if (layout->descriptorBytes < ApeDescriptor::kBytes || (sized && layout->descriptorBytes > fileSize))
        return ERROR_INVALID_INPUT_FILE;
    if (layout->headerBytes < 24 || (sized && layout->headerBytes > fileSize))
        return ERROR_INVALID_INPUT_FILE;
    // A length that is no multiple of 4 holds its whole entries (the stored header follows
    // the stated length).
    if (sized && layout->seekTableBytes > fileSize) return ERROR_INVALID_INPUT_FILE;
    if (layout->descriptorBytes > ApeDescriptor::kBytes &&
        io->Seek64(layout->descriptorBytes - ApeDescriptor::kBytes, CIO_SEEK_CURRENT) != 0)
        return ERROR_IO_READ;

    uint8_t h[24];
    if (ReadFully(io, h, 24, nullptr) != 0) return ERROR_IO_READ;
    if (layout->headerBytes > 24 && io->Seek64(layout->headerBytes - 24, CIO_SEEK_CURRENT) != 0)
        return ERROR_IO_READ;

    info->nCompressionLevel = LoadLe16(h + 0);
    info->nFormatFlags = LoadLe16(h + 2);
    info->nBlocksPerFrame = static_cast<int>(LoadLe32(h + 4));
    info->nFinalFrameBlocks = static_cast<int>(LoadLe32(h + 8));
    info->nTotalFrames = static_cast<int>(LoadLe32(h + 12));
    info->nBitsPerSample = LoadLe16(h + 16);
    info->nChannels = LoadLe16(h + 18);
    info->nSampleRate = static_cast<int>(LoadLe32(h + 20));
    info->nSeekTableElements = static_cast<int>(layout->seekTableBytes / 4);
    const bool synthesised = (info->nFormatFlags & MAC_FORMAT_FLAG_CREATE_WAV_HEADER) != 0;
    info->nWAVHeaderBytes = synthesised ? 44 : static_cast<int>(layout->headerDataBytes);
    info->nWAVTerminatingBytes = static_cast<int>(layout->terminatingBytes);

    if (const int refused = FormatWithinLimits(info)) return refused;
    const uint64_t tableStart = uint64_t(junk) + layout->descriptorBytes + layout->headerBytes;
    const uint64_t dataStart =
        tableStart - junk + layout->seekTableBytes + (synthesised ? 0 : layout->headerDataBytes);
    if (sized && tableStart + layout->seekTableBytes > fileSize) return ERROR_INVALID_INPUT_FILE;
    if (sized && !synthesised && tableStart + layout->seekTableBytes + layout->headerDataBytes > fileSize)
        return ERROR_INVALID_INPUT_FILE;
    if (dataStart > 0xFFFFFFFFull) return ERROR_INVALID_INPUT_FILE;

    // A table with fewer entries than frames: the frames are read back to back, the entries
    // there serve seeking.
    layout->seekEntries =
        info->nTotalFrames < info->nSeekTableElements ? info->nTotalFrames : info->nSeekTableElements;
    int rc =
        ReadSeekTable(io, size_t(layout->seekEntries), size_t(info->nTotalFrames), &info->spSeekByteTable);
    if (rc != 0) return rc;
    // No entry at all: frame 0 starts where the header says the frame data does.
    if (info->nTotalFrames > 0 && layout->seekEntries == 0) {
        info->spSeekByteTable[0] = uint32_t(dataStart);
        layout->seekEntries = 1;
    }
    // The entries past the frames are not kept: the stored header follows the whole table.
    if (io->Seek64(int64_t(tableStart + layout->seekTableBytes), CIO_SEEK_BEGIN) != 0) return ERROR_IO_READ;
    if (!synthesised) {
        rc = ReadBuffer(io, layout->headerDataBytes, &info->spWaveHeaderData);
        if (rc != 0) return rc;
    }
    info->spAPEDescriptor = apealloc::NewArray<unsigned char>(ApeDescriptor::kBytes);
    if (info->spAPEDescriptor == nullptr) return ERROR_INSUFFICIENT_MEMORY;
    std::memcpy(info->spAPEDescriptor, d, ApeDescriptor::kBytes);

    const uint32_t headerEnd = layout->descriptorBytes + layout->headerBytes;
    if (!SeekTableWithinLimits(info, layout->seekEntries, junk, fileSize, headerEnd))
        return ERROR_INVALID_INPUT_FILE;
    layout->firstFrame = junk + (info->nTotalFrames > 0 ? info->spSeekByteTable[0] : dataStart);
    return 0;
}

int AnalyzeOld(CIO* io, APE_FILE_INFO* info, ApeLayout* layout, uint32_t junk, uint64_t fileSize) {
    layout->oldHeader = true;
    uint8_t h[32];
    if (io->Seek64(junk, CIO_SEEK_BEGIN) != 0) return ERROR_IO_READ;
    if (ReadFully(io, h, 32, nullptr) != 0) return ERROR_IO_READ;
    const int version = LoadLe16(h + 4);
    info->nCompressionLevel = LoadLe16(h + 6);
    info->nFormatFlags = LoadLe16(h + 8);
    info->nChannels = LoadLe16(h + 10);
    info->nSampleRate = static_cast<int>(LoadLe32(h + 12));
    const uint32_t storedHeader = LoadLe32(h + 16);
    layout->terminatingBytes = LoadLe32(h + 20);
    info->nTotalFrames = static_cast<int>(LoadLe32(h + 24));
    info->nFinalFrameBlocks = static_cast<int>(LoadLe32(h + 28));
    const int flags = info->nFormatFlags;
    info->nBitsPerSample = (flags & MAC_FORMAT_FLAG_8_BIT) ? 8 : (flags & MAC_FORMAT_FLAG_24_BIT) ? 24 : 16;
    const VersionTraits traits = TraitsOfVersion(version);
    info->nBlocksPerFrame = traits.OldHeaderBlocksPerFrame(info->nCompressionLevel);

    uint32_t offset = 32;
    uint8_t word[4];
    if (flags & MAC_FORMAT_FLAG_HAS_PEAK_LEVEL) {
        if (ReadFully(io, word, 4, nullptr) != 0) return ERROR_IO_READ;
        layout->peakLevel = static_cast<int>(LoadLe32(word));
        offset += 4;
    }
    uint32_t elements = uint32_t(info->nTotalFrames);
    if (flags & MAC_FORMAT_FLAG_HAS_SEEK_ELEMENTS) {
        if (ReadFully(io, word, 4, nullptr) != 0) return ERROR_IO_READ;
        elements = LoadLe32(word);
        offset += 4;
    }
    const bool synthesised = (flags & MAC_FORMAT_FLAG_CREATE_WAV_HEADER) != 0;
    layout->headerDataBytes = synthesised ? 0 : storedHeader;
    info->nWAVHeaderBytes = synthesised ? 44 : static_cast<int>(storedHeader);
    info->nWAVTerminatingBytes = static_cast<int>(layout->terminatingBytes);

    // The old format knows no insane level before 3950; an unfinished encode has no frames.
    if (info->nTotalFrames <= 0) return ERROR_INVALID_INPUT_FILE;
    if (info->nCompressionLevel == COMPRESSION_LEVEL_INSANE && !traits.insaneLevel)
        return ERROR_INVALID_INPUT_FILE;
    if (const int refused = FormatWithinLimits(info)) return refused;
    const bool sized = fileSize > 0;  // 0: a stream without a length
    if (elements < uint32_t(info->nTotalFrames) || (sized && elements > fileSize / 4))
        return ERROR_INVALID_INPUT_FILE;
    const bool bitTable = traits.seekBitTable;
    const uint64_t tableEnd =
        uint64_t(junk) + offset + layout->headerDataBytes + uint64_t(elements) * (bitTable ? 5 : 4);
    if ((sized && tableEnd > fileSize) || tableEnd > 0xFFFFFFFFull) return ERROR_INVALID_INPUT_FILE;
    layout->seekTableBytes = elements * 4;
    info->nSeekTableElements = static_cast<int>(elements);

    int rc = 0;
    if (!synthesised) {
        rc = ReadBuffer(io, storedHeader, &info->spWaveHeaderData);
        if (rc != 0) return rc;
    }
    // Only the frames' entries are kept, of both tables.
    const uint32_t frames = uint32_t(info->nTotalFrames);
    const uint64_t tableStart = uint64_t(junk) + offset + layout->headerDataBytes;
    rc = ReadSeekTable(io, frames, frames, &info->spSeekByteTable);
    layout->seekEntries = info->nTotalFrames;
    if (rc != 0) return rc;
    if (bitTable) {
        if (io->Seek64(int64_t(tableStart + uint64_t(elements) * 4), CIO_SEEK_BEGIN) != 0)
            return ERROR_IO_READ;
        info->spSeekBitTable = apealloc::NewArray<unsigned char>(frames);
        if (info->spSeekBitTable == nullptr) return ERROR_INSUFFICIENT_MEMORY;
        if (ReadFully(io, info->spSeekBitTable, frames, nullptr) != 0) return ERROR_IO_READ;
        // A frame starts at one of the 32 bits of its first word.
        for (int i = 0; i < info->nTotalFrames; ++i)
            if (info->spSeekBitTable[i] > 31) return ERROR_INVALID_INPUT_FILE;
    }
    // A seek count above the frame count moves only where the table ends, not where the
    // frames start (entry 0 says that).
    if (!SeekTableWithinLimits(info, layout->seekEntries, junk, fileSize, offset))
        return ERROR_INVALID_INPUT_FILE;
    layout->firstFrame = junk + info->spSeekByteTable[0];
    return 0;
}

void ResetInfo(APE_FILE_INFO* info) {
    const int md5Invalid = info->nMD5Invalid;  // analysis leaves the caller's marker alone
    info->~APE_FILE_INFO();                    // frees the buffers of an earlier analysis
    new (info) APE_FILE_INFO();
    info->nMD5Invalid = md5Invalid;
}

}  // namespace

int AnalyzeApeStream(CIO* io, APE_FILE_INFO* info, ApeLayout* layout) {
    if (io == nullptr || info == nullptr || layout == nullptr) return ERROR_BAD_PARAMETER;
    ResetInfo(info);
    *layout = ApeLayout();
    const int64_t start = io->GetPosition64();

    uint32_t junk = 0;
    int rc = FindJunk(io, &junk);
    if (rc == 0) rc = FindMagic(io, &junk);
    if (rc != 0) {
        if (start >= 0) io->Seek64(start, CIO_SEEK_BEGIN);
        return rc;
    }
    if (io->Seek64(junk, CIO_SEEK_BEGIN) != 0) return ERROR_IO_READ;
    uint8_t head[6];
    if (ReadFully(io, head, 6, nullptr) != 0) return ERROR_IO_READ;
    info->nVersion = LoadLe16(head + 4);
    info->nJunkHeaderBytes = static_cast<int>(junk);
    // The float magic exists only in front of the 3.98+ descriptor.
    const bool descriptorHeader = TraitsOfVersion(info->nVersion).descriptorHeader;
    if (head[3] == 'F' && !descriptorHeader) return ERROR_INVALID_INPUT_FILE;
    const int64_t size = io->GetSize64();
    layout->fileSize = size > 0 ? uint64_t(size) : 0;

    rc = descriptorHeader ? AnalyzeNew(io, info, layout, junk, layout->fileSize)
                          : AnalyzeOld(io, info, layout, junk, layout->fileSize);
    if (rc != 0) {
        const int version = info->nVersion;
        ResetInfo(info);
        info->nVersion = version;
        return rc;
    }
    info->nFormatFlags &= TraitsOfVersion(info->nVersion).definedFormatFlags;
    FillDerived(info, layout->fileSize);
    return 0;
}

int ProbeTagBytes(CIO* io) {
    const int64_t position = io->GetPosition64();
    const int64_t size = io->GetSize64();
    int tagBytes = 0;
    uint8_t buf[128];
    bool complete = false;
    if (size >= 128 && io->Seek64(-128, CIO_SEEK_END) == 0 && ReadFully(io, buf, 128, &complete) == 0 &&
        complete && buf[0] == 'T' && buf[1] == 'A' && buf[2] == 'G') {
        tagBytes = 128;
    } else if (size >= 32 && io->Seek64(-32, CIO_SEEK_END) == 0 && ReadFully(io, buf, 32, &complete) == 0 &&
               complete && std::memcmp(buf, "APETAGEX", 8) == 0) {
        const int32_t version = static_cast<int32_t>(LoadLe32(buf + 8));
        const int32_t bytes = static_cast<int32_t>(LoadLe32(buf + 12));
        const int32_t fields = static_cast<int32_t>(LoadLe32(buf + 16));
        const uint32_t flags = LoadLe32(buf + 20);
        const bool hasHeader = (flags & 0x80000000u) != 0;
        if (version <= 2000 && fields >= 0 && fields <= 65536 && bytes >= 32 && bytes - 32 <= (1 << 24) &&
            (flags & (1u << 29)) == 0) {
            const int64_t total = int64_t(bytes) + (hasHeader ? 32 : 0);
            if (total <= size) tagBytes = static_cast<int>(total);
        }
    }
    if (position >= 0) io->Seek64(position, CIO_SEEK_BEGIN);
    return tagBytes;
}

CAPEHeader::CAPEHeader(CIO* io) : io_(io) {}
CAPEHeader::~CAPEHeader() {}

int CAPEHeader::Analyze(APE_FILE_INFO* info) {
    if (io_ == nullptr || info == nullptr) return ERROR_BAD_PARAMETER;
    ApeLayout layout;
    return AnalyzeApeStream(io_, info, &layout);
}
