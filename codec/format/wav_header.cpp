// The synthesised WAV header (see wav_header.h).
#include "codec/format/wav_header.h"

#include <cstring>

#include "codec/base/byte_order.h"

namespace {
// The first PCM length that a 32-bit size field cannot hold: 4294967295 bytes still get the
// 44-byte header, 4294967296 get the 80-byte one.
constexpr uint64_t kRf64From = uint64_t(1) << 32;

}  // namespace

int SynthesisedWavHeaderBytes(uint64_t pcmBytes) {
    return pcmBytes >= kRf64From ? 80 : 44;
}

int SynthesiseWavHeader(uint8_t* out, uint64_t pcmBytes, const WAVEFORMATEX& format, uint32_t terminatingBytes) {
    uint8_t block[16];
    std::memcpy(block, &format, 16);  // tag ... bits per sample, as the structure lays them out
    if (pcmBytes < kRf64From) {
        std::memcpy(out + 0, "RIFF", 4);
        // The size field leaves out itself and the tag before it, hence 44 - 8 = 36: 1000 PCM
        // bytes with 10 terminating bytes store 1046.
        StoreLe(out + 4, uint32_t(uint32_t(pcmBytes) + 36u + terminatingBytes), 4);
        std::memcpy(out + 8, "WAVE", 4);
        std::memcpy(out + 12, "fmt ", 4);
        StoreLe(out + 16, 16, 4);
        std::memcpy(out + 20, block, 16);
        std::memcpy(out + 36, "data", 4);
        StoreLe(out + 40, pcmBytes, 4);
        return 44;
    }
    // A block align of 0 would divide by zero in the sample count below; 1 makes that count equal
    // the byte count.
    const uint64_t align = format.nBlockAlign > 0 ? format.nBlockAlign : 1;
    std::memcpy(out + 0, "RF64", 4);
    StoreLe(out + 4, 0xFFFFFFFFu, 4);
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "ds64", 4);
    // Three 8-byte fields and the 4-byte table length, offsets 20 to 47; the table is empty, so
    // the next chunk starts at 48.
    StoreLe(out + 16, 28, 4);
    StoreLe(out + 20, 80 + pcmBytes - 8, 8);
    StoreLe(out + 28, pcmBytes, 8);
    StoreLe(out + 36, pcmBytes / align, 8);
    StoreLe(out + 44, 0, 4);
    std::memcpy(out + 48, "fmt ", 4);
    StoreLe(out + 52, 16, 4);
    std::memcpy(out + 56, block, 16);
    std::memcpy(out + 72, "data", 4);
    StoreLe(out + 76, 0xFFFFFFFFu, 4);
    return 80;
}
