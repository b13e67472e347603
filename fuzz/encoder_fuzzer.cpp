// Fuzz target: the encoder through the loaded add-in.
//
// Input: [format tag kind] [bits] [channels] [level] [write count] [write sizes: 2 bytes
// each] then the sample bytes, which the writes take in order. The format may be integer PCM,
// floating point, either in the extensible form, or something else; widths and channel
// counts include ones the encoder refuses. The level is chosen through the encoder creator's
// SetConfig (or left to the saved default). The top bit of the level byte switches the
// encoder to keeping the source format (IEncoderSourceFormat), where the channel byte's
// upper bits reach up to 9 channels.
//
// What must hold: every call ends in a result code of its contract; Finish answers S_OK, or
// SND_E_ENC_FORMAT when the writes together end inside a block; when Open, Start and every
// Write succeed, the stream holds a complete file that the codec decodes back to exactly the
// converted input (all writes in a row, however they cut the samples, cut to whole blocks)
// or, with the format kept, to exactly the input (64-bit float narrowed to 32-bit float), at
// the input's rate and channel count; after the last Release the stream and the content
// objects have their references back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "addin/interfaces/sound_interfaces.h"
#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"
#include "encoder/sample_conversion.h"
#include "fuzz/addin_host.h"
#include "fuzz/fuzz_support.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"

namespace {

const WORD kBits[8] = {8, 16, 24, 32, 64, 16, 12, 0};
constexpr int kMaxWrites = 16;

// The format block as the host would hand it over: plain or extensible (40 bytes).
struct FormatBlock {
    WAVEFORMATEX wfx;
    WORD validBits;
    DWORD channelMask;
    GUID subFormat;
};

FormatBlock MakeFormat(uint8_t kind, WORD bits, WORD channels, DWORD rate) {
    FormatBlock f{};
    f.wfx.nChannels = channels;
    f.wfx.nSamplesPerSec = rate;
    f.wfx.wBitsPerSample = bits;
    f.wfx.nBlockAlign = WORD(channels * (bits / 8));
    f.wfx.nAvgBytesPerSec = f.wfx.nBlockAlign * rate;
    switch (kind % 5) {
        case 0: f.wfx.wFormatTag = 1; break;  // integer PCM
        case 1: f.wfx.wFormatTag = 3; break;  // floating point
        case 2:
        case 3:
            f.wfx.wFormatTag = 0xFFFE;
            f.wfx.cbSize = 22;
            f.validBits = bits;
            f.subFormat = (kind % 5) == 2 ? kSubtypePcm : kSubtypeIeeeFloat;
            break;
        default: f.wfx.wFormatTag = 2; break;  // neither
    }
    return f;
}

// Decodes a whole file with the codec; false when it cannot be opened or a frame fails.
bool DecodeAll(const std::vector<uint8_t>& file, std::vector<uint8_t>* pcm, int* channels, int* rate, int* bits) {
    CMemoryIO io(file);
    IAPEDecompress* decoder = CreateIAPEDecompressEx(&io, nullptr);
    if (!decoder) return false;
    const int align = int(decoder->GetInfo(APE_INFO_BLOCK_ALIGN));
    *channels = int(decoder->GetInfo(APE_INFO_CHANNELS));
    *rate = int(decoder->GetInfo(APE_INFO_SAMPLE_RATE));
    *bits = int(decoder->GetInfo(APE_INFO_BITS_PER_SAMPLE));
    bool ok = align > 0;
    std::vector<char> buffer(size_t(4096) * (align > 0 ? align : 1));
    while (ok) {
        int got = 0;
        if (decoder->GetData(buffer.data(), 4096, &got) != 0) ok = false;
        if (got <= 0) break;
        pcm->insert(pcm->end(), buffer.begin(), buffer.begin() + size_t(got) * align);
    }
    delete decoder;
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TheAddIn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::AddInHost& host = fuzz::TheAddIn();
    fuzz::InputReader in(data, size);
    const uint8_t kind = in.U8();
    const WORD bits = kBits[in.U8() % 8];
    const uint8_t channelByte = in.U8();
    const uint8_t levelByte = in.U8();
    const bool keep = (levelByte & 0x80) != 0;
    // 3 and 4 (and more) are refused at Start unless the format is kept.
    const WORD channels = WORD(keep ? (channelByte >> 2) % 9 + 1 : channelByte % 4 + 1);
    const uint8_t level = (levelByte & 0x7F) % 6;  // 5: the saved level
    const int writeCount = in.U8() % (kMaxWrites + 1);
    std::vector<uint16_t> sizes;
    for (int i = 0; i < writeCount; ++i) sizes.push_back(in.U16());
    const DWORD rate = (kind & 0x80) ? 8000 : 44100;

    EncoderConfig config{level == 5 ? CONFIG_DEFAULT : CONFIG_LIST, level, 0};
    FUZZ_CHECK(host.encoders->SetConfig(&config) == S_OK);
    if (host.configureContent) host.configureContent(1, 1);

    hostkit::MemoryStream* stream = hostkit::MemoryStream::Create({});
    ISoundEncoder* encoder = nullptr;
    FUZZ_CHECK(host.encoders->CreateEncoder(&encoder) == S_OK && encoder);
    ISoundEncoder2* encoder2 = nullptr;
    FUZZ_CHECK(encoder->QueryInterface(IID_ISoundEncoder2, reinterpret_cast<void**>(&encoder2)) == S_OK);
    encoder->Release();

    IEncoderSourceFormat* option = nullptr;
    FUZZ_CHECK(encoder2->QueryInterface(IID_IEncoderSourceFormat, reinterpret_cast<void**>(&option)) == S_OK);
    FUZZ_CHECK(option->SetKeepFormat(keep ? TRUE : FALSE) == S_OK);

    const FormatBlock format = MakeFormat(kind, bits, channels, rate);
    const HRESULT opened = encoder2->Open(stream, &format.wfx);
    const bool isFloat = IsFloatWaveFormat(&format.wfx), isPcm = IsPcmWaveFormat(&format.wfx);
    const bool floatWidth = keep ? (bits == 32 || bits == 64) : bits == 64;
    const bool pcmWidth = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    const WORD storedBits = !keep ? 16 : (bits == 64 ? 32 : bits);
    // Seven channels of 16 or 24 bits are the one count the kept format refuses.
    const bool shapeOk = !keep || !(channels == 7 && (storedBits == 16 || storedBits == 24));
    if (isFloat && !floatWidth) FUZZ_CHECK(opened == SND_E_ENC_BITS);
    if (!isFloat && !isPcm) FUZZ_CHECK(opened == SND_E_ENC_FORMAT);
    if (isFloat && floatWidth) FUZZ_CHECK(opened == (shapeOk ? S_OK : SND_E_ENC_FORMAT));
    if (isPcm && pcmWidth) FUZZ_CHECK(opened == (shapeOk ? S_OK : SND_E_ENC_FORMAT));

    FUZZ_TRACE("Open(tag %04x, %u bits, %u channels) = %08x\n", unsigned(format.wfx.wFormatTag), unsigned(bits),
               unsigned(channels), unsigned(opened));
    bool complete = opened == S_OK;
    std::vector<uint8_t> expected;
    if (opened == S_OK) {
        const HRESULT started = encoder2->Start();
        if (channels > 2 && !keep) FUZZ_CHECK(started == SND_E_ENC_FORMAT);
        if (channels <= 2 || keep) FUZZ_CHECK(started == S_OK);
        FUZZ_CHECK(option->SetKeepFormat(keep ? FALSE : TRUE) == (started == S_OK ? E_UNEXPECTED : S_OK));
        complete = started == S_OK;
        for (uint16_t bytes : sizes) {
            std::vector<uint8_t> chunk = in.Bytes(bytes);
            hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(DWORD(chunk.size()));
            if (!chunk.empty()) std::memcpy(buffer->bytes(), chunk.data(), chunk.size());
            buffer->set_length(DWORD(chunk.size()));
            const HRESULT wrote = encoder2->Write(buffer, 0);
            FUZZ_CHECK(buffer->Release() == 0);
            if (started == S_OK) FUZZ_CHECK(wrote == S_OK);
            if (wrote != S_OK) complete = false;
            // The writes in a row, converted at the end: a sample split between writes counts.
            expected.insert(expected.end(), chunk.begin(), chunk.end());
        }
        // Input that ends inside a block is dropped and reported; the file is complete all the same.
        const size_t inputBlock = size_t(channels) * (bits / 8);
        const bool whole = expected.size() % inputBlock == 0;
        const HRESULT finished = encoder2->Finish();
        if (started == S_OK) FUZZ_CHECK(finished == (whole ? S_OK : SND_E_ENC_FORMAT));
        if (finished != S_OK && finished != SND_E_ENC_FORMAT) complete = false;
    }
    option->Release();
    FUZZ_CHECK(encoder2->Release() == 0);

    if (complete) {
        if (keep && bits == 64) {
            std::vector<uint8_t> narrowed(expected.size() / 2 + 8);
            narrowed.resize(
                size_t(DoubleToFloat32(expected.data(), narrowed.data(), DWORD(expected.size()), 32)));
            expected.swap(narrowed);
        } else if (!keep && !expected.empty()) {
            std::vector<uint8_t> converted(expected.size() * 2 + 8);
            const DWORD n = DWORD(expected.size());
            converted.resize(size_t(isFloat ? DoubleToPcm(expected.data(), converted.data(), n, 16)
                                            : PcmToPcm16(expected.data(), converted.data(), n, bits)));
            expected.swap(converted);
        }
        const size_t align = size_t(channels) * (storedBits / 8);
        expected.resize(expected.size() / align * align);
        std::vector<uint8_t> decoded;
        int decodedChannels = 0, decodedRate = 0, decodedBits = 0;
        FUZZ_CHECK(DecodeAll(stream->data(), &decoded, &decodedChannels, &decodedRate, &decodedBits));
        FUZZ_CHECK(decodedChannels == channels && decodedRate == int(rate) && decodedBits == storedBits);
        FUZZ_TRACE("complete file of %zu bytes, %zu PCM bytes\n", stream->data().size(), decoded.size());
        FUZZ_CHECK(decoded == expected);
    }
    FUZZ_CHECK(stream->references() == 1);
    stream->Release();
    if (host.liveContentObjects) FUZZ_CHECK(host.liveContentObjects() == 0);
    return 0;
}
