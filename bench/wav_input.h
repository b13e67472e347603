// The benchmarks' input: a file's bytes, or the PCM of a 16-bit stereo WAV file (such as the
// recording that bench/make_input.sh writes), read whole.
#pragma once

#include <cstdint>
#include <vector>

// The file's bytes; false when it cannot be read.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes);

// The PCM bytes (a whole number of blocks) and the sample rate; false when the file cannot be
// read or is not 16-bit stereo PCM.
bool ReadStereo16Wav(const char* path, std::vector<uint8_t>* pcm, int* rate);
