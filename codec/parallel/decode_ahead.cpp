// Decode-ahead on the worker pool (see decode_ahead.h).
#include "codec/parallel/decode_ahead.h"

#include <new>

#include "codec/base/alloc.h"
#include "codec/parallel/ahead_frame_decoder.h"

namespace {
// Bytes copied past a frame's end (a sound frame reads a few at most).
constexpr uint32_t kSlackBytes = 4096;

// The stored bytes of `frame` a worker decodes from: from the word its first byte is in up to
// a little past its end. Zero when the frame is left to the caller: the table does not give
// both its ends, or it claims more than any real frame needs.
uint64_t CopyBytes(const FrameTable& frames, int frame) {
    const int64_t bytes = frames.Bytes(frame);
    if (bytes <= 0) return 0;
    const int blocks = frames.Blocks(frame);
    if (bytes <= 0 || blocks <= 0 || bytes > 2 * int64_t(blocks) * frames.BlockAlign() + 65536) return 0;
    return (frames.Offset(frame) & 3u) + uint64_t(bytes) + kSlackBytes;
}
}  // namespace

struct DecodeAhead::Slot final : PoolJob {
    AheadFrame input;
    std::vector<uint8_t> pcm;
    std::unique_ptr<AheadFrameDecoder> decoder;
    size_t pcmBytes = 0;     // the room the PCM needs (the longest frame): made on the worker
    bool submitted = false;  // false: the frame was left to the caller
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

std::unique_ptr<DecodeAhead> DecodeAhead::Create(int threads, const FrameTable& frames, StreamReader* reader,
                                                 const StreamTraits& traits) {
    if (frames.Count() <= 0) return nullptr;
    // A slot holds the longest frame's PCM, the longest copy of stored bytes and a decoder.
    const size_t pcmBytes = size_t(frames.LongestBlocks()) * size_t(frames.BlockAlign());
    uint64_t longestCopy = 0;
    for (int frame = 0; frame < frames.Count(); ++frame) {
        const uint64_t bytes = CopyBytes(frames, frame);
        if (bytes > longestCopy) longestCopy = bytes;
    }
    const uint64_t slotBytes = uint64_t(pcmBytes) + longestCopy + kDecoderBytes;
    uint64_t count = kBudgetBytes / slotBytes;
    if (count > uint64_t(threads) + 1) count = uint64_t(threads) + 1;
    if (count == 0) return nullptr;
    if (!apealloc::Permitted(sizeof(DecodeAhead))) return nullptr;
    WorkerPool* pool = WorkerPool::Acquire(threads);
    if (pool == nullptr) return nullptr;
    std::unique_ptr<DecodeAhead> ahead(new (std::nothrow) DecodeAhead(pool, frames, reader, traits));
    if (!ahead) {
        WorkerPool::Release(pool);
        return nullptr;
    }
    ahead->pcmBytes_ = pcmBytes;
    // Fewer frames in flight than workers (the budget's doing): the others are free for the
    // frames' own parts.
    ahead->spare_ = count < uint64_t(threads);
    MakeSlots(size_t(count), &ahead->slots_);
    if (ahead->slots_.empty()) return nullptr;
    for (auto& slot : ahead->slots_) slot->pcmBytes = pcmBytes;
    return ahead;
}

DecodeAhead::DecodeAhead(WorkerPool* pool, const FrameTable& frames, StreamReader* reader,
                         const StreamTraits& traits)
    : pool_(pool), frames_(frames), reader_(reader), traits_(traits) {}

DecodeAhead::~DecodeAhead() {
    Restart(0);
    WorkerPool::Release(pool_);
}

// Drops everything ahead (taking back the jobs); the next frames are put ahead from `frame` on.
void DecodeAhead::Restart(int frame) {
    for (size_t i = 0; i < count_; ++i) {
        Slot& slot = *slots_[(oldest_ + i) % slots_.size()];
        if (slot.submitted) pool_->Cancel(&slot);
    }
    count_ = 0;
    next_ = frame;
    submitNext_ = frame;
    growing_ = false;
}

void DecodeAhead::UseWide() {
    wide_ = true;
    const bool growing = growing_;
    Restart(next_);
    growing_ = growing;  // the same frames are read again: no seek
}

// Copies the frame's stored bytes into the slot through the stream reader, so that the worker
// reads exactly what the reader would; false when the frame is left to the caller.
bool DecodeAhead::Copy(int frame, Slot* slot) {
    const uint64_t bytes = CopyBytes(frames_, frame);
    if (bytes == 0 || bytes > 0x7FFFFFFF) return false;
    if (!apealloc::Resize(&slot->input.bytes, size_t(bytes))) return false;
    const uint64_t offset = frames_.Offset(frame);
    const int64_t got = reader_->Copy(offset & ~uint64_t(3), slot->input.bytes.data(), uint32_t(bytes));
    if (got < 0) return false;
    slot->input.bytes.resize(size_t(got));
    if (got <= int64_t(offset & 3u)) return false;
    slot->input.frameStart = uint32_t(offset & 3u);
    // Where it must end for sequential decoding to read the next frame where the table says.
    const bool last = frame == frames_.Count() - 1;
    slot->input.end = last || !traits_.framesBackToBack ? -1 : int64_t(offset & 3u) + frames_.Bytes(frame);
    slot->input.extent = frames_.Extent(frame);
    slot->input.wide = wide_;
    return true;
}

// Puts frames ahead, up to `through`, while the ring has room.
void DecodeAhead::Fill(int through) {
    while (count_ < slots_.size() && submitNext_ <= through && submitNext_ < frames_.Count()) {
        Slot& slot = *slots_[(oldest_ + count_) % slots_.size()];
        slot.input.frame = submitNext_++;
        slot.submitted = false;
        slot.clean = false;
        ++count_;
        if (!slot.decoder) {
            slot.decoder.reset(apealloc::New<AheadFrameDecoder>(traits_));
            if (!slot.decoder) continue;
            slot.decoder->UseWorkers(pool_, spare_);
        }
        if (!Copy(slot.input.frame, &slot)) continue;
        slot.submitted = true;
        pool_->Submit(&slot);
    }
}

bool DecodeAhead::Take(int frame, int through, std::vector<uint8_t>* pcm) {
    if (frame != next_) Restart(frame);
    if (count_ > 0 && slots_[oldest_]->input.frame != frame) Restart(frame);
    Fill(through > frame ? through : frame);
    if (count_ == 0) return false;
    Slot& slot = *slots_[oldest_];
    oldest_ = (oldest_ + 1) % slots_.size();
    --count_;
    next_ = frame + 1;
    if (slot.submitted) pool_->Wait(&slot);
    if (!slot.submitted || !slot.clean) return false;
    pcm->swap(slot.pcm);  // the caller's room becomes the slot's, for a later frame
    return true;
}

void DecodeAhead::Step() {
    if (!growing_) {
        growing_ = true;
        return;
    }
    Fill(submitNext_);
}
