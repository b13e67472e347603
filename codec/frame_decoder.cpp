// The one factory of frame decoders, and the silence of frames that could not be decoded.
#include "codec/frame_decoder.h"

#include <cstring>

#include "codec/ape_sdk.h"
#include "codec/base/alloc.h"
#include "codec/classic_frame_decoder.h"
#include "codec/legacy/legacy_frame_decoder.h"
#include "codec/modern_frame_decoder.h"

namespace {
// A decoder made and checked: null with *error for a shape it does not read (invalid input)
// or for memory that ran out while it was made.
template <class Decoder, class... Args>
std::unique_ptr<FrameDecoder> Checked(int* error, Args... args) {
    std::unique_ptr<Decoder> decoder(apealloc::New<Decoder>(args...));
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

std::unique_ptr<FrameDecoder> CreateFrameDecoder(StreamReader* reader, const FrameShape& shape, bool wide,
                                                 int* error) {
    *error = 0;
    if (shape.version < 3930)
        return Checked<LegacyFrameDecoder>(error, reader, shape.version, shape.level, shape.channels, shape.bits,
                                           shape.formatFlags);
    if (wide || NeedsModernDecoder(shape.channels, shape.bits))
        return CreateModernFrameDecoder(reader, shape.version, shape.level, shape.channels, shape.bits, wide, error);
    return Checked<ClassicFrameDecoder>(error, reader, shape.version, shape.level, shape.channels, shape.bits);
}

void FillDamagedFrameSilence(uint8_t* out, int blocks, int channels, int bits) {
    std::memset(out, bits == 8 ? 0x7F : 0x00, size_t(blocks) * channels * (bits / 8));
}
