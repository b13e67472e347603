// Classifying the encoder's input format and converting one buffer of input samples.
//
// The compressor always receives 16-bit signed PCM. The host delivers integer PCM (8-bit
// unsigned, 16/24/32-bit signed, little-endian, channels interleaved) or 64-bit IEEE doubles
// with full scale +-1.0. The converters treat a buffer as a flat run of samples; they are
// free functions without state that neither allocate nor check their pointers; each converts
// the whole samples of a buffer and leaves a trailing partial one to its caller. The caller
// sizes the destination (PcmToPcm16 writes at most twice the source length, DoubleToPcm at
// most half of it).
#pragma once

#include "platform/win32.h"

// (source, destination, source bytes, sample width in bits) -> bytes written. The width is
// the input width for PcmToPcm16 and the output width for DoubleToPcm.
typedef INT (*SampleConverter)(const void* source, void* destination, DWORD sourceBytes, INT bits);

// True when the format describes IEEE floating point: WAVE_FORMAT_EXTENSIBLE with cbSize of
// at least 22 and the float subformat, or the plain float tag. False for null. The sample
// width is not looked at.
bool IsFloatWaveFormat(const WAVEFORMATEX* format);
// The same test for integer PCM (the PCM subformat, or WAVE_FORMAT_PCM).
bool IsPcmWaveFormat(const WAVEFORMATEX* format);

// Integer PCM of `bits` (8, 16, 24 or 32) to 16-bit PCM by truncation: whole samples only;
// trailing bytes are neither read nor written (the caller carries them to its next buffer).
// Returns 2 x the number of samples, the bytes written; 16-bit input is copied as it is. Any
// other width converts nothing and returns 0.
INT PcmToPcm16(const void* source, void* destination, DWORD sourceBytes, INT bits);

// Doubles to integer PCM of `bits` (8, 16, 24 or 32): x * 2^(bits-1), rounded to nearest
// with ties to even, clamped to the signed range (+1.0 gives the maximum); NaN gives 0 and
// every value beyond the range, infinities included, the limit of its own sign. 8-bit output
// is unsigned (value + 128), wider output little-endian two's complement. Returns the bytes
// written (whole doubles only); any other width converts nothing and returns 0.
INT DoubleToPcm(const void* source, void* destination, DWORD sourceBytes, INT bits);

// Doubles to 32-bit IEEE floats (`bits` must be 32): each value rounded to the nearest float,
// ties to even; values beyond the float range become infinities, NaN stays NaN. Returns the
// bytes written (whole doubles only); any other width converts nothing and returns 0.
INT DoubleToFloat32(const void* source, void* destination, DWORD sourceBytes, INT bits);
