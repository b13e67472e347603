// The one factory of frame decoders, and the silence of frames that could not be decoded.
#include "codec/frames/frame_decoder.h"

#include <cstring>

#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"
#include "codec/frames/classic_frame_decoder.h"
#include "codec/frames/legacy/legacy_frame_decoder.h"
#include "codec/frames/modern_frame_decoder.h"

namespace {
// A decoder made and checked: null with *error for a shape it does not read (invalid input)
// or for memory that ran out while it was made.
template <class Decoder>
std::unique_ptr<FrameDecoder> Checked(int* error, StreamReader* reader, const StreamTraits& traits) {
    std::unique_ptr<Decoder> decoder(apealloc::New<Decoder>(reader, traits));
    if (!decoder) {
        *error = ERROR_INSUFFICIENT_MEMORY;
        return nullptr;
    }
    if (!decoder->Valid()) {
        *error = decoder->OutOfMemory() ? ERROR_INSUFFICIENT_MEMORY : ERROR_INVALID_INPUT_FILE;
        return nullptr;
    }
    return decoder;
}
}  // namespace

std::unique_ptr<FrameDecoder> CreateFrameDecoder(StreamReader* reader, const StreamTraits& traits, bool wide,
                                                 int* error) {
    *error = 0;
    if (traits.generation == FrameGeneration::kLegacy)
        return Checked<LegacyFrameDecoder>(error, reader, traits);
    if (wide || traits.generation == FrameGeneration::kModern)
        return CreateModernFrameDecoder(reader, traits, wide, error);
    return Checked<ClassicFrameDecoder>(error, reader, traits);
}

void FillDamagedFrameSilence(uint8_t* out, int blocks, int channels, int bits) {
    std::memset(out, bits == 8 ? 0x7F : 0x00, size_t(blocks) * channels * (bits / 8));
}
