// Running Debian's ffmpeg as an independent decoder (a black box: its PCM output only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codec_test {

// True when an ffmpeg executable can be run (never on the Windows build).
bool HaveFfmpeg();
// Decodes `path` with ffmpeg to raw PCM of the given width (u8, s16le or s24le). False when
// ffmpeg fails.
bool FfmpegDecode(const std::string& path, int bits, std::vector<uint8_t>* pcm);

}  // namespace codec_test
