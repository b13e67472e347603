// Frames of 32-bit and of more than two channels (see modern_frame_encoder.h).
#include "codec/frames/modern_frame_encoder.h"

#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"
#include "codec/base/crc32.h"
#include "codec/format/modern_format.h"
#include "codec/frames/modern_frame_decoder.h"

namespace {
// The format version every frame of this encoder is written for.
constexpr int kVersion = 3990;
using WideChain = PredictionChain<Chain32>;

// A sample of `bytes` bytes as a signed integer: 8-bit is stored unsigned with offset 128,
// wider ones signed little-endian.
inline int32_t ReadSample(const uint8_t* p, int bytes) {
    switch (bytes) {
        case 1:
            return int32_t(p[0]) - 128;
        case 2:
            return int16_t(uint16_t(p[0] | (p[1] << 8)));
        case 3:
            return int32_t(uint32_t(p[0] << 8) | uint32_t(p[1] << 16) | (uint32_t(p[2]) << 24)) >> 8;
        default:
            return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                           uint32_t(p[3]) << 24);
    }
}

// Each channel's `count` values (channel c's at values + c * stride) through its own chain, with
// no side input: stages 1 and 2, then the NN stages of two chains at a time in turn (independent
// chains: see StagesCompressPair).
template <class Chain>
void ThroughChains(std::vector<std::unique_ptr<Chain>>& chains, typename Chain::Value* values, int stride,
                   int count) {
    const size_t channels = chains.size();
    for (size_t c = 0; c < channels; ++c) chains[c]->DeconstructBlock(values + c * size_t(stride), count);
    for (size_t c = 0; c < channels; c += 2) {
        typename Chain::Value* v = values + c * size_t(stride);
        if (c + 1 < channels)
            Chain::StagesCompressPair(*chains[c], *chains[c + 1], v, v + stride, count,
                                      Chain::StageSet::kAll);
        else
            chains[c]->StagesCompress(v, count, Chain::StageSet::kAll);
    }
}

// The mid/side form of a pair: Y = second - first, X = first + trunc(Y / 2), modulo 2^32.
inline void ToMidSide(int32_t first, int32_t second, int32_t* x, int32_t* y) {
    *y = int32_t(uint32_t(second) - uint32_t(first));
    *x = int32_t(uint32_t(first) + uint32_t(*y / 2));
}
}  // namespace

ModernFrameEncoder::ModernFrameEncoder(int level, int channels, int bits, bool floating)
    : channels_(channels), bits_(bits), floating_(floating), coder_(nullptr) {
    if (channels < 1 || channels > 32) return;
    if (!apealloc::Resize(&states_, size_t(channels)) || !apealloc::Resize(&block_, size_t(channels))) return;
    if (bits == 32) {
        if (!apealloc::Resize(&chains_, size_t(channels)) ||
            !apealloc::Resize(&wideBatch_, size_t(channels) * kBatch))
            return;
        for (auto& chain : chains_) {
            chain.reset(apealloc::New<PredictionChain<Chain32>>(kVersion, level));
            if (!chain || !chain->Valid()) return;
        }
    } else {
        if (!apealloc::Resize(&predictors_, size_t(channels)) ||
            !apealloc::Resize(&batch_, size_t(channels) * kBatch))
            return;
        for (auto& predictor : predictors_) {
            predictor.reset(apealloc::New<Predictor>(kVersion, level));
            if (!predictor || !predictor->Valid()) return;
        }
        pairCount_ = ChannelPairs(bits, channels, pairs_);
    }
    valid_ = true;
}

int32_t ModernFrameEncoder::Word(const uint8_t* p) const {
    const int32_t v = ReadSample(p, bits_ / 8);
    return floating_ ? int32_t(FloatTransform(uint32_t(v))) : v;
}

// The checksum is over the words the codec codes: for float, after the transform.
uint32_t ModernFrameEncoder::FrameChecksum(const uint8_t* pcm, size_t bytes) const {
    if (!floating_) return Crc32(pcm, bytes);
    uint32_t crc = 0;
    uint8_t chunk[4096];
    for (size_t done = 0; done < bytes;) {
        const size_t n = bytes - done < sizeof(chunk) ? bytes - done : sizeof(chunk);
        for (size_t i = 0; i < n; i += 4) {
            const uint32_t w = uint32_t(Word(pcm + done + i));
            chunk[i] = uint8_t(w), chunk[i + 1] = uint8_t(w >> 8);
            chunk[i + 2] = uint8_t(w >> 16), chunk[i + 3] = uint8_t(w >> 24);
        }
        crc = Crc32Update(crc, chunk, n);
        done += n;
    }
    return crc;
}

int ModernFrameEncoder::Encode(const uint8_t* pcm, int blocks, EncodeStream& out) {
    const size_t bytes = size_t(blocks) * size_t(channels_) * size_t(bits_ / 8);
    out.PutWord(FrameChecksum(pcm, bytes) >> 1);

    for (auto& p : predictors_) p->Reset();
    for (auto& c : chains_) c->Reset();
    for (auto& s : states_) s.Reset();
    coder_ = RangeEncoder(&out);
    coder_.Start();
    if (bits_ == 32) {
        if (!EncodeWide(pcm, blocks)) return ERROR_UNDEFINED;
    } else {
        EncodeClassicWidth(pcm, blocks);
    }
    coder_.Flush();
    return 0;
}

// Pairs to mid/side, then each channel's batch through its chain (the NN stages two chains at
// a time in turn), then the residuals block by block in channel order.
void ModernFrameEncoder::EncodeClassicWidth(const uint8_t* pcm, int blocks) {
    const int bytes = bits_ / 8;
    int32_t* v = block_.data();
    for (int done = 0; done < blocks; done += kBatch) {
        const int n = blocks - done < kBatch ? blocks - done : kBatch;
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < channels_; ++c, pcm += bytes) v[c] = ReadSample(pcm, bytes);
            for (int p = 0; p < pairCount_; ++p) {
                const int a = pairs_[p][0], b = pairs_[p][1];
                ToMidSide(v[a], v[b], &v[a], &v[b]);
            }
            for (int c = 0; c < channels_; ++c) batch_[size_t(c) * kBatch + i] = v[c];
        }
        ThroughChains(predictors_, batch_.data(), kBatch, n);
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < channels_; ++c) {
                EncodeResidual(coder_, states_[size_t(c)], batch_[size_t(c) * kBatch + i]);
            }
        }
    }
}

// Two channels: Y with the previous X as side input, coded first, then X with this Y. Any other
// count: every channel alone. In batches, as the classic frames: stages 1 and 2 over the batch,
// the NN stages over the batch two chains at a time in turn, then the coding.
bool ModernFrameEncoder::EncodeWide(const uint8_t* pcm, int blocks) {
    const auto code = [&](int channel, int64_t residual) {
        return EncodeResidual64(coder_, states_[size_t(channel)], residual);
    };
    int32_t lastX = 0;
    for (int done = 0; done < blocks; done += kBatch) {
        const int n = blocks - done < kBatch ? blocks - done : kBatch;
        if (channels_ == 2) {
            int64_t* rx = wideBatch_.data();
            int64_t* ry = rx + kBatch;
            for (int i = 0; i < n; ++i, pcm += 8) {
                int32_t x, y;
                ToMidSide(Word(pcm), Word(pcm + 4), &x, &y);
                ry[i] = y, rx[i] = x;
            }
            WideChain::DeconstructPair(*chains_[1], *chains_[0], ry, rx, n, lastX);
            WideChain::StagesCompressPair(*chains_[1], *chains_[0], ry, rx, n, WideChain::StageSet::kAll);
            for (int i = 0; i < n; ++i)
                if (!code(1, ry[i]) || !code(0, rx[i])) return false;
            continue;
        }
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels_; ++c, pcm += 4)
                wideBatch_[size_t(c) * kBatch + size_t(i)] = Word(pcm);
        ThroughChains(chains_, wideBatch_.data(), kBatch, n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels_; ++c)
                if (!code(c, wideBatch_[size_t(c) * kBatch + size_t(i)])) return false;
    }
    return true;
}
