// Input files for the tool's tests: deterministic test signals in every sample format the
// encoder takes, WAV files around them, and the 16-bit PCM that the add-in's conversion makes
// of each (integer widths truncated to their upper 16 bits, floats rounded to nearest even
// and clamped).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace apehosttest {

enum class Sample { U8, S16, S24, S32, F32, F64 };

struct WavLayout {
    Sample sample = Sample::S16;
    int channels = 2;
    uint32_t rate = 44100;
    bool extensible = false;  // WAVE_FORMAT_EXTENSIBLE with the PCM or IEEE float subformat
};

int BitsOf(Sample s);
// `blocks` blocks of interleaved little-endian samples: a mix of tones and noise at about
// -6 dBFS; the float formats start with a few edge values (full scale, beyond it, and
// products that fall exactly between two 16-bit steps).
std::vector<uint8_t> MakeSamples(const WavLayout& layout, uint32_t blocks);
// A complete WAV file for the samples.
std::vector<uint8_t> MakeWav(const WavLayout& layout, const std::vector<uint8_t>& samples);
// A WAV file with any format fields (for formats the tool or the add-in refuses).
std::vector<uint8_t> MakeWavRaw(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                uint16_t blockAlign, const std::vector<uint8_t>& samples);
// What the encoder hands the compressor for these samples: 16-bit PCM.
std::vector<uint8_t> ExpectedPcm16(const WavLayout& layout, const std::vector<uint8_t>& samples);

// Whole files under UTF-8 names (wide names underneath on Windows).
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& data);
bool ReadBytes(const std::string& path, std::vector<uint8_t>* data);
bool Exists(const std::string& path);
// The names in a folder (UTF-8), sorted.
std::vector<std::string> ListFolder(const std::string& folder);
std::string Md5Of(const std::vector<uint8_t>& data);

}  // namespace apehosttest
