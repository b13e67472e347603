// Decoding of one frame of a 3.93 ... 3.99 file: the frame word (checksum and, when its top
// bit is set, the special-code word), the range-coded residuals of the channel streams, the
// prediction chains, the reconstruction of the PCM samples and the checksum over them.
//
// A frame may be decoded in several calls of Decode (the output of each call follows the
// previous one); End checks the checksum over everything Decode produced.
#pragma once

#include <cstdint>

#include "codec/prediction/channel_split.h"
#include "codec/frames/frame_decoder.h"
#include "codec/prediction/predictor.h"
#include "codec/entropy/range_decoder.h"
#include "codec/entropy/residual_decoder.h"
#include "codec/entropy/stream_reader.h"
#include "codec/format/stream_traits.h"

class ClassicFrameDecoder final : public FrameDecoder {
public:
    explicit ClassicFrameDecoder(StreamReader* reader, const StreamTraits& traits);
    // False for a shape this decoder does not read, or when memory ran out (OutOfMemory).
    bool Valid() const { return valid_; }
    bool OutOfMemory() const override { return predictX_.OutOfMemory() || predictY_.OutOfMemory(); }

    // The frame's extent is not needed: its end is where its codes end.
    void Begin(const FrameExtent& frame) override;
    bool Decode(uint8_t* out, int blocks) override;
    // Also the range decoder's closing renormalisation.
    bool End() override;
    // Stereo frames of the levels with long NN stages hand each channel's long stages to the
    // pool (see ChannelSplit and DecodeSplit); without the memory for the chunks, or with a
    // null pool, everything stays on the decoding thread.
    void UseWorkers(WorkerPool* pool, bool spare) override;
    // Chunks whose NN stages went to the pool; for tests.
    long SplitChunks() const { return split_.Handed(); }

private:
    int Residual(ResidualDecoder& state) {
        return residual3990_ ? state.Decode3990(rc_) : state.DecodeK(rc_, kTwoParts_);
    }
    bool Emit(uint8_t*& out, int32_t x, int32_t y);
    bool EmitBlock(uint8_t*& out, const int32_t* x, const int32_t* y, int count);
    template <class ResidualFn>
    bool DecodeSplit(uint8_t*& out, int blocks, ResidualFn residual);
    // Stages 2 and 1 and the output of a chunk that came out of the split's pipeline: on the
    // pool (when a worker is idle, or always with workers to spare), while this thread decodes
    // the next chunk's residuals. One at a time, in order: each goes on from the state and
    // output position the last left.
    struct Rebuild final : PoolJob {
        void Run() override;
        ClassicFrameDecoder* decoder = nullptr;
        int32_t* vy = nullptr;
        int32_t* vx = nullptr;
        int count = 0;
        uint8_t* out = nullptr;
        int32_t lastX = 0;
        bool ok = true;
        bool inFlight = false;
    };
    // Waits for the chunk on the pool (running it here if no worker took it yet).
    void CollectRebuild();

    StreamReader* reader_;
    RangeDecoder rc_;
    const int channels_, bits_;
    const bool residual3990_, kTwoParts_, crossChannel_, silentSegment_;
    bool valid_ = false;
    Predictor predictX_, predictY_;
    ResidualDecoder residualX_, residualY_;
    uint32_t storedCrc_ = 0, special_ = 0, crc_ = 0;
    int32_t lastX_ = 0;
    // One batch of each channel's values on their way through the NN stages (see Decode).
    enum { kBatch = 512 };
    alignas(32) int32_t batchX_[kBatch];
    alignas(32) int32_t batchY_[kBatch];
    bool silent_ = false, pseudoStereo_ = false, started_ = false;
    const int level_;
    // The split path: its chunk sets, one in each part of the pipeline while the other's
    // residuals are decoded and then its PCM reconstructed.
    ChannelSplit split_{ChannelSplit::Stages::kDecompress};
    Rebuild rebuild_;
};
