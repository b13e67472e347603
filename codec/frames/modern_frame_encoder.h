// The frame encoder of the streams current files add beyond the classic FrameEncoder's:
//
// * 3 ... 32 channels of 8, 16 or 24 bits: the channels paired as ChannelPairs gives (mid/side
//   of each pair), then every channel coded like a mono stream through a classic Predictor,
//   the residuals interleaved block by block;
// * 32-bit integer and IEEE float samples, 1 ... 32 channels: float words through the float
//   bit transform first; two channels as a mid/side pair with cross-channel prediction, any
//   other count plain; every channel through a PredictionChain<Chain32>, with 64-bit residuals.
//
// Frames carry the checksum word (over the PCM in the codec's integer layout, after the float
// transform) and never a special code. Every frame starts from the reset state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/frames/frame_coder.h"
#include "codec/prediction/predictor.h"
#include "codec/entropy/range_encoder.h"

class ModernFrameEncoder final : public FrameCoder {
public:
    // `level` one of the five levels, a shape CheckEncodableShape accepts that the classic
    // encoder does not cover.
    ModernFrameEncoder(int level, int channels, int bits, bool floating);
    bool Valid() const override { return valid_; }
    int Encode(const uint8_t* pcm, int blocks, EncodeStream& out) override;

private:
    uint32_t FrameChecksum(const uint8_t* pcm, size_t bytes) const;
    void EncodeClassicWidth(const uint8_t* pcm, int blocks);
    bool EncodeWide(const uint8_t* pcm, int blocks);
    int32_t Word(const uint8_t* p) const;

    const int channels_, bits_;
    const bool floating_;
    bool valid_ = false;
    int pairs_[3][2] = {};
    int pairCount_ = 0;
    std::vector<std::unique_ptr<Predictor>> predictors_;             // 8, 16 and 24 bits
    std::vector<std::unique_ptr<PredictionChain<Chain32>>> chains_;  // 32 bits
    std::vector<ResidualState> states_;
    // One batch of every channel's values (channel c at c * kBatch) on their way to residuals.
    enum { kBatch = 512 };
    std::vector<int32_t> batch_;
    std::vector<int64_t> wideBatch_;  // the same for 32-bit streams' residuals
    std::vector<int32_t> block_;      // one block's values
    RangeEncoder coder_;
};
