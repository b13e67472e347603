// Compression of one frame: checksum, special code, and the residuals of the prediction
// chain through the range coder, into the frame's stream bytes in memory (an EncodeStream).
//
// A frame is coded from its PCM bytes directly, block by block, so that no per-sample
// arrays beyond the caller's frame buffer are needed. Every frame starts from the reset
// state; nothing carries over between frames.
#pragma once

#include <cstdint>

#include "codec/prediction/channel_split.h"
#include "codec/entropy/encode_stream.h"
#include "codec/prediction/predictor.h"
#include "codec/entropy/range_encoder.h"

class FrameEncoder {
public:
    // `level` one of the five compression levels; channels 1 or 2; bits 8, 16 or 24.
    FrameEncoder(int level, int channels, int bits);
    // False when the level has no prediction chain or memory ran out.
    bool Valid() const { return x_.Valid() && y_.Valid(); }

    // Codes `blocks` whole blocks of interleaved PCM (the file's layout) into `out` (whose
    // Error() tells whether its room ran out).
    void Encode(const uint8_t* pcm, int blocks, EncodeStream& out);

    // Lets Encode hand the two channels' NN stages of stereo frames to the pool whose job
    // runs it (see ChannelSplit), at the levels whose stages are long enough to be worth it.
    // Without the memory for its chunks the encoder keeps coding on its own thread.
    void UseWorkers(WorkerPool* pool);
    // Chunks whose NN stages went to the pool; for tests.
    long SplitChunks() const { return split_.Handed(); }

    // The special code the format gives a frame: 16-bit input only; stereo 1 = every second
    // sample zero, 2 = every first sample zero, 4 = both samples equal; mono 1 = all zero.
    static uint32_t SpecialCode(const uint8_t* pcm, int blocks, int channels, int bits);

private:
    template <int Bytes>
    void EncodeStereo(const uint8_t* pcm, int blocks);
    template <int Bytes>
    void EncodeStereoSplit(const uint8_t* pcm, int blocks);
    template <int Bytes>
    void EncodeSingle(const uint8_t* pcm, int blocks, int stride);

    const int channels_;
    const int bits_;
    const int level_;
    Predictor x_;
    Predictor y_;
    // One batch of each channel's values on their way through the NN stages.
    enum { kBatch = 512 };
    alignas(32) int32_t batchX_[kBatch];
    alignas(32) int32_t batchY_[kBatch];
    // The split path: its chunk sets, one in each part of the pipeline while the other is
    // deconstructed and then coded.
    ChannelSplit split_{ChannelSplit::Stages::kCompress};
    ResidualState xState_;
    ResidualState yState_;
    RangeEncoder coder_;
};
