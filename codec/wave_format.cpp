// The two wave-format helpers of the programming interface: a PCM WAVEFORMATEX from rate,
// width and channels, and the canonical 44-byte RIFF/WAVE header in front of PCM data.
#include <cstring>

#include "codec/ape_sdk.h"
#include "codec/base/byte_order.h"

extern "C" int WINAPI FillWaveFormatEx(WAVEFORMATEX* format, int sampleRate, int bitsPerSample, int channels) {
    if (format == nullptr) return ERROR_BAD_PARAMETER;
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = static_cast<WORD>(channels);
    format->nSamplesPerSec = static_cast<DWORD>(sampleRate);
    format->wBitsPerSample = static_cast<WORD>(bitsPerSample);
    format->nBlockAlign = static_cast<WORD>((bitsPerSample / 8) * channels);
    format->nAvgBytesPerSec = static_cast<DWORD>(format->nBlockAlign) * static_cast<DWORD>(sampleRate);
    format->cbSize = 0;
    return 0;
}

extern "C" int WINAPI FillWaveHeader(WAVE_HEADER* header, int audioBytes, WAVEFORMATEX* format,
                                     int terminatingBytes) {
    if (header == nullptr || format == nullptr) return ERROR_BAD_PARAMETER;
    // Written byte by byte so that the layout does not depend on the host's endianness.
    unsigned char* out = reinterpret_cast<unsigned char*>(header);
    std::memcpy(out + 0, "RIFF", 4);
    StoreLe32(out + 4, static_cast<uint32_t>(audioBytes) + 36u + static_cast<uint32_t>(terminatingBytes));
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "fmt ", 4);
    StoreLe32(out + 16, 16);
    std::memcpy(out + 20, format, 16);  // tag ... bits per sample
    std::memcpy(out + 36, "data", 4);
    StoreLe32(out + 40, static_cast<uint32_t>(audioBytes));
    return 0;
}
