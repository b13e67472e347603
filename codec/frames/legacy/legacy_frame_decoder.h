// Decoding of one frame of a file older than 3.93. Such a frame is decoded whole when it
// begins (its predictors work on complete channel blocks): the frame header (a CRC word with
// an optional frame-type word, or a Rice-coded sum checksum), the residual blocks of X and Y
// (Rice codes before 3.90, one range-coded segment per channel from 3.90 on), the block
// predictors, and then, call by call, the PCM samples and the checksum over them.
//
// Memory: one frame's values of X and Y, plus the extra high filter's 16-bit history.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/frames/frame_decoder.h"
#include "codec/frames/legacy/legacy_bit_reader.h"
#include "codec/frames/legacy/legacy_predictor.h"
#include "codec/entropy/range_decoder.h"
#include "codec/entropy/stream_reader.h"
#include "codec/format/stream_traits.h"

class LegacyFrameDecoder final : public FrameDecoder {
public:
    // The traits' format flags say whether the frames have a CRC or a sum checksum.
    LegacyFrameDecoder(StreamReader* reader, const StreamTraits& traits);
    // False for a version, level or layout this decoder does not handle, or frames that no
    // decoder could read (3.90 ... 3.92 without CRC).
    bool Valid() const { return valid_; }

    // Decodes the whole frame at the reader's position (its blocks, its stored bytes and, for
    // bit-aligned frames, the bit it starts at are all needed). The frame's values and the
    // predictors' scratch memory are allocated here, so this is where memory can run out.
    void Begin(const FrameExtent& frame) override;
    // The next `blocks` blocks of the frame as PCM; false when the frame is damaged or could
    // not be decoded for want of memory.
    bool Decode(uint8_t* out, int blocks) override;
    // The checksum over everything Decode produced; false on a mismatch.
    bool End() override;
    bool OutOfMemory() const override { return outOfMemory_; }

private:
    bool DecodeChannels(int blocks, uint32_t bytes, int skipBits);
    bool DecodeRangeCoded(int blocks);
    bool ReadRice(int32_t* out, int blocks);
    bool RunPredictor(int32_t* x, int blocks, const legacy::SideInfo& side);

    StreamReader* reader_;
    RangeDecoder rc_;
    LegacyBitReader bits_;
    legacy::BlockPredictor predictor_;
    const VersionTraits traits_;
    const int level_, channels_, sampleBits_;
    const bool crc_;
    bool valid_ = false;

    std::vector<int32_t> x_, y_;
    int blocks_ = 0, position_ = 0;
    bool silent_ = false, pseudoStereo_ = false, damaged_ = false, outOfMemory_ = false;
    uint32_t stored_ = 0, check_ = 0;
};
