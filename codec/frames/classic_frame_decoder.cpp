// One frame of a 3.93 ... 3.99 file (see classic_frame_decoder.h).
#include "codec/frames/classic_frame_decoder.h"

#include <cstring>

#include "codec/base/crc32.h"
#include "codec/nn/nn_stages.h"
#include "codec/frames/pcm.h"

namespace {
constexpr uint32_t kSpecialSecondZero = 1;  // stereo: B of every block is 0; mono: silence
constexpr uint32_t kSpecialFirstZero = 2;   // stereo: A of every block is 0
constexpr uint32_t kSpecialPseudoStereo = 4;

}  // namespace

ClassicFrameDecoder::ClassicFrameDecoder(StreamReader* reader, const StreamTraits& traits)
    : reader_(reader),
      rc_(reader),
      channels_(traits.channels),
      bits_(traits.bits),
      residual3990_(traits.residuals == ResidualScheme::kRange3990),
      kTwoParts_(traits.kValuesInTwoParts),
      crossChannel_(traits.crossChannelStage2),
      silentSegment_(traits.silentFrameSegment),
      predictX_(traits.version, traits.level),
      predictY_(traits.version, traits.level),
      level_(traits.level) {
    valid_ = predictX_.Valid() && predictY_.Valid() && (channels_ == 1 || channels_ == 2) &&
             (bits_ == 8 || bits_ == 16 || bits_ == 24);
}

void ClassicFrameDecoder::UseWorkers(WorkerPool* pool, bool spare) {
    if (channels_ == 2 && crossChannel_ && NNLevelHasLongStage(level_)) split_.Use(pool, spare);
}

void ClassicFrameDecoder::Rebuild::Run() {
    Predictor::ReconstructPair(decoder->predictY_, decoder->predictX_, vy, vx, count, lastX);
    ok = decoder->EmitBlock(out, vx, vy, count);
}

void ClassicFrameDecoder::CollectRebuild() {
    if (!rebuild_.inFlight) return;
    split_.Pool()->RunOrWait(&rebuild_);
    rebuild_.inFlight = false;
}

// The stereo loop of Decode with the two channels' long NN stages on the pool, chunk after
// chunk in a pipeline (see ChannelSplit): while the stages of chunks k and k - 1 run, this
// thread decodes the residuals of chunk k + 1, and chunk k - 2 is reconstructed (stages 2 and
// 1, which join the channels, and the output; see Rebuild). With a worker idle, a chunk's
// residuals go through the short stages in the pipeline too; otherwise here, value by value
// as in Decode's own loop. Which of the two is settled for the whole call: a short stage's
// values must go through it in order, on one thread at a time. Each stage sees its channel's
// values in order either way, so the PCM is the same as Decode's own loop gives.
template <class ResidualFn>
bool ClassicFrameDecoder::DecodeSplit(uint8_t*& out, int blocks, ResidualFn residual) {
    bool ok = true;
    rebuild_.decoder = this;
    rebuild_.out = out;
    rebuild_.lastX = lastX_;
    rebuild_.ok = true;
    const bool shortToo = split_.Spare() || split_.WorkerIdle();
    // Chunk k in set k mod Sets(): the sets of the three chunks before it are in the pipeline
    // or being reconstructed.
    for (int k = 0, done = 0; ok; ++k) {
        const int room = split_.ChunkRoom();
        const int n = blocks - done < room ? blocks - done : room;
        if (n == 0 && split_.Empty()) break;
        if (n > 0 && reader_->FarPastData()) {
            ok = false;  // a frame the file does not hold
            break;
        }
        const int set = k % split_.Sets();
        int32_t* const vy = split_.ChunkY(set);
        int32_t* const vx = split_.ChunkX(set);
        if (shortToo) {
            for (int i = 0; i < n; ++i) {
                vy[i] = residual(residualY_);
                vx[i] = residual(residualX_);
            }
        } else {
            for (int i = 0; i < n; ++i) {
                vy[i] = predictY_.ShortStagesDecompress(residual(residualY_));
                vx[i] = predictX_.ShortStagesDecompress(residual(residualX_));
            }
        }
        done += n;
        const ChannelSplit::Chunk through = split_.Push(predictY_, predictX_, {vy, vx, n, shortToo});
        if (through.count > 0) {
            CollectRebuild();
            if (!rebuild_.ok) {
                ok = false;
                break;
            }
            rebuild_.vy = through.vy, rebuild_.vx = through.vx, rebuild_.count = through.count;
            if (split_.Spare() || split_.WorkerIdle()) {
                split_.Pool()->Submit(&rebuild_);
                rebuild_.inFlight = true;
            } else {
                rebuild_.Run();
            }
        }
    }
    split_.Drain();
    CollectRebuild();
    ok = ok && rebuild_.ok;
    out = rebuild_.out;
    lastX_ = rebuild_.lastX;
    return ok;
}

void ClassicFrameDecoder::Begin(const FrameExtent&) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word = (word << 8) | reader_->Next();
    special_ = 0;
    if (word & 0x80000000u)
        for (int i = 0; i < 4; ++i) special_ = (special_ << 8) | reader_->Next();
    storedCrc_ = word & 0x7FFFFFFFu;
    crc_ = 0;
    lastX_ = 0;
    if (channels_ == 2) {
        silent_ =
            (special_ & (kSpecialSecondZero | kSpecialFirstZero)) == (kSpecialSecondZero | kSpecialFirstZero);
        pseudoStereo_ = !silent_ && (special_ & kSpecialPseudoStereo) != 0;
    } else {
        silent_ = (special_ & kSpecialSecondZero) != 0;
        pseudoStereo_ = false;
    }
    predictX_.Reset();
    predictY_.Reset();
    residualX_.Reset();
    residualY_.Reset();
    started_ = !silent_;
    if (started_) rc_.Start();
}

// Appends one block; false for a 16-bit stereo sample out of range.
inline bool ClassicFrameDecoder::Emit(uint8_t*& out, int32_t x, int32_t y) {
    if (channels_ == 1) {
        if (bits_ == 16)
            PutPcmLow(out, uint32_t(x), 2);
        else if (bits_ == 8)
            PutPcm8(out, x);
        else
            PutPcm24(out, x);
        return true;
    }
    int32_t a, b;
    MidSideToChannels(x, y, &a, &b);
    if (bits_ == 16) {
        if (a < -32768 || a > 32767 || b < -32768 || b > 32767) return false;
        PutPcmLow(out, uint32_t(a), 2);
        PutPcmLow(out, uint32_t(b), 2);
    } else if (bits_ == 8) {
        PutPcm8(out, a);
        PutPcm8(out, b);
    } else {
        PutPcm24(out, a);
        PutPcm24(out, b);
    }
    return true;
}

// Appends `count` blocks of channel values (y null for one channel or pseudo-stereo, whose
// second channel is 0); false at the first 16-bit stereo sample out of range, with the blocks
// before it appended.
bool ClassicFrameDecoder::EmitBlock(uint8_t*& out, const int32_t* x, const int32_t* y, int count) {
    if (channels_ == 2 && bits_ == 16) {
        // The common shape in a loop of its own, with no test of the shape per value.
        const int32_t zero[1] = {0};
        const int32_t* const ys = y ? y : zero;
        const int step = y ? 1 : 0;
        int i = 0;
        for (; i < count; ++i) {
            int32_t a, b;
            MidSideToChannels(x[i], ys[i * step], &a, &b);
            if (a < -32768 || a > 32767 || b < -32768 || b > 32767) break;
            PutPcmLow(out, uint32_t(a), 2);
            PutPcmLow(out, uint32_t(b), 2);
        }
        return i == count;
    }
    for (int i = 0; i < count; ++i)
        if (!Emit(out, x[i], y ? y[i] : 0)) return false;
    return true;
}

bool ClassicFrameDecoder::Decode(uint8_t* out, int blocks) {
    uint8_t* const begin = out;
    const int align = channels_ * (bits_ / 8);
    bool ok = true;
    // The range decoder works on a local copy through the loops: no store through another
    // pointer can touch it, so its state stays in registers from one value to the next.
    RangeDecoder rc = rc_;
    // The loops, compiled once per residual scheme so that the choice is not made per value.
    // They go in batches: the residuals of a batch first (in the stream's order, each through
    // its channel's short NN stages at once), then each channel's long NN stages over its
    // whole batch, then stages 2 and 1 over the batch (they join the channels) and the
    // output. See Predictor for why.
    auto run = [&](auto residual) __attribute__((always_inline)) {
        int32_t* const vx = batchX_;
        int32_t* const vy = batchY_;
        for (int done = 0; done < blocks && ok; done += kBatch) {
            const int n = blocks - done < kBatch ? blocks - done : kBatch;
            if (reader_->FarPastData()) {
                ok = false;  // a frame the file does not hold
                break;
            }
            if (channels_ == 1 || pseudoStereo_) {
                for (int i = 0; i < n; ++i) vx[i] = predictX_.ShortStagesDecompress(residual(residualX_));
                predictX_.StagesDecompress(vx, n, Predictor::StageSet::kLong);
                predictX_.ReconstructBlock(vx, n);
                ok = EmitBlock(out, vx, nullptr, n);
            } else if (!crossChannel_) {
                // 3.93 / 3.94: X value first, no cross-channel terms.
                for (int i = 0; i < n; ++i) {
                    vx[i] = predictX_.ShortStagesDecompress(residual(residualX_));
                    vy[i] = predictY_.ShortStagesDecompress(residual(residualY_));
                }
                predictX_.StagesDecompress(vx, n, Predictor::StageSet::kLong);
                predictY_.StagesDecompress(vy, n, Predictor::StageSet::kLong);
                predictX_.ReconstructBlock(vx, n);
                predictY_.ReconstructBlock(vy, n);
                ok = EmitBlock(out, vx, vy, n);
            } else if (split_.Pool() != nullptr) {
                ok = DecodeSplit(out, blocks, residual);
                break;
            } else {
                for (int i = 0; i < n; ++i) {
                    vy[i] = predictY_.ShortStagesDecompress(residual(residualY_));
                    vx[i] = predictX_.ShortStagesDecompress(residual(residualX_));
                }
                predictY_.StagesDecompress(vy, n, Predictor::StageSet::kLong);
                predictX_.StagesDecompress(vx, n, Predictor::StageSet::kLong);
                Predictor::ReconstructPair(predictY_, predictX_, vy, vx, n, lastX_);
                ok = EmitBlock(out, vx, vy, n);
            }
        }
    };
    if (silent_)
        std::memset(out, bits_ == 8 ? 0x80 : 0x00, size_t(blocks) * align);
    else if (residual3990_)
        run([&rc](ResidualDecoder & state) __attribute__((always_inline)) { return state.Decode3990(rc); });
    else
        run([&rc, this ](ResidualDecoder & state)
                __attribute__((always_inline)) { return state.DecodeK(rc, kTwoParts_); });
    rc_ = rc;
    // A silent frame never starts the range decoder: what it says is the previous frame's.
    if ((started_ && rc_.Corrupt()) || reader_->Failed()) ok = false;
    if (ok) crc_ = Crc32Update(crc_, begin, size_t(blocks) * align);
    return ok;
}

bool ClassicFrameDecoder::End() {
    // A silent frame's empty segment is passed over, so that the stream stands at the next frame.
    if (!started_ && silentSegment_) rc_.Start();
    if (started_ || silentSegment_) rc_.Finish();
    return (crc_ >> 1) == storedCrc_ && !reader_->Failed();
}
