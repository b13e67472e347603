// One frame decoded from memory for decode-ahead (see ahead_frame_decoder.h).
#include "codec/parallel/ahead_frame_decoder.h"

#include <cstring>

#include "codec/format/modern_format.h"

int AheadFrameDecoder::SpanIO::Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) {
    const size_t left = position_ < size_ ? size_ - position_ : 0;
    const size_t n = bytes < left ? bytes : left;
    if (n > 0) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    *bytesRead = unsigned(n);
    return 0;
}

int AheadFrameDecoder::SpanIO::Seek(int distance, unsigned int moveMode) {
    const int64_t base = moveMode == CIO_SEEK_BEGIN     ? 0
                         : moveMode == CIO_SEEK_CURRENT ? int64_t(position_)
                                                        : int64_t(size_);
    if (moveMode > CIO_SEEK_END || base + distance < 0) return -1;
    position_ = size_t(base + distance);
    return 0;
}

// The decoder the decompressor would use for this frame, made on first need (again when the
// arithmetic changes).
bool AheadFrameDecoder::Prepare(bool wide) {
    if (decoder_ && wide_ == wide) return true;
    int error = 0;
    decoder_ = CreateFrameDecoder(&reader_, traits_, wide, &error);
    wide_ = wide;
    if (!decoder_) return false;
    decoder_->UseWorkers(pool_, spare_);
    return true;
}

bool AheadFrameDecoder::Decode(const AheadFrame& frame, uint8_t* pcm) {
    io_.Set(frame.bytes.data(), frame.bytes.size());
    // A fresh reader over this frame's bytes (its window must not outlive them); the decoder
    // keeps pointing at the same object.
    reader_ = StreamReader(&io_, 0, uint32_t(frame.bytes.size()));
    if (!Prepare(frame.wide)) return false;
    if (reader_.SeekTo(frame.frameStart) != 0) return false;
    const int blocks = frame.extent.blocks;
    decoder_->Begin(frame.extent);
    const bool ok = decoder_->Decode(pcm, blocks) && decoder_->End();
    // Bytes beyond the copy would have come from the file: the result then proves nothing.
    if (!ok || reader_.Failed() || reader_.Offset() > frame.bytes.size()) return false;
    // Ending elsewhere than the next frame's seek entry: sequential decoding continues there.
    if (frame.end >= 0 && reader_.Offset() != uint64_t(frame.end)) return false;
    if (HasOutputMaps(traits_.formatFlags, traits_.bits))
        ApplyOutputMaps(pcm, size_t(blocks), traits_.channels, traits_.bits, traits_.formatFlags, true);
    return true;
}
