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

bool ApeFacts::isFloat() const {
    return (formatFlags & MAC_FORMAT_FLAG_FLOATING_POINT) != 0;
}

std::string ApeFacts::FlagNames() const {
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

bool ReadApeFacts(const std::string& path, ApeFacts* facts, std::string* error) {
    CFileIO io;
    if (io.OpenUtf8(path, true) != 0) {
        *error = "cannot open";
        return false;
    }
    APE_FILE_INFO info;
    {
        CAPEHeader header(&io);
        const int analysed = header.Analyze(&info);
        if (analysed != 0) {
            *error = DescribeAnalysisError(analysed);
            return false;
        }
    }
    io.Seek(0, CIO_SEEK_BEGIN);
    int code = 0;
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
    static const unsigned char kZero[16] = {};
    f.md5Stored = info.spAPEDescriptor && std::memcmp(info.spAPEDescriptor + 36, kZero, 16) != 0;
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
