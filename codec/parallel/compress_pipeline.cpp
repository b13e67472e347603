// Frame-parallel compression (see compress_pipeline.h).
#include "codec/parallel/compress_pipeline.h"

#include <cstring>
#include <new>

#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"
#include "codec/entropy/encode_stream.h"

struct CompressPipeline::Slot final : PoolJob {
    std::vector<uint8_t> pcm;  // one frame of PCM
    EncodeStream coded;        // its stream bytes once coded
    std::unique_ptr<FrameCoder> coder;
    int blocks = 0;
    int error = 0;

    void Run() override {
        // Room for the stream bytes at once (a frame seldom codes larger than its PCM): grown
        // step by step, each worker's allocator would keep the smaller buffers it let go,
        // resident, beside the ones in use.
        if (!coded.Reserve(pcm.size() + pcm.size() / 16 + 4096)) {
            error = ERROR_INSUFFICIENT_MEMORY;
            return;
        }
        coded.Clear();
        error = coder->Encode(pcm.data(), blocks, coded);  // one coder per slot, one thread at a time
        if (error == 0) error = coded.Error();
    }
};

std::unique_ptr<CompressPipeline> CompressPipeline::Create(int threads, int frameBlocks, int blockAlign,
                                                           int maxFrames, const FrameCoderFactory& coders) {
    if (!apealloc::Permitted(sizeof(CompressPipeline))) return nullptr;
    WorkerPool* pool = threads > 1 ? WorkerPool::Acquire(threads) : nullptr;
    // Every worker a frame while the driving thread fills one and writes one; without
    // workers, the one frame being filled, coded and written.
    const size_t slots = pool != nullptr ? size_t(threads) + 2 : 1;
    std::unique_ptr<CompressPipeline> pipeline(
        new (std::nothrow) CompressPipeline(pool, slots, frameBlocks, blockAlign, maxFrames, coders));
    if (!pipeline) {
        if (pool != nullptr) WorkerPool::Release(pool);
        return nullptr;
    }
    if (pipeline->slots_.empty()) return nullptr;  // the slot table did not fit
    return pipeline;
}

CompressPipeline::CompressPipeline(WorkerPool* pool, size_t slots, int frameBlocks, int blockAlign,
                                   int maxFrames, const FrameCoderFactory& coders)
    : pool_(pool),
      frameBlocks_(frameBlocks),
      blockAlign_(blockAlign),
      maxFrames_(maxFrames),
      coders_(coders) {
    MakeSlots(slots, &slots_);
}

CompressPipeline::~CompressPipeline() {
    CancelAll();
    if (pool_ != nullptr) WorkerPool::Release(pool_);
}

void CompressPipeline::CancelAll() {
    if (pool_ != nullptr)
        for (size_t i = 0; i < inFlight_; ++i) pool_->Cancel(slots_[(oldest_ + i) % slots_.size()].get());
    inFlight_ = 0;
}

int CompressPipeline::Stop(int error) {
    CancelAll();
    error_ = error;
    return error;
}

int CompressPipeline::PrepareSlot(Slot& slot) {
    if (!slot.coder) {
        slot.coder = coders_.Make();
        if (!slot.coder) return ERROR_INSUFFICIENT_MEMORY;
        if (pool_ != nullptr) slot.coder->UseWorkers(pool_);
    }
    if (slot.pcm.empty() && !apealloc::Resize(&slot.pcm, size_t(frameBlocks_) * size_t(blockAlign_)))
        return ERROR_INSUFFICIENT_MEMORY;
    return 0;
}

int CompressPipeline::Add(const uint8_t* data, size_t bytes, const FrameWriter& write) {
    if (error_ != 0) return error_;
    const size_t frameBytes = size_t(frameBlocks_) * size_t(blockAlign_);
    while (bytes > 0) {
        // The slot to fill must not be in flight: make room by writing the oldest frame.
        if (fill_ == 0 && inFlight_ == slots_.size()) {
            bool wrote = false;
            if (const int rc = WriteOldest(true, write, &wrote)) return rc;
        }
        Slot& slot = *slots_[(oldest_ + inFlight_) % slots_.size()];
        if (fill_ == 0)
            if (const int rc = PrepareSlot(slot)) return Stop(rc);
        const size_t take = bytes < frameBytes - fill_ ? bytes : frameBytes - fill_;
        std::memcpy(slot.pcm.data() + fill_, data, take);
        fill_ += take;
        data += take;
        bytes -= take;
        if (fill_ == frameBytes)
            if (const int rc = Submit(frameBlocks_)) return rc;
    }
    // Frames finished meanwhile leave now, so the output keeps pace with the input.
    for (bool wrote = true; wrote && inFlight_ > 0;)
        if (const int rc = WriteOldest(false, write, &wrote)) return rc;
    return 0;
}

int CompressPipeline::Submit(int blocks) {
    if (submitted_ >= maxFrames_) return Stop(ERROR_APE_COMPRESS_TOO_MUCH_DATA);
    Slot& slot = *slots_[(oldest_ + inFlight_) % slots_.size()];
    slot.blocks = blocks;
    slot.error = 0;
    if (pool_ != nullptr)
        pool_->Submit(&slot);
    else
        slot.Run();
    ++inFlight_;
    ++submitted_;
    fill_ = 0;
    return 0;
}

int CompressPipeline::WriteOldest(bool wait, const FrameWriter& write, bool* wrote) {
    *wrote = false;
    Slot& slot = *slots_[oldest_];
    if (pool_ == nullptr) {
        // Coded when it was submitted.
    } else if (wait) {
        pool_->Wait(&slot);
    } else if (!pool_->Done(&slot)) {
        return 0;
    }
    if (slot.error != 0) return Stop(slot.error);
    const int rc = write(slot.coded.Data(), slot.coded.Size(), slot.blocks);
    oldest_ = (oldest_ + 1) % slots_.size();
    --inFlight_;
    if (rc != 0) return Stop(rc);
    *wrote = true;
    return 0;
}

int CompressPipeline::Finish(const FrameWriter& write) {
    if (error_ != 0) return error_;
    const int blocks = int(fill_ / size_t(blockAlign_));
    if (blocks > 0)
        if (const int rc = Submit(blocks)) return rc;
    fill_ = 0;
    while (inFlight_ > 0) {
        bool wrote = false;
        if (const int rc = WriteOldest(true, write, &wrote)) return rc;
    }
    return 0;
}
