// The frame decoders of the newer streams (see modern_frame_decoder.h).
#include "codec/frames/modern_frame_decoder.h"

#include <cstring>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"
#include "codec/base/crc32.h"
#include "codec/entropy/modern_residual.h"
#include "codec/frames/pcm.h"
#include "codec/prediction/predictor.h"
#include "codec/entropy/range_decoder.h"
#include "codec/entropy/residual_decoder.h"

namespace {

constexpr uint32_t kSpecialSecondZero = 1;
constexpr uint32_t kSpecialFirstZero = 2;
constexpr uint32_t kSpecialPseudoStereo = 4;
constexpr int kMaxChannels = 32;

// The residual coder of each chain width.
template <class A>
struct ResidualFor {
    using Type = ResidualDecoder;
    static int Decode(Type& r, RangeDecoder& rc) { return r.Decode3990(rc); }
};
template <>
struct ResidualFor<Chain32> {
    using Type = WideResidualDecoder;
    static int64_t Decode(Type& r, RangeDecoder& rc) { return r.Decode(rc); }
};

// A two-channel or mono sample in the classic formatting (3.99 rules); false for a 16-bit
// stereo sample out of range.
inline bool PutClassic(uint8_t*& out, int bits, int32_t v, bool checkRange) {
    switch (bits) {
        case 8:
            PutPcm8(out, v);
            return true;
        case 16:
            if (checkRange && (v < -32768 || v > 32767)) return false;
            PutPcmLow(out, uint32_t(v), 2);
            return true;
        case 24:
            PutPcm24(out, v);
            return true;
        default:
            PutPcmLow(out, uint32_t(v), 4);
            return true;
    }
}

// A sample of a stream of more than two channels: 16-bit must be in range, 24-bit keeps its
// low 24 bits, 32-bit wraps.
inline bool PutChannel(uint8_t*& out, int bits, int32_t v) {
    switch (bits) {
        case 8:
            PutPcm8(out, v);
            return true;
        case 16:
            if (v < -32768 || v > 32767) return false;
            PutPcmLow(out, uint32_t(v), 2);
            return true;
        case 24:
            PutPcmLow(out, uint32_t(v), 3);
            return true;
        default:
            PutPcmLow(out, uint32_t(v), 4);
            return true;
    }
}

template <class A>
class ModernFrameDecoder final : public FrameDecoder {
public:
    using Residuals = ResidualFor<A>;

    ModernFrameDecoder(StreamReader* reader, int version, int level, int channels, int bits)
        : reader_(reader), rc_(reader), channels_(channels), bits_(bits) {
        if (channels < 1 || channels > kMaxChannels) return;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return;
        if (!apealloc::Resize(&residuals_, size_t(channels)) ||
            !apealloc::Resize(&values_, size_t(channels)) || !apealloc::Resize(&chains_, size_t(channels)) ||
            !apealloc::Resize(&batch_, size_t(channels) * kBatch))
            return;
        for (auto& chain : chains_) {
            chain.reset(apealloc::New<PredictionChain<A>>(version, level));
            if (!chain || !chain->Valid()) return;
        }
        pairCount_ = channels > 2 ? ChannelPairs(bits, channels, pairs_) : 0;
        valid_ = true;
    }

    bool Valid() const { return valid_; }

    void Begin(const FrameExtent&) override {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) word = (word << 8) | reader_->Next();
        uint32_t special = 0;
        if (word & 0x80000000u)
            for (int i = 0; i < 4; ++i) special = (special << 8) | reader_->Next();
        storedCrc_ = word & 0x7FFFFFFFu;
        crc_ = 0;
        lastX_ = 0;
        silent_ = pseudoStereo_ = false;
        if (channels_ == 2) {
            silent_ = (special & (kSpecialSecondZero | kSpecialFirstZero)) ==
                      (kSpecialSecondZero | kSpecialFirstZero);
            pseudoStereo_ = !silent_ && (special & kSpecialPseudoStereo) != 0;
        } else if (channels_ == 1) {
            silent_ = (special & kSpecialSecondZero) != 0;
        }
        for (auto& chain : chains_) chain->Reset();
        for (auto& r : residuals_) r.Reset();
        started_ = !silent_;
        if (started_) rc_.Start();
    }

    // In pieces, so that a frame the file does not hold (one that reads far past the data)
    // stops early.
    bool Decode(uint8_t* out, int blocks) override {
        constexpr int kPiece = 4096;
        const size_t align = size_t(channels_) * (bits_ / 8);
        for (int done = 0; done < blocks; done += kPiece) {
            if (reader_->FarPastData()) return false;
            const int n = blocks - done < kPiece ? blocks - done : kPiece;
            if (!DecodePiece(out + size_t(done) * align, n)) return false;
        }
        return true;
    }

    bool DecodePiece(uint8_t* out, int blocks) {
        uint8_t* const begin = out;
        const size_t bytes = size_t(blocks) * channels_ * (bits_ / 8);
        bool ok = true;
        if (silent_) {
            std::memset(out, bits_ == 8 ? 0x80 : 0x00, bytes);
        } else {
            // In batches, as the classic frames: the residuals of a batch through each chain's
            // short NN stages, each chain's long stages over its batch, then stages 2 and 1 over
            // the batch, and the output.
            for (int done = 0; done < blocks && ok; done += kBatch) {
                const int n = blocks - done < kBatch ? blocks - done : kBatch;
                ok = DecodeBatch(out, n);
            }
        }
        // A silent frame never starts the range decoder: what it says is the previous frame's.
        if ((started_ && rc_.Corrupt()) || reader_->Failed()) ok = false;
        if (ok) crc_ = Crc32Update(crc_, begin, bytes);
        return ok;
    }

    bool DecodeBatch(uint8_t*& out, int n) {
        using Value = typename PredictionChain<A>::Value;
        using Set = typename PredictionChain<A>::StageSet;
        bool ok = true;
        const auto batch = [this](int channel) { return batch_.data() + size_t(channel) * kBatch; };
        // A residual through its chain's short NN stages.
        const auto first = [this](int channel) {
            return chains_[size_t(channel)]->ShortStagesDecompress(
                Residuals::Decode(residuals_[size_t(channel)], rc_));
        };
        if (channels_ == 1 || pseudoStereo_) {
            Value* v = batch(0);
            for (int i = 0; i < n; ++i) v[i] = first(0);
            chains_[0]->StagesDecompress(v, n, Set::kLong);
            chains_[0]->ReconstructBlock(v, n);
            for (int i = 0; i < n && ok; ++i) {
                const int32_t x = int32_t(v[i]);
                ok = PutClassic(out, bits_, x, channels_ == 2);
                if (channels_ == 2) ok = ok && PutClassic(out, bits_, x, true);
            }
        } else if (channels_ == 2) {
            // Y first, predicted from the previous X; then X from this Y.
            Value* vx = batch(0);
            Value* vy = batch(1);
            for (int i = 0; i < n; ++i) {
                vy[i] = first(1);
                vx[i] = first(0);
            }
            chains_[1]->StagesDecompress(vy, n, Set::kLong);
            chains_[0]->StagesDecompress(vx, n, Set::kLong);
            PredictionChain<A>::ReconstructPair(*chains_[1], *chains_[0], vy, vx, n, lastX_);
            for (int i = 0; i < n && ok; ++i) {
                int32_t a, b;
                MidSideToChannels(int32_t(vx[i]), int32_t(vy[i]), &a, &b);
                ok = PutClassic(out, bits_, a, true) && PutClassic(out, bits_, b, true);
            }
        } else {
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels_; ++c) batch(c)[i] = first(c);
            for (int c = 0; c < channels_; ++c) {
                chains_[size_t(c)]->StagesDecompress(batch(c), n, Set::kLong);
                chains_[size_t(c)]->ReconstructBlock(batch(c), n);
            }
            int32_t* v = values_.data();
            for (int i = 0; i < n && ok; ++i) {
                for (int c = 0; c < channels_; ++c) v[c] = int32_t(batch(c)[i]);
                for (int p = 0; p < pairCount_; ++p) {
                    MidSideToChannels(v[pairs_[p][0]], v[pairs_[p][1]], &v[pairs_[p][0]], &v[pairs_[p][1]]);
                }
                for (int c = 0; c < channels_ && ok; ++c) ok = PutChannel(out, bits_, v[c]);
            }
        }
        return ok;
    }

    bool End() override {
        // A silent frame's empty segment is passed over, so that the stream stands at the next
        // frame (every stream of this decoder has it).
        if (!started_) rc_.Start();
        rc_.Finish();
        return (crc_ >> 1) == storedCrc_ && !reader_->Failed();
    }

private:
    StreamReader* reader_;
    RangeDecoder rc_;
    const int channels_, bits_;
    bool valid_ = false;
    std::vector<std::unique_ptr<PredictionChain<A>>> chains_;
    std::vector<typename Residuals::Type> residuals_;
    std::vector<int32_t> values_;
    // One batch of every channel's values (channel c at c * kBatch) between the NN stages and
    // stage 2.
    enum { kBatch = 512 };
    std::vector<typename PredictionChain<A>::Value> batch_;
    int pairs_[3][2] = {};
    int pairCount_ = 0;
    uint32_t storedCrc_ = 0, crc_ = 0;
    int32_t lastX_ = 0;
    bool silent_ = false, pseudoStereo_ = false, started_ = false;
};

template <class A>
std::unique_ptr<FrameDecoder> Make(StreamReader* reader, int version, int level, int channels, int bits) {
    std::unique_ptr<ModernFrameDecoder<A>> decoder(
        apealloc::New<ModernFrameDecoder<A>>(reader, version, level, channels, bits));
    // A shape that decodes and a decoder that is not valid: memory ran out on the way.
    if (!decoder || !decoder->Valid()) return nullptr;
    return decoder;
}

}  // namespace

int ChannelPairs(int bits, int channels, int pairs[3][2]) {
    auto set = [pairs](int i, int a, int b) { pairs[i][0] = a, pairs[i][1] = b; };
    if (bits != 16 && bits != 24) return 0;
    switch (channels) {
        case 4:
            set(0, 0, 1), set(1, 2, 3);
            return 2;
        case 6:
            set(0, 0, 1), set(1, 4, 5);
            return 2;
        case 7:
            // Encoders skip channel 6 here (their remaining-channel step starts at 7): such files
            // fail their checksum; decoding it as a plain channel is the best reading there is.
            set(0, 0, 1), set(1, 4, 5);
            return 2;
        default:
            if (channels < 8) return 0;
            set(0, 0, 1), set(1, 4, 5), set(2, 6, 7);
            return 3;
    }
}

std::unique_ptr<FrameDecoder> CreateModernFrameDecoder(StreamReader* reader, const StreamTraits& traits,
                                                       bool wide, int* error) {
    const int level = traits.level, channels = traits.channels, bits = traits.bits;
    *error = 0;
    // The newer streams exist only in the files that can hold them.
    const bool shape = traits.newerStreams && level >= 1000 && level <= 5000 && level % 1000 == 0 &&
                       channels >= 1 && channels <= kMaxChannels &&
                       (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!shape) {
        *error = ERROR_INVALID_INPUT_FILE;
        return nullptr;
    }
    std::unique_ptr<FrameDecoder> decoder;
    if (bits == 32)
        decoder = Make<Chain32>(reader, traits.version, level, channels, bits);
    else if (wide && bits == 24)
        decoder = Make<Chain24Wide>(reader, traits.version, level, channels, bits);
    else
        decoder = Make<Chain3990>(reader, traits.version, level, channels, bits);
    if (!decoder) {
        *error = ERROR_INSUFFICIENT_MEMORY;
        return nullptr;
    }
    return decoder;
}
