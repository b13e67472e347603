// Decoding of one frame of a 3.93 ... 3.99 file: the frame word (checksum and, when its top
// bit is set, the special-code word), the range-coded residuals of the channel streams, the
// prediction chains, the reconstruction of the PCM samples and the checksum over them.
//
// A frame may be decoded in several calls of Decode (the output of each call follows the
// previous one); End checks the checksum over everything Decode produced. Frames of older
// files are handed to LegacyFrameDecoder.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/legacy/legacy_frame_decoder.h"
#include "codec/predictor.h"
#include "codec/range_decoder.h"
#include "codec/residual_decoder.h"
#include "codec/stream_reader.h"

class FrameDecoder {
public:
    // Files before 3.93 go to LegacyFrameDecoder, which also needs the format flags.
    FrameDecoder(StreamReader* reader, int version, int level, int channels, int bits, int formatFlags = 0);
    bool Valid() const { return valid_; }
    bool OutOfMemory() const { return predictX_.OutOfMemory() || predictY_.OutOfMemory(); }

    // Reads the frame header at the reader's position and resets every stage. Frames before
    // 3.93 are decoded whole here and need their length in blocks and bytes and, when
    // bit-aligned, the bit they start at.
    void Begin(int blocks = 0, uint32_t bytes = 0, int skipBits = 0);
    // Decodes the next `blocks` blocks of the frame as PCM into `out` (blocks x block align
    // bytes). False when the data is found damaged (the output is then meaningless).
    bool Decode(uint8_t* out, int blocks);
    // Ends the frame: the range decoder's closing renormalisation and the checksum
    // comparison. False on a mismatch.
    bool End();

    // Writes `blocks` blocks of the silence that replaces a damaged frame.
    static void FillCorruptSilence(uint8_t* out, int blocks, int channels, int bits);

private:
    int Residual(ResidualDecoder& state) {
        return version_ >= 3990 ? state.Decode3990(rc_) : state.DecodeK(rc_, version_);
    }
    bool Emit(uint8_t*& out, int32_t x, int32_t y);

    StreamReader* reader_;
    std::unique_ptr<LegacyFrameDecoder> legacy_;
    RangeDecoder rc_;
    const int version_, channels_, bits_;
    bool valid_ = false;
    Predictor predictX_, predictY_;
    ResidualDecoder residualX_, residualY_;
    uint32_t storedCrc_ = 0, special_ = 0, crc_ = 0;
    int32_t lastX_ = 0;
    // One batch of each channel's values on their way through the NN stages (see Decode).
    enum { kBatch = 512 };
    alignas(32) int32_t batchX_[kBatch];
    alignas(32) int32_t batchY_[kBatch];
    bool silent_ = false, pseudoStereo_ = false, started_ = false;
};
