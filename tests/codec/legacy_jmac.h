// Running Debian's jmac (the Java decoder of libjmac-java) as a second independent decoder
// for the old versions ffmpeg does not read or reads by rules of its own (a black box: only
// the WAV file it writes is used).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codec_test {

// True when jmac can be run (never on the Windows build).
bool HaveJmac();
// Decodes the APE file `path` with jmac; `pcm` receives the data chunk of the WAV it writes.
// False when jmac fails or writes no WAV data.
bool JmacDecode(const std::string& path, std::vector<uint8_t>* pcm);

}  // namespace codec_test
