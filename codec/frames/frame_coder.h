// What the compressor needs of a frame encoder, whatever the stream's shape: one frame of PCM
// in the file's layout in, its frame data out. The classic FrameEncoder covers one and two
// channels of 8, 16 and 24 bits; ModernFrameEncoder everything current files add (32-bit
// integer and float samples, 3 to 32 channels).
#pragma once

#include <cstdint>
#include <memory>

#include "codec/entropy/encode_stream.h"
#include "platform/win32.h"

class WorkerPool;

class FrameCoder {
public:
    virtual ~FrameCoder() {}
    // False when memory ran out while building the coder.
    virtual bool Valid() const = 0;
    // Codes `blocks` whole blocks of interleaved PCM into `out`, the frame's bytes in memory;
    // 0, or the result code of a frame the format cannot hold. Whether out's room ran out is
    // out.Error()'s to say.
    virtual int Encode(const uint8_t* pcm, int blocks, EncodeStream& out) = 0;
    // The pool whose jobs call Encode, for coders that split a frame's work further (the
    // output stays the same); by default ignored.
    virtual void UseWorkers(WorkerPool*) {}
};

// The coder for a stream of this shape (a level of the five, a shape IsEncodableShape
// accepts); null when memory runs out. `floating` marks 32-bit IEEE float samples.
std::unique_ptr<FrameCoder> CreateFrameCoder(int level, int channels, int bits, bool floating);

// A maker of coders for one stream shape, as a value: what a coder is made from, for whoever
// makes coders as it needs them (the frame pipeline, a coder per slot).
struct FrameCoderFactory {
    int level = 0;
    int channels = 0;
    int bits = 0;
    bool floating = false;
    std::unique_ptr<FrameCoder> Make() const { return CreateFrameCoder(level, channels, bits, floating); }
};

// 0 when streams of this shape can be written, else the result code that refuses them: 1 to 32
// channels of 8, 16, 24 or 32 bits, float only at 32 bits. Seven channels of 16 or 24 bits are
// refused: the pairing current decoders apply to them never outputs channel 6, so such a file
// would not decode anywhere but here.
int CheckEncodableShape(int channels, int bits, bool floating);

// Whether the classic FrameEncoder writes streams of this shape (1 or 2 channels of 8, 16 or
// 24 bits), as the oldest releases of the format did.
bool IsClassicShape(int channels, int bits, bool floating);

// Whether a source format describes IEEE float samples: the float tag, or the extensible tag
// with the float subformat (an extensible block shorter than its 22 extra bytes is neither).
bool IsFloatSource(const WAVEFORMATEX& format);
