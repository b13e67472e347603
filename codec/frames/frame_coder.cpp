// The choice of frame encoder for a stream shape (see frame_coder.h).
#include "codec/frames/frame_coder.h"

#include <cstring>

#include "codec/base/alloc.h"
#include "codec/ape_sdk.h"
#include "codec/frames/frame_encoder.h"
#include "codec/frames/modern_frame_decoder.h"
#include "codec/frames/modern_frame_encoder.h"
#include "codec/format/stream_traits.h"

namespace {
// The classic frames behind the common interface.
class ClassicFrameCoder final : public FrameCoder {
public:
    ClassicFrameCoder(int level, int channels, int bits) : encoder_(level, channels, bits) {}
    bool Valid() const override { return encoder_.Valid(); }
    // The wrapped encoder hands back no result code, so this is 0 even when the room in `out` ran
    // out; the caller has to ask out.Error() as well.
    int Encode(const uint8_t* pcm, int blocks, EncodeStream& out) override {
        encoder_.Encode(pcm, blocks, out);
        return 0;
    }
    void UseWorkers(WorkerPool* pool) override { encoder_.UseWorkers(pool); }

private:
    FrameEncoder encoder_;
};
}  // namespace

bool IsFloatSource(const WAVEFORMATEX& format) {
    // The size test must come before the cast: SubFormat lies in the extra bytes after the basic
    // structure, and a shorter block would be read past its end. Such a block falls through to the
    // plain tag comparison, which is false for it.
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        // {00000003-0000-0010-8000-00AA00389B71} in its memory layout.
        static const uint8_t kFloatSubformat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        return std::memcmp(&extensible.SubFormat, kFloatSubformat, 16) == 0;
    }
    return format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

int CheckEncodableShape(int channels, int bits, bool floating) {
    // The channel count is tested first, so 33 channels of 12 bits report the channel count, not
    // the bit depth.
    if (channels < 1 || channels > 32) return ERROR_UNSUPPORTED_CHANNEL_COUNT;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return ERROR_UNSUPPORTED_BIT_DEPTH;
    if (floating && bits != 32) return ERROR_UNSUPPORTED_BIT_DEPTH;
    // Seven channels of 8 or 32 bits still pass.
    if (channels == 7 && (bits == 16 || bits == 24)) return ERROR_UNSUPPORTED_CHANNEL_COUNT;
    return 0;
}

// TraitsOf is not told about float samples, so `floating` is tested here, before the traits are
// asked.
bool IsClassicShape(int channels, int bits, bool floating) {
    // The files this encoder writes have version 3990 (whose traits tell the frames apart).
    return !floating && TraitsOf(3990, COMPRESSION_LEVEL_NORMAL, channels, bits, 0).generation ==
                            FrameGeneration::kClassic;
}

std::unique_ptr<FrameCoder> CreateFrameCoder(int level, int channels, int bits, bool floating) {
    std::unique_ptr<FrameCoder> coder;
    if (!IsClassicShape(channels, bits, floating))
        coder.reset(apealloc::New<ModernFrameEncoder>(level, channels, bits, floating));
    else
        coder.reset(apealloc::New<ClassicFrameCoder>(level, channels, bits));
    // Two failures end as the same null: the allocation itself, which must be tested before
    // Valid() is called, and a coder that was built but is not valid, which is destroyed here.
    if (coder && !coder->Valid()) coder.reset();
    return coder;
}
