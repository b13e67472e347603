// The frame decoder of the streams current encoders add beyond ClassicFrameDecoder's (1 or 2
// channels of 8, 16 or 24 bits); it runs every channel through a prediction chain of its
// arithmetic width:
//
// * 32-bit integer (and float) streams, 1 ... 32 channels, with 64-bit residuals and state
//   (PredictionChain<Chain32>);
// * 3 ... 32 channels of 8, 16 or 24 bits, each channel coded like a mono stream (the classic
//   Predictor), then recombined by the pairing rule of its width and count (ChannelPairs);
// * 24-bit streams (any channel count) coded with 64-bit stage-2 sums ("wide" arithmetic,
//   PredictionChain<Chain24Wide>).
//
// Frame layout, checksum and special-code word are those of the classic frames; special codes
// apply only to one- and two-channel streams.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/frames/frame_decoder.h"
#include "codec/entropy/stream_reader.h"

// The decoder for a stream of these traits; `wide` selects the 64-bit stage-2 arithmetic for
// 24-bit streams (ignored for other widths). Null with *error set to ERROR_INVALID_INPUT_FILE
// for a shape it does not decode (a file that cannot hold the newer streams, a bad level,
// width or channel count), or to ERROR_INSUFFICIENT_MEMORY.
std::unique_ptr<FrameDecoder> CreateModernFrameDecoder(StreamReader* reader, const StreamTraits& traits,
                                                       bool wide, int* error);

// Pairs (first, second) of decoded channels recombined as mid/side for `bits` and `channels`
// (> 2); every other channel is output as decoded. Returns the number of pairs (0 ... 3).
int ChannelPairs(int bits, int channels, int pairs[3][2]);
