// One frame of compressed audio (see frame_encoder.h).
#include "codec/frames/frame_encoder.h"

#include "codec/base/crc32.h"
#include "codec/nn/nn_stages.h"
#include "codec/frames/pcm.h"

namespace {
// The format version every frame of this encoder is written for.
constexpr int kVersion = 3990;

}  // namespace

FrameEncoder::FrameEncoder(int level, int channels, int bits)
    : channels_(channels),
      bits_(bits),
      level_(level),
      x_(kVersion, level),
      y_(kVersion, level),
      coder_(nullptr) {}

void FrameEncoder::UseWorkers(WorkerPool* pool) {
    // Splitting pays only where the NN stages are most of the work: a long stage.
    if (channels_ == 2 && NNLevelHasLongStage(level_)) split_.Use(pool);
}

uint32_t FrameEncoder::SpecialCode(const uint8_t* pcm, int blocks, int channels, int bits) {
    if (bits != 16) return 0;
    if (channels == 1) {
        for (int i = 0; i < blocks; ++i)
            if (LoadPcm<2>(pcm + 2 * i) != 0) return 0;
        return 1;
    }
    bool secondZero = true, firstZero = true, equal = true;
    for (int i = 0; i < blocks && (secondZero || firstZero || equal); ++i) {
        const int32_t a = LoadPcm<2>(pcm + 4 * i), b = LoadPcm<2>(pcm + 4 * i + 2);
        secondZero = secondZero && b == 0;
        firstZero = firstZero && a == 0;
        equal = equal && a == b;
    }
    return (secondZero ? 1u : 0u) | (firstZero ? 2u : 0u) | (equal ? 4u : 0u);
}

void FrameEncoder::Encode(const uint8_t* pcm, int blocks, EncodeStream& out) {
    const int bytesPerSample = bits_ / 8;
    const size_t frameBytes = size_t(blocks) * size_t(bytesPerSample * channels_);
    const uint32_t crc = Crc32(pcm, frameBytes) >> 1;
    const uint32_t special = SpecialCode(pcm, blocks, channels_, bits_);
    out.PutWord(special != 0 ? (crc | 0x80000000u) : crc);
    if (special != 0) out.PutWord(special);

    x_.Reset();
    y_.Reset();
    xState_.Reset();
    yState_.Reset();
    coder_ = RangeEncoder(&out);
    coder_.Start();

    const int stride = bytesPerSample * channels_;
    if (channels_ == 1) {
        if ((special & 1) == 0) {
            if (bytesPerSample == 1) EncodeSingle<1>(pcm, blocks, stride);
            if (bytesPerSample == 2) EncodeSingle<2>(pcm, blocks, stride);
            if (bytesPerSample == 3) EncodeSingle<3>(pcm, blocks, stride);
        }
    } else if ((special & 3) == 3) {
        // Silence in both channels: nothing to code.
    } else if (special & 4) {
        // Both samples equal: X = A and Y = 0, so only X is coded (16-bit only).
        EncodeSingle<2>(pcm, blocks, stride);
    } else if (split_.Pool() != nullptr) {
        if (bytesPerSample == 1) EncodeStereoSplit<1>(pcm, blocks);
        if (bytesPerSample == 2) EncodeStereoSplit<2>(pcm, blocks);
        if (bytesPerSample == 3) EncodeStereoSplit<3>(pcm, blocks);
    } else {
        if (bytesPerSample == 1) EncodeStereo<1>(pcm, blocks);
        if (bytesPerSample == 2) EncodeStereo<2>(pcm, blocks);
        if (bytesPerSample == 3) EncodeStereo<3>(pcm, blocks);
    }
    coder_.Flush();
}

// Y = B - A and X = A + trunc(Y / 2) per block; Y is predicted with the previous X as side
// input and coded first, then X with the current Y. In batches (see Predictor): stages 1 and
// 2 over the batch, the NN stages over the batch with the two channels in turn, then the
// coding.
template <int Bytes>
void FrameEncoder::EncodeStereo(const uint8_t* pcm, int blocks) {
    int32_t lastX = 0;
    for (int done = 0; done < blocks; done += kBatch) {
        const int n = blocks - done < kBatch ? blocks - done : kBatch;
        for (int i = 0; i < n; ++i, pcm += 2 * Bytes) {
            const int32_t a = LoadPcm<Bytes>(pcm), b = LoadPcm<Bytes>(pcm + Bytes);
            batchY_[i] = b - a;
            batchX_[i] = a + batchY_[i] / 2;
        }
        Predictor::DeconstructPair(y_, x_, batchY_, batchX_, n, lastX);
        Predictor::StagesCompressPair(y_, x_, batchY_, batchX_, n, Predictor::StageSet::kAll);
        for (int i = 0; i < n; ++i) {
            EncodeResidual(coder_, yState_, batchY_[i]);
            EncodeResidual(coder_, xState_, batchX_[i]);
        }
    }
}

// EncodeStereo with the two channels' NN stages on the pool, chunk after chunk in a pipeline
// (see ChannelSplit): while the stages of chunks k and k - 1 run, this thread deconstructs
// chunk k + 1 (stages 1 and 2, which join the channels) and then codes chunk k - 2. The values
// are the same as EncodeStereo's: each stage sees its channel's values in order.
template <int Bytes>
void FrameEncoder::EncodeStereoSplit(const uint8_t* pcm, int blocks) {
    int32_t lastX = 0;
    // Chunk k in set k mod Sets(): the sets of the two chunks before it are in the pipeline.
    for (int k = 0, done = 0;; ++k) {
        const int room = split_.ChunkRoom();
        const int n = blocks - done < room ? blocks - done : room;
        if (n == 0 && split_.Empty()) break;
        const int set = k % split_.Sets();
        int32_t* const vy = split_.ChunkY(set);
        int32_t* const vx = split_.ChunkX(set);
        for (int i = 0; i < n; ++i, pcm += 2 * Bytes) {
            const int32_t a = LoadPcm<Bytes>(pcm), b = LoadPcm<Bytes>(pcm + Bytes);
            vy[i] = b - a;
            vx[i] = a + vy[i] / 2;
        }
        Predictor::DeconstructPair(y_, x_, vy, vx, n, lastX);
        done += n;
        const ChannelSplit::Chunk through = split_.Push(y_, x_, {vy, vx, n, false});
        for (int i = 0; i < through.count; ++i) {
            EncodeResidual(coder_, yState_, through.vy[i]);
            EncodeResidual(coder_, xState_, through.vx[i]);
        }
    }
    split_.Drain();
}

// One coded value per block: the first sample of each block, with no side input.
template <int Bytes>
void FrameEncoder::EncodeSingle(const uint8_t* pcm, int blocks, int stride) {
    for (int done = 0; done < blocks; done += kBatch) {
        const int n = blocks - done < kBatch ? blocks - done : kBatch;
        for (int i = 0; i < n; ++i, pcm += stride) batchX_[i] = LoadPcm<Bytes>(pcm);
        x_.DeconstructBlock(batchX_, n);
        x_.StagesCompress(batchX_, n, Predictor::StageSet::kAll);
        for (int i = 0; i < n; ++i) EncodeResidual(coder_, xState_, batchX_[i]);
    }
}
