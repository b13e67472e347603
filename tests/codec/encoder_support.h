// Helpers of the encoder tests: a CIO over a byte vector that logs its calls and can be made
// to fail at a chosen call, and whole-file compression of a PCM buffer.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/ape_sdk.h"

namespace encodertest {

// Readable, writable and seekable bytes. Calls of the five kinds the compressor may use are
// numbered from 1; with failAt = n the n-th such call fails (returns 1001 and does nothing).
// Writes that leave the stream in an error state are not retried by anyone, so one failure
// is enough to show the effect.
class TestIO : public CIO {
public:
    std::vector<uint8_t> data;
    std::vector<std::string> log;  // "W52", "R24", "S0/0", "P", "Z" per call
    int failAt = 0;
    int calls = 0;
    bool forbiddenCall = false;  // Open, Close, Create, Delete, SetEOF or GetName was called

    int Open(const WCHAR*, bool) override { return forbiddenCall = true, -1; }
    int Close() override { return forbiddenCall = true, -1; }
    int Create(const WCHAR*) override { return forbiddenCall = true, -1; }
    int Delete() override { return forbiddenCall = true, -1; }
    int SetEOF() override { return forbiddenCall = true, -1; }
    int GetName(WCHAR*) override { return forbiddenCall = true, -1; }

    int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override {
        *bytesRead = 0;
        log.push_back("R" + std::to_string(bytes));
        if (Failing()) return 1001;
        size_t n = position_ < data.size() ? std::min<size_t>(bytes, data.size() - position_) : 0;
        if (n > 0) std::memcpy(buffer, data.data() + position_, n);
        position_ += n;
        *bytesRead = unsigned(n);
        return 0;
    }
    int Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) override {
        *bytesWritten = 0;
        log.push_back("W" + std::to_string(bytes));
        if (Failing()) return 1001;
        if (data.size() < position_ + bytes) data.resize(position_ + bytes);
        if (bytes > 0) std::memcpy(data.data() + position_, buffer, bytes);
        position_ += bytes;
        *bytesWritten = bytes;
        return 0;
    }
    int Seek(int distance, unsigned int mode) override {
        log.push_back("S" + std::to_string(distance) + "/" + std::to_string(mode));
        if (Failing()) return 1001;
        const int64_t base = mode == 0 ? 0 : mode == 1 ? int64_t(position_) : int64_t(data.size());
        if (mode > 2 || base + distance < 0) return -1;
        position_ = size_t(base + distance);
        return 0;
    }
    int GetPosition() override {
        log.push_back("P");
        if (Failing()) return -1;
        return int(position_);
    }
    int GetSize() override {
        log.push_back("Z");
        if (Failing()) return -1;
        return int(data.size());
    }

private:
    bool Failing() { return ++calls == failAt; }
    size_t position_ = 0;
};

// 16-bit stereo PCM: in each channel a tone of `amplitude` at baseHz + channel * stepHz
// (44.1 kHz), plus xorshift noise from `seed` in [-noise, noise].
inline std::vector<uint8_t> ToneWithNoise(int blocks, uint32_t seed, double amplitude, double baseHz,
                                          double stepHz, uint32_t noise) {
    std::vector<uint8_t> pcm;
    pcm.reserve(size_t(blocks) * 4);
    for (int i = 0; i < blocks; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            const double v = amplitude * std::sin(2 * M_PI * (baseHz + stepHz * ch) * i / 44100.0) +
                             double(seed % (2 * noise + 1)) - double(noise);
            const int16_t s = int16_t(std::lround(v));
            pcm.push_back(uint8_t(s));
            pcm.push_back(uint8_t(uint16_t(s) >> 8));
        }
    return pcm;
}

inline WAVEFORMATEX Format(int rate, int bits, int channels) {
    WAVEFORMATEX f;
    FillWaveFormatEx(&f, rate, bits, channels);
    return f;
}

// How the file is started: the way a streaming host does it (unknown length, header
// synthesised on decompression), or the way a WAV file is compressed (known length, the
// 44-byte canonical header stored).
enum class Mode { kStream, kWavFile };

struct Encoded {
    int startRc = -1, addRc = -1, finishRc = -1;
    std::vector<uint8_t> file;
};

// Compresses `pcm` in AddData calls of `chunkBlocks` blocks (all at once when 0), coding
// `threads` frames at once.
inline Encoded Encode(const std::vector<uint8_t>& pcm, WAVEFORMATEX format, int level, Mode mode,
                      size_t chunkBlocks = 0, int threads = 1) {
    Encoded out;
    TestIO io;
    IAPECompress* c = CreateIAPECompress(nullptr, threads);
    if (mode == Mode::kStream) {
        out.startRc = c->StartEx(&io, &format, MAX_AUDIO_BYTES_UNKNOWN, level, nullptr,
                                 CREATE_WAV_HEADER_ON_DECOMPRESSION);
    } else {
        WAVE_HEADER header;
        FillWaveHeader(&header, int(pcm.size()), &format, 0);
        out.startRc = c->StartEx(&io, &format, int(pcm.size()), level, &header, int(sizeof(header)));
    }
    out.addRc = 0;
    const size_t chunk = chunkBlocks == 0 ? pcm.size() : chunkBlocks * format.nBlockAlign;
    // AddData does not write into its input; the interface just lacks the const.
    unsigned char* bytes = const_cast<unsigned char*>(pcm.data());
    for (size_t pos = 0; pos < pcm.size() && out.addRc == 0; pos += chunk)
        out.addRc = c->AddData(bytes + pos, int(std::min(chunk, pcm.size() - pos)));
    out.finishRc = c->Finish(nullptr, 0, 0);
    delete c;
    out.file = std::move(io.data);
    return out;
}

}  // namespace encodertest
