// Helpers of the hardening suites (see hardening_support.h).
#include "tests/hardening/hardening_support.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"
#include "host/media_buffer.h"

namespace hardening {

// The noise generator steps once per sample in interleaved order, so a given seed and channel
// count give the same bytes each time, and a shorter signal is a prefix of a longer one.
std::vector<uint8_t> Signal16(int blocks, int channels, uint32_t seed) {
    std::vector<uint8_t> pcm(size_t(blocks) * channels * 2);
    uint32_t lcg = seed * 2654435761u + 1;
    size_t at = 0;
    for (int i = 0; i < blocks; ++i) {
        for (int c = 0; c < channels; ++c) {
            lcg = lcg * 1664525u + 1013904223u;
            // The top 24 bits of the state, scaled to [0, 1) and centred, give noise within ±0.1.
            const double noise = (double(lcg >> 8) / double(1u << 24) - 0.5) * 0.2;
            // The amplitudes add up to at most 0.45 + 0.25 + 0.1 = 0.8, so the 16-bit conversion
            // needs no clamp. Multiplying i by 1e-6 first keeps the square in double; as an int, i
            // * i would overflow past block 46340.
            double x = 0.45 * std::sin(i * (0.031 + 0.007 * c)) + 0.25 * std::sin(i * 1e-6 * i) + noise;
            // Every second run of 700 blocks is inverted and slightly quieter, which makes the
            // jumps.
            if ((i / 700) % 2 == 1) x = -x * 0.9;
            const int v = int(std::lround(x * 32767.0));
            pcm[at++] = uint8_t(v);
            pcm[at++] = uint8_t(v >> 8);
        }
    }
    return pcm;
}

WAVEFORMATEX Pcm16(int channels, DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = 1;
    f.nChannels = WORD(channels);
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = WORD(2 * channels);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

WAVEFORMATEX FormatOf(int bits, bool floating, int channels, DWORD rate) {
    WAVEFORMATEX f = Pcm16(channels, rate);
    f.wFormatTag = floating ? 3 : 1;
    f.wBitsPerSample = WORD(bits);
    // Must follow the new sample size, as the byte rate is derived from it: 24-bit stereo gives 2
    // * 24 / 8 = 6.
    f.nBlockAlign = WORD(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

std::vector<uint8_t> SignalOf(int blocks, const WAVEFORMATEX& format, uint32_t seed) {
    const std::vector<uint8_t> base = Signal16(blocks, format.nChannels, seed);
    const int bytes = format.wBitsPerSample / 8;
    std::vector<uint8_t> out;
    out.reserve(base.size() / 2 * size_t(bytes));
    for (size_t i = 0; i < base.size(); i += 2) {
        const int16_t v = int16_t(uint16_t(base[i] | (base[i + 1] << 8)));
        uint32_t w;
        if (format.wFormatTag == 3) {
            const float x = float(v) / 32768.0f;
            std::memcpy(&w, &x, 4);
        } else if (bytes == 1) {
            // 8-bit PCM is unsigned with silence at 128: -32768 becomes 0 and 32767 becomes 255.
            w = uint32_t(v / 256 + 128);
        } else {
            // The 16-bit value in the top bits, with low bits from the value itself.
            w = uint32_t(int32_t(v) * (1 << (8 * bytes - 16))) |
                (uint32_t(v) & ((1u << (8 * bytes - 16)) - 1));
        }
        // Little-endian; for 24 bits this also drops the sign-extension byte of a negative value.
        for (int b = 0; b < bytes; ++b) out.push_back(uint8_t(w >> (8 * b)));
    }
    return out;
}

std::vector<uint8_t> Compress16(const std::vector<uint8_t>& pcm, int channels, int level) {
    const WAVEFORMATEX format = Pcm16(channels);
    // Declared before the compressor so that it is destroyed after it.
    CMemoryIO out;
    std::unique_ptr<IAPECompress> compressor(CreateIAPECompress(nullptr));
    if (!compressor) return {};
    std::vector<uint8_t> copy(pcm);
    int rc = compressor->StartEx(&out, &format, int(pcm.size()), level);
    // Empty input skips AddData but still goes through Finish. The first nonzero code skips the
    // remaining steps.
    if (rc == 0 && !copy.empty()) rc = compressor->AddData(copy.data(), int(copy.size()));
    if (rc == 0) rc = compressor->Finish(nullptr, 0, 0);
    return rc == 0 ? out.Data() : std::vector<uint8_t>();
}

bool Decode(const std::vector<uint8_t>& file, std::vector<uint8_t>* pcm) {
    CMemoryIO io(file);
    std::unique_ptr<IAPEDecompress> decoder(CreateIAPEDecompressEx(&io, nullptr));
    if (!decoder) return false;
    const int align = int(decoder->GetInfo(APE_INFO_BLOCK_ALIGN));
    const int total = int(decoder->GetInfo(APE_DECOMPRESS_TOTAL_BLOCKS));
    if (align <= 0 || total < 0) return false;
    pcm->assign(size_t(total) * align, 0);
    int done = 0;
    while (done < total) {
        int got = 0;
        if (decoder->GetData(reinterpret_cast<char*>(pcm->data()) + size_t(done) * align, 65536, &got) != 0)
            return false;
        // Success with no blocks before the total is reached counts as failure; otherwise the loop
        // would never end.
        if (got == 0) return false;
        done += got;
    }
    // One more block is requested past the announced total, and it must yield nothing, so a
    // decoder that delivers more than it announced fails too.
    int extra = 0;
    char spare[64];
    return decoder->GetData(spare, 1, &extra) == 0 && extra == 0;
}

// Steps not reached keep their initial E_FAIL. `piece` must be nonzero, or the write loop would
// not advance.
EncodeOutcome EncodeWith(ISoundEncoder2* encoder, IStream* out, const WAVEFORMATEX& format,
                         const std::vector<uint8_t>& pcm, size_t piece) {
    EncodeOutcome r;
    r.open = encoder->Open(out, &format);
    if (r.open == S_OK) r.start = encoder->Start();
    if (r.start == S_OK) {
        // Set up front so that empty input, which makes no Write call, counts as written.
        r.write = S_OK;
        for (size_t at = 0; at < pcm.size() && r.write == S_OK; at += piece) {
            // The last piece may be shorter: 10 bytes in pieces of 4 go as 4, 4 and 2.
            const size_t n = pcm.size() - at < piece ? pcm.size() - at : piece;
            hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(DWORD(n));
            std::copy(pcm.begin() + at, pcm.begin() + at + n, buffer->bytes());
            buffer->set_length(DWORD(n));
            r.write = encoder->Write(buffer, 0);
            buffer->Release();
        }
        // Runs even after a failed Write, so both results are recorded.
        r.finish = encoder->Finish();
    }
    // Uses up the caller's reference on every path, including a failed Open.
    encoder->Release();
    return r;
}

}  // namespace hardening
