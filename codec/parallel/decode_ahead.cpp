// Decode-ahead on the worker pool (see decode_ahead.h).
#include "codec/parallel/decode_ahead.h"

#include <new>

#include "codec/base/alloc.h"

struct DecodeAhead::Slot final : PoolJob {
    AheadFrame input;
    std::vector<uint8_t> pcm;
    std::unique_ptr<AheadDecoder> decoder;
    size_t pcmBytes = 0;     // the room the PCM needs (the longest frame): made on the worker
    bool submitted = false;  // false: the owner refused the frame, the caller decodes it
    bool clean = false;

    void Run() override {
        // Touching megabytes of new memory takes milliseconds: the worker's time, not the
        // driving thread's, which has the next frames to hand out.
        if (pcm.size() != pcmBytes && !apealloc::Resize(&pcm, pcmBytes)) {
            clean = false;  // the caller decodes the frame
            return;
        }
        clean = decoder->Decode(input, pcm.data());
    }
};

std::unique_ptr<DecodeAhead> DecodeAhead::Create(int threads, int frames, int maxBlocks, int blockAlign,
                                                 DecodeAheadOwner* owner) {
    if (!apealloc::Permitted(sizeof(DecodeAhead))) return nullptr;
    WorkerPool* pool = WorkerPool::Acquire(threads);
    if (pool == nullptr) return nullptr;
    std::unique_ptr<DecodeAhead> ahead(new (std::nothrow)
                                           DecodeAhead(pool, threads, frames, maxBlocks, blockAlign, owner));
    if (!ahead) {
        WorkerPool::Release(pool);
        return nullptr;
    }
    if (ahead->slots_.empty()) return nullptr;
    return ahead;
}

DecodeAhead::DecodeAhead(WorkerPool* pool, int threads, int frames, int maxBlocks, int blockAlign,
                         DecodeAheadOwner* owner)
    : pool_(pool), frames_(frames), maxBlocks_(maxBlocks), blockAlign_(blockAlign), owner_(owner) {
    MakeJobSlots(threads, &slots_);
    for (auto& slot : slots_) slot->pcmBytes = size_t(maxBlocks) * size_t(blockAlign);
}

DecodeAhead::~DecodeAhead() {
    CancelAll();
    WorkerPool::Release(pool_);
}

void DecodeAhead::CancelAll() {
    for (size_t i = 0; i < count_; ++i) {
        Slot& slot = *slots_[(oldest_ + i) % slots_.size()];
        if (slot.submitted) pool_->Cancel(&slot);
    }
    count_ = 0;
    held_ = nullptr;
}

void DecodeAhead::Restart(int frame) {
    CancelAll();
    next_ = frame;
    submitNext_ = frame;
}

// Puts frames ahead until every slot but the one handed out is in use.
void DecodeAhead::Fill() {
    const size_t room = slots_.size() - (held_ != nullptr ? 1 : 0);
    while (count_ < room && submitNext_ < frames_) {
        // The held slot is the one just before oldest_; the next free one follows the window.
        Slot& slot = *slots_[(oldest_ + count_) % slots_.size()];
        slot.input.frame = submitNext_++;
        slot.submitted = false;
        slot.clean = false;
        ++count_;
        if (!slot.decoder) {
            slot.decoder = owner_->MakeDecoder();
            if (!slot.decoder) continue;
            slot.decoder->UseWorkers(pool_);
        }
        if (!owner_->ReadFrame(slot.input.frame, &slot.input)) continue;
        slot.submitted = true;
        pool_->Submit(&slot);
    }
}

const uint8_t* DecodeAhead::Take(int frame) {
    held_ = nullptr;  // the frame handed out before is delivered: its slot is free again
    if (frame != next_ || count_ == 0 || slots_[oldest_]->input.frame != frame) Restart(frame);
    Fill();
    if (count_ == 0) return nullptr;
    Slot& slot = *slots_[oldest_];
    oldest_ = (oldest_ + 1) % slots_.size();
    --count_;
    next_ = frame + 1;
    if (slot.submitted) pool_->Wait(&slot);
    held_ = &slot;
    Fill();  // the slot freed by the previous frame takes the next one
    return slot.submitted && slot.clean ? slot.pcm.data() : nullptr;
}
