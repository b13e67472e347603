// Header facts through the codec's header analysis and decompressor information.
#include "tools/apehost/ape_facts.h"

#include <cstring>
#include <memory>

#include "codec/ape_sdk.h"
#include "codec/format/descriptor.h"
#include "codec_io/file_io.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/result_names.h"

namespace apehost {

// Collects what an APE file's header tells and answers questions about it. ReadApeFacts runs the
// header analysis, creates a decoder on the same stream, fills a local ApeFacts from both and
// copies it to the caller only at the end, so a failure leaves the caller's facts as they were.
// The const methods work on the filled fields alone and read no file. The count of frames present,
// taken from seek offsets and the file's size, is what blocksPresent builds on.
bool ApeFacts::isFloat() const {
    return (formatFlags & MAC_FORMAT_FLAG_FLOATING_POINT) != 0;
}

std::string ApeFacts::FlagNames() const {
    // Table order is the order of the names in the result. A set bit without an entry here adds no
    // name.
    static const struct {
        int bit;
        const char* name;
    } kNames[] = {{MAC_FORMAT_FLAG_8_BIT, "8-bit"},
                  {MAC_FORMAT_FLAG_CRC, "CRC"},
                  {MAC_FORMAT_FLAG_HAS_PEAK_LEVEL, "peak level"},
                  {MAC_FORMAT_FLAG_24_BIT, "24-bit"},
                  {MAC_FORMAT_FLAG_HAS_SEEK_ELEMENTS, "seek elements"},
                  {MAC_FORMAT_FLAG_CREATE_WAV_HEADER, "WAV header made on decoding"},
                  {MAC_FORMAT_FLAG_AIFF, "AIFF"},
                  {MAC_FORMAT_FLAG_W64, "Wave64"},
                  {MAC_FORMAT_FLAG_SND, "SND"},
                  {MAC_FORMAT_FLAG_BIG_ENDIAN, "big-endian"},
                  {MAC_FORMAT_FLAG_CAF, "CAF"},
                  {MAC_FORMAT_FLAG_SIGNED_8_BIT, "signed 8-bit"},
                  {MAC_FORMAT_FLAG_FLOATING_POINT, "float"}};
    std::string names;
    for (const auto& n : kNames) {
        if (!(formatFlags & n.bit)) continue;
        if (!names.empty()) names += ", ";
        names += n.name;
    }
    return names.empty() ? "none" : names;
}

int64_t ApeFacts::blocksPresent() const {
    // The last frame may be shorter than the others, so a complete file gives its exact length.
    // With 294912 blocks per frame and 300000 in all, two frames present give 300000, not 589824;
    // one frame present gives 294912.
    if (framesPresent >= totalFrames) return totalBlocks;
    // Widened before multiplying: 10000 frames of 294912 blocks are more than an int holds.
    return static_cast<int64_t>(framesPresent) * blocksPerFrame;
}

bool ApeFacts::RestoresWav() const {
    static const uint8_t kWave64Riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                            0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    // Twelve bytes are what the comparisons at offsets 0 and 8 read; the Wave64 test needs 16 and
    // checks that itself.
    if (!wavHeaderStored || !wavTrailingHeld || wavHeader.size() < 12) return false;
    const uint8_t* h = wavHeader.data();
    const bool riff = (std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RF64", 4) == 0 ||
                       std::memcmp(h, "BW64", 4) == 0) &&
                      std::memcmp(h + 8, "WAVE", 4) == 0;
    return riff || (wavHeader.size() >= 16 && std::memcmp(h, kWave64Riff, 16) == 0);
}

bool ReadApeFacts(const std::string& path, ApeFacts* facts, std::string* error) {
    CFileIO io;
    if (io.OpenUtf8(path, true) != 0) {
        *error = "cannot open";
        return false;
    }
    APE_FILE_INFO info;
    {
        // The analyser lives only in this block and is gone before the decoder uses the stream.
        // Its results stay in info, which is needed again for the header size, the descriptor and
        // the junk bytes.
        CAPEHeader header(&io);
        const int analysed = header.Analyze(&info);
        if (analysed != 0) {
            *error = DescribeAnalysisError(analysed);
            return false;
        }
    }
    // The analysis has moved the position, so the decoder is given the stream from its start.
    io.Seek(0, CIO_SEEK_BEGIN);
    int code = 0;
    // Declared after io and so destroyed before it: the decoder never outlives the stream it
    // reads.
    std::unique_ptr<IAPEDecompress> decoder(CreateIAPEDecompressEx(&io, &code));
    if (!decoder) {
        *error = "the decoder cannot be created: " + DescribeCodecError(code);
        return false;
    }
    ApeFacts f;
    f.version = static_cast<int>(decoder->GetInfo(APE_INFO_FILE_VERSION));
    f.compressionLevel = static_cast<int>(decoder->GetInfo(APE_INFO_COMPRESSION_LEVEL));
    f.formatFlags = static_cast<int>(decoder->GetInfo(APE_INFO_FORMAT_FLAGS));
    f.channels = static_cast<int>(decoder->GetInfo(APE_INFO_CHANNELS));
    f.bits = static_cast<int>(decoder->GetInfo(APE_INFO_BITS_PER_SAMPLE));
    f.sampleRate = static_cast<int>(decoder->GetInfo(APE_INFO_SAMPLE_RATE));
    f.totalBlocks = decoder->GetInfo(APE_INFO_TOTAL_BLOCKS);
    f.totalFrames = static_cast<int>(decoder->GetInfo(APE_INFO_TOTAL_FRAMES));
    f.fileBytes = FileSizeOf(path);
    f.blocksPerFrame = static_cast<int>(decoder->GetInfo(APE_INFO_BLOCKS_PER_FRAME));
    f.wavHeaderStored = !(f.formatFlags & MAC_FORMAT_FLAG_CREATE_WAV_HEADER) && info.nWAVHeaderBytes > 0;
    if (f.wavHeaderStored) {
        f.wavHeader.resize(static_cast<size_t>(info.nWAVHeaderBytes));
        // A failed read clears the flag but leaves the vector at its size, so the flag tells
        // whether the bytes count.
        if (decoder->GetInfo(APE_INFO_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(f.wavHeader.data()),
                             static_cast<intptr_t>(f.wavHeader.size())) != 0)
            f.wavHeaderStored = false;
    }
    f.wavTrailingBytes = static_cast<int64_t>(decoder->GetInfo(APE_INFO_WAV_TERMINATING_BYTES));
    // The range is checked before the resize, so a huge or negative count allocates nothing. Such
    // a count leaves wavTrailingHeld false, and RestoresWav then answers false. No trailing bytes
    // at all count as held.
    if (f.wavTrailingBytes >= 0 && f.wavTrailingBytes <= (8 << 20)) {
        f.wavTrailing.resize(static_cast<size_t>(f.wavTrailingBytes));
        f.wavTrailingHeld =
            f.wavTrailingBytes == 0 ||
            decoder->GetInfo(APE_INFO_WAV_TERMINATING_DATA, reinterpret_cast<intptr_t>(f.wavTrailing.data()),
                             static_cast<intptr_t>(f.wavTrailing.size())) == 0;
    }
    static const unsigned char kZero[16] = {};
    // The MD5 is in bytes 36 to 51 of the descriptor. No descriptor, or 16 zero bytes there,
    // counts as none stored.
    f.md5Stored = info.spAPEDescriptor && std::memcmp(info.spAPEDescriptor + 36, kZero, 16) != 0;
    if (f.md5Stored) {
        static const char kHex[] = "0123456789abcdef";
        for (int i = 0; i < 16; ++i) {
            // High half first: the byte 0x3A becomes "3a".
            f.md5Hex.push_back(kHex[info.spAPEDescriptor[36 + i] >> 4]);
            f.md5Hex.push_back(kHex[info.spAPEDescriptor[36 + i] & 15]);
        }
    }
    // A frame is there when the next one starts inside the file; the last one when the file
    // reaches the end of the frame data the descriptor gives (older files have no such
    // length: their last frame counts when it starts inside the file).
    int64_t framesEnd = -1;
    if (info.spAPEDescriptor) {
        const ApeDescriptor d = ApeDescriptor::Parse(info.spAPEDescriptor);
        framesEnd = static_cast<int64_t>(info.nJunkHeaderBytes) + d.descriptorBytes + d.headerBytes +
                    d.seekTableBytes + d.headerDataBytes + static_cast<int64_t>(d.FrameDataBytes());
    }
    f.framesPresent = 0;
    // Stops at the first frame that is cut off, so the count covers an unbroken run from the
    // start. With frames at 1000, 5000 and 9000, frame data ending at 12000 and a file of 10000
    // bytes, the ends 5000 and 9000 fit and 12000 does not: two frames. Without a descriptor the
    // last end is taken as 9001, and all three count.
    for (int i = 0; i < f.totalFrames; ++i) {
        const int64_t end =
            i + 1 < f.totalFrames
                ? static_cast<int64_t>(static_cast<uint32_t>(decoder->GetInfo(APE_INFO_SEEK_BYTE, i + 1)))
            : framesEnd >= 0
                ? framesEnd
                : static_cast<int64_t>(static_cast<uint32_t>(decoder->GetInfo(APE_INFO_SEEK_BYTE, i))) + 1;
        if (end > f.fileBytes) break;
        ++f.framesPresent;
    }
    *facts = f;
    return true;
}

}  // namespace apehost
