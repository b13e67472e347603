// Frame by frame through the codec's decompressor, silence for the frames it refuses.
#include "tools/apehost/salvage.h"

#include <memory>

#include "codec/ape_sdk.h"
#include "codec_io/file_io.h"
#include "tools/apehost/messages.h"
#include "tools/apehost/progress.h"
#include "tools/apehost/result_names.h"
#include "tools/apehost/tool_error.h"

namespace apehost {

// Walks the file from the start block to the last, one codec frame per turn of the loop. Each
// frame is gathered in memory through repeated GetData calls, then written to the sink either as
// decoded or as silence of equal length, and a failed frame is noted in the report. After a
// failure the decoder is moved to the next frame boundary, so that one bad frame does not end the
// run. The caller creates the sink and has to finish it, as only Write is called here.
SalvageReport Salvage(const std::string& path, const std::string& name, int64_t startBlock, PcmSink* sink) {
    CFileIO io;
    if (io.OpenUtf8(path, true) != 0) throw ToolError(name + ": cannot open");
    int error = 0;
    // The decoder is given the address of io, so io is declared first and destroyed last.
    std::unique_ptr<IAPEDecompress> decoder(CreateIAPEDecompressEx(&io, &error, 1));
    if (!decoder) throw ToolError(name + ": the decoder cannot be created: " + DescribeCodecError(error));
    const int64_t total = decoder->GetInfo(APE_INFO_TOTAL_BLOCKS);
    const int64_t align = decoder->GetInfo(APE_INFO_BLOCK_ALIGN);
    const int64_t perFrame = decoder->GetInfo(APE_INFO_BLOCKS_PER_FRAME);
    const int64_t frames = decoder->GetInfo(APE_INFO_TOTAL_FRAMES);
    const int64_t bits = decoder->GetInfo(APE_INFO_BITS_PER_SAMPLE);
    const bool isFloat = (decoder->GetInfo(APE_INFO_FORMAT_FLAGS) & MAC_FORMAT_FLAG_FLOATING_POINT) != 0;
    // perFrame is a divisor below and align sizes the buffer, so both must be positive. The upper
    // bound on align limits the buffer to 16384 * 256 bytes, 4 MiB.
    if (align <= 0 || align > 256 || perFrame <= 0 || total < 0)
        throw ToolError(name + ": the header describes no usable format");
    // Silence: the middle of unsigned 8-bit samples, zero for the others (also 0.0 in float).
    const uint8_t silence = bits == 8 && !isFloat ? 0x80 : 0;
    const int64_t step = perFrame < 16384 ? perFrame : 16384;
    std::vector<uint8_t> buffer(static_cast<size_t>(step * align));
    SalvageReport report;
    report.frames = frames;
    // Clamped to 0..total; at total the loop does not run and the report holds no blocks.
    int64_t position = startBlock < 0 ? 0 : startBlock < total ? startBlock : total;
    if (position > 0 && decoder->Seek(static_cast<int>(position)) != 0) {
        throw ToolError(name + ": cannot seek to block " + std::to_string(position));
    }
    Progress progress("decoding", static_cast<uint64_t>(total - position));
    while (position < total) {
        // With 73728 blocks per frame, a start at block 150000 falls in frame 2, which ends before
        // block 221184. The first turn then covers 71184 blocks in at least five reads, and later
        // turns begin on frame boundaries.
        const int64_t frame = position / perFrame;
        const int64_t frameEnd = (frame + 1) * perFrame < total ? (frame + 1) * perFrame : total;
        // The frame is decoded whole before any of it is written, so that a damaged frame's
        // good start does not stand beside its silence.
        std::vector<uint8_t> frameBytes;
        int result = 0;
        for (int64_t at = position; at < frameEnd && result == 0;) {
            const int want = static_cast<int>(frameEnd - at < step ? frameEnd - at : step);
            int got = 0;
            result = decoder->GetData(reinterpret_cast<char*>(buffer.data()), want, &got);
            // An empty read must count as a failure, or `at` would stop advancing and the loop
            // would not end.
            if (result == 0 && got <= 0) result = ERROR_INVALID_INPUT_FILE;  // the file ends early
            if (result == 0) {
                frameBytes.insert(frameBytes.end(), buffer.begin(), buffer.begin() + got * align);
                at += got;
            }
        }
        if (result != 0) {
            // assign discards whatever was decoded before the error. The length runs from
            // position, not from the frame's start, so a start inside a frame gets silence only
            // for the blocks asked for.
            frameBytes.assign(static_cast<size_t>((frameEnd - position) * align), silence);
            report.damaged.push_back(
                "frame " + std::to_string(frame) + " of " + std::to_string(frames) + " (blocks " +
                std::to_string(frame * perFrame) + " to " + std::to_string(frameEnd - 1) +
                "): " + (result == ERROR_INVALID_CHECKSUM ? "CRC mismatch" : "cannot be decoded") + ", " +
                DescribeCodecError(result));
            if (frameEnd < total) decoder->Seek(static_cast<int>(frameEnd));
        }
        sink->Write(frameBytes.data(), frameBytes.size());
        // Counted from the start block, which matches the total - position given to Progress.
        report.blocks += frameEnd - position;
        position = frameEnd;
        progress.Update(static_cast<uint64_t>(report.blocks));
    }
    progress.Done();
    return report;
}

}  // namespace apehost
