// Fuzz target: seeking through the reader of the loaded add-in, checked against the codec's
// own decoding from the start.
//
// Input: [seek count] [seeks: 16-bit time, 8-bit read count, 8-bit buffer size each] then the
// file itself.
//
// The oracle decodes the file once from the start with the codec, one frame (or less) per
// call, and marks every block as good (delivered by a call that reported nothing) or damaged.
// Then the reader seeks to each time and reads. What must hold: a Read that succeeds delivers
// exactly the blocks the oracle decoded at that position, all of them good; a Read that ends
// before the last block does so at a damaged block (damage is reported wherever it is met, and
// every good block before it is delivered); after the last block there is only the end.
#include <cstdint>
#include <memory>
#include <vector>

#include "addin/interfaces/sound_interfaces.h"
#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"
#include "fuzz/addin_host.h"
#include "fuzz/fuzz_support.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"

namespace {

constexpr int kMaxSeeks = 12;
// Files whose decoded audio is larger are left out: the oracle holds all of it, and a short
// hostile header that claims long frames would cost up to a second of decoding per input.
// Two whole frames and a part of 16-bit stereo at 73728 blocks a frame still fit (the seek
// regressions have that shape).
constexpr int64_t kMaxPcmBytes = 512 << 10;

struct Oracle {
    int64_t total = 0;
    int align = 0;
    uint32_t rate = 0;
    std::vector<uint8_t> pcm;
    std::vector<bool> good;
};

// False when the codec does not open the file or its audio is too large to hold.
bool DecodeFromStart(const std::vector<uint8_t>& file, Oracle* o) {
    CMemoryIO io(file);
    int error = 0;
    std::unique_ptr<IAPEDecompress> decoder(CreateIAPEDecompressEx(&io, &error));
    if (!decoder) return false;
    o->total = decoder->GetInfo(APE_INFO_TOTAL_BLOCKS);
    o->align = int(decoder->GetInfo(APE_INFO_BLOCK_ALIGN));
    o->rate = uint32_t(decoder->GetInfo(APE_INFO_SAMPLE_RATE));
    const int64_t perFrame = decoder->GetInfo(APE_INFO_BLOCKS_PER_FRAME);
    if (o->total <= 0 || o->align <= 0 || o->rate == 0 || perFrame <= 0) return false;
    if (o->total * o->align > kMaxPcmBytes) {
        FUZZ_TRACE("%lld blocks: too long for the oracle, input left out\n", (long long)o->total);
        return false;
    }
    o->pcm.assign(size_t(o->total) * o->align, 0);
    o->good.assign(size_t(o->total), false);
    int64_t at = 0;
    while (at < o->total) {
        const int64_t toFrameEnd = perFrame - at % perFrame;
        int got = 0;
        const int rc =
            decoder->GetData(reinterpret_cast<char*>(o->pcm.data()) + at * o->align, int(toFrameEnd), &got);
        FUZZ_CHECK(got >= 0 && got <= toFrameEnd);
        if (got == 0) break;
        for (int64_t b = at; b < at + got; ++b) o->good[size_t(b)] = rc == 0;
        at += got;
    }
    FUZZ_CHECK(at == o->total);  // damaged or not, every block of the file comes out
    return true;
}

// The block that Seek moves to for a time: rounded to nearest, within the file.
int64_t BlockOf(LONG ms, const Oracle& o) {
    const int64_t scaled = int64_t(ms) * o.rate;
    int64_t block = (scaled >= 0 ? scaled + 500 : scaled - 500) / 1000;
    if (block < 0) block = 0;
    if (block >= o.total) block = o.total - 1;
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TheAddIn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::AddInHost& host = fuzz::TheAddIn();
    fuzz::InputReader in(data, size);
    struct SeekCommand {
        uint16_t time;
        uint8_t reads, buffer;
    };
    std::vector<SeekCommand> seeks(in.U8() % (kMaxSeeks + 1));
    for (SeekCommand& s : seeks) {
        s.time = in.U16();
        s.reads = in.U8();
        s.buffer = in.U8();
    }
    const std::vector<uint8_t> file = in.Rest();
    Oracle oracle;
    if (!DecodeFromStart(file, &oracle)) return 0;

    if (host.configureContent) host.configureContent(0, 0);
    hostkit::MemoryStreamOptions options;
    options.name = "/music/fuzz.ape";
    hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(file, options);
    ISoundReader* reader = nullptr;
    FUZZ_CHECK(host.readers->CreateReader(&reader) == S_OK && reader);
    FUZZ_CHECK(reader->Open(stream, 1) == S_OK);  // the codec opened it above

    for (const SeekCommand& s : seeks) {
        // Times in the first 65 seconds to the millisecond, or over 36 minutes in 33 ms steps.
        LONG ms = (s.buffer & 0x80) ? LONG(s.time) * 33 : LONG(s.time);
        FUZZ_CHECK(reader->Seek(&ms) == S_OK);
        int64_t position = BlockOf(ms, oracle);
        FUZZ_TRACE("Seek(%ld ms) to block %lld\n", long(ms), (long long)position);
        // Buffers of 1 to 128 blocks, plus a few bytes that hold no whole block.
        const DWORD capacity = DWORD((s.buffer & 0x7F) + 1) * DWORD(oracle.align) + (s.buffer & 3);
        hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(capacity);
        for (int r = 0; r <= s.reads % 64; ++r) {
            const HRESULT hr = reader->Read(buffer);
            FUZZ_TRACE("  Read at block %lld = %08x, %u bytes\n", (long long)position, unsigned(hr),
                       unsigned(buffer->length()));
            FUZZ_CHECK(buffer->GuardIntact());
            if (hr == S_OK) {
                const DWORD bytes = buffer->length();
                FUZZ_CHECK(bytes > 0 && bytes % oracle.align == 0);
                const int64_t blocks = bytes / oracle.align;
                FUZZ_CHECK(position + blocks <= oracle.total);
                for (int64_t b = position; b < position + blocks; ++b) FUZZ_CHECK(oracle.good[size_t(b)]);
                FUZZ_CHECK(std::memcmp(buffer->bytes(), oracle.pcm.data() + position * oracle.align, bytes) ==
                           0);
                position += blocks;
                continue;
            }
            FUZZ_CHECK(hr == S_FALSE);
            // The end, or damage right where the reading stands: then how far the reader moved
            // is not told, so this seek's reading ends.
            FUZZ_CHECK(position >= oracle.total || !oracle.good[size_t(position)]);
            break;
        }
        FUZZ_CHECK(buffer->Release() == 0);
    }
    FUZZ_CHECK(reader->Release() == 0);
    FUZZ_CHECK(stream->references() == 1);
    stream->Release();
    return 0;
}
