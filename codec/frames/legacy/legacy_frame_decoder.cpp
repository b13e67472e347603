// One frame of a file older than 3.93 (see legacy_frame_decoder.h).
#include "codec/frames/legacy/legacy_frame_decoder.h"

#include <algorithm>

#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"
#include "codec/base/crc32.h"
#include "codec/frames/legacy/legacy_rice.h"
#include "codec/frames/pcm.h"
#include "codec/entropy/residual_decoder.h"

namespace {
constexpr uint32_t kSpecialSecondZero = 1;  // stereo: B of every block is 0; mono: silence
constexpr uint32_t kSpecialFirstZero = 2;   // stereo: A of every block is 0
constexpr uint32_t kSpecialPseudoStereo = 4;
// Bytes a frame's codes may reach past its stored end (a range coder's last renormalisations,
// the bits of a word shared with the next frame).
constexpr uint64_t kSlackBytes = 16;

inline uint32_t Magnitude(int32_t v) {
    return v < 0 ? 0u - uint32_t(v) : uint32_t(v);
}
}  // namespace

LegacyFrameDecoder::LegacyFrameDecoder(StreamReader* reader, const StreamTraits& traits)
    : reader_(reader),
      rc_(reader),
      bits_(reader),
      predictor_(traits, traits.level),
      traits_(traits),
      level_(traits.level),
      channels_(traits.channels),
      sampleBits_(traits.bits),
      crc_((traits.formatFlags & MAC_FORMAT_FLAG_CRC) != 0) {
    valid_ = legacy::BlockPredictor::Supports(traits, level_) && (channels_ == 1 || channels_ == 2) &&
             (sampleBits_ == 8 || sampleBits_ == 16 || sampleBits_ == 24) &&
             (crc_ || traits.sumChecksumAllowed);
}

bool LegacyFrameDecoder::ReadRice(int32_t* out, int blocks) {
    legacy::SideInfo side;
    if (traits_.HasLegacySideInfo(level_) && !legacy::ReadSideInfo(bits_, traits_.legacy, &side))
        return false;
    if (!legacy::DecodeRiceBlock(bits_, traits_.legacy, out, blocks)) return false;
    return RunPredictor(out, blocks, side);
}

bool LegacyFrameDecoder::RunPredictor(int32_t* x, int blocks, const legacy::SideInfo& side) {
    // The predictors fail only for want of their scratch memory.
    if (predictor_.Run(x, blocks, side)) return true;
    outOfMemory_ = true;
    return false;
}

// 3.90 ... 3.92: a segment of X, then one of Y. The decoders of these versions step back two
// bytes after finishing a segment, so Y's segment starts two bytes before the position the
// closing renormalisation reached.
bool LegacyFrameDecoder::DecodeRangeCoded(int blocks) {
    const legacy::SideInfo none;
    ResidualDecoder residuals;
    const int streams = (channels_ == 2 && !pseudoStereo_) ? 2 : 1;
    for (int c = 0; c < streams; ++c) {
        int32_t* out = c == 0 ? x_.data() : y_.data();
        if (c > 0) {
            rc_.Finish();
            // (Repositioning clears the reader's failure state: look at it first.)
            if (reader_->Failed() || reader_->SeekTo(reader_->Offset() - 2) != 0) return false;
        }
        rc_.Start();
        residuals.Reset();
        for (int i = 0; i < blocks; ++i) {
            // A frame the file does not hold reads far past the data: stop there.
            if ((i & 4095) == 0 && reader_->FarPastData()) return false;
            out[i] = residuals.DecodeK(rc_, traits_.kValuesInTwoParts);
        }
        if (rc_.Corrupt()) return false;
        if (!RunPredictor(out, blocks, none)) return false;
    }
    rc_.Finish();
    return true;
}

bool LegacyFrameDecoder::DecodeChannels(int blocks, uint32_t bytes, int skipBits) {
    uint32_t flags = 0;
    if (traits_.rangeCoded) {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) word = (word << 8) | reader_->Next();
        if (word & 0x80000000u)
            for (int i = 0; i < 4; ++i) flags = (flags << 8) | reader_->Next();
        stored_ = word & 0x7FFFFFFFu;
    } else {
        bits_.Start(skipBits, (uint64_t(bytes) + kSlackBytes) * 8);
        if (crc_) {
            const uint32_t word = bits_.Bits(32);
            if (traits_.legacy.frameTypeWord && (word & 0x80000000u)) flags = bits_.Bits(32);
            stored_ = traits_.legacy.frameTypeWord ? word & 0x7FFFFFFFu : word;
        } else {
            // The sum checksum; a sum of 0 is a silent frame with nothing else stored.
            if (!legacy::RiceCode(bits_, 30, &stored_)) return false;
            silent_ = stored_ == 0;
        }
        if (bits_.Overrun()) return false;
    }
    if (channels_ == 2) {
        if ((flags & (kSpecialSecondZero | kSpecialFirstZero)) == (kSpecialSecondZero | kSpecialFirstZero))
            silent_ = true;
        else
            pseudoStereo_ = (flags & kSpecialPseudoStereo) != 0;
    } else if (flags & kSpecialSecondZero) {
        silent_ = true;
    }
    if (silent_) {
        std::fill(x_.begin(), x_.begin() + blocks, 0);
        std::fill(y_.begin(), y_.begin() + blocks, 0);
        return true;
    }
    if (channels_ == 1 || pseudoStereo_) std::fill(y_.begin(), y_.begin() + blocks, 0);
    if (traits_.rangeCoded) return DecodeRangeCoded(blocks);
    if (!ReadRice(x_.data(), blocks)) return false;
    if (channels_ == 2 && !pseudoStereo_ && !ReadRice(y_.data(), blocks)) return false;
    return true;
}

void LegacyFrameDecoder::Begin(const FrameExtent& frame) {
    blocks_ = frame.blocks > 0 ? frame.blocks : 0;
    position_ = 0;
    silent_ = pseudoStereo_ = damaged_ = outOfMemory_ = false;
    stored_ = check_ = 0;
    if (x_.size() < size_t(blocks_) &&
        (!apealloc::Resize(&x_, size_t(blocks_)) || !apealloc::Resize(&y_, size_t(blocks_)))) {
        damaged_ = outOfMemory_ = true;
        return;
    }
    damaged_ = !DecodeChannels(blocks_, frame.bytes, frame.skipBits) || reader_->Failed();
}

bool LegacyFrameDecoder::Decode(uint8_t* out, int blocks) {
    if (damaged_ || blocks < 0 || blocks > blocks_ - position_) return false;
    uint8_t* const begin = out;
    const int32_t* x = x_.data() + position_;
    const int32_t* y = y_.data() + position_;
    // Before 3.84 the 8-bit samples were stored without the bias.
    const uint32_t bias = traits_.legacy.offset8Bit;
    uint32_t sum = check_;
    for (int i = 0; i < blocks; ++i) {
        int32_t values[2];
        values[0] = x[i];
        int count = 1;
        if (channels_ == 2) {
            MidSideToChannels(x[i], y[i], &values[0], &values[1]);
            count = 2;
        }
        for (int c = 0; c < count; ++c) {
            const uint32_t v = uint32_t(values[c]);
            sum += Magnitude(values[c]);
            if (sampleBits_ == 8)
                PutPcm8(out, values[c], bias);
            else if (sampleBits_ == 16)
                PutPcmLow(out, v, 2);
            else
                PutPcm24(out, values[c]);
        }
    }
    position_ += blocks;
    // The running checksum: the CRC of the output bytes, or the sum of the magnitudes.
    check_ = crc_ ? Crc32Update(check_, begin, size_t(out - begin)) : sum;
    return !reader_->Failed();
}

bool LegacyFrameDecoder::End() {
    if (damaged_ || reader_->Failed()) return false;
    if (!crc_) return check_ == stored_;
    return traits_.legacy.frameTypeWord ? (check_ >> 1) == stored_ : check_ == stored_;
}
