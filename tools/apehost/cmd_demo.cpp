// `apehost demo`: a first run with no files at hand. Generates a few seconds of the built-in
// test signal, encodes it at each of the five levels through the add-in into a host memory
// stream, decodes each result back through a reader, and prints size, ratio, speed (as a
// multiple of real time) and whether the round trip is bit-exact.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "tools/apehost/addin_host.h"
#include "tools/apehost/commands.h"
#include "tools/apehost/console.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/progress.h"
#include "tools/apehost/test_signal.h"
#include "tools/apehost/tool_error.h"

namespace apehost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44100;
// In 16-bit stereo a block is 4 bytes, so one Write carries up to 16384 bytes; the factor 4 in
// Encode is this block size and has to agree with nBlockAlign.
constexpr uint32_t kBlocksPerWrite = 4096;
// Takes the place of the file name in error messages, since the demo has no file to name.
const char* const kWhere = "demo";

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The level is set on the shared host, not on the encoder, so it has to be set before
// CreateEncoder.
std::vector<uint8_t> Encode(AddInHost& host, const std::vector<uint8_t>& pcm, int level) {
    host.SetLevelIndex(level);
    ComPtr<hostkit::MemoryStream> stream;
    *stream.Put() = hostkit::MemoryStream::Create({});
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = kRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = kRate * 4;
    {
        // The inner scope releases the encoder and its buffer before the stream's bytes are taken
        // below.
        ComPtr<ISoundEncoder2> encoder = host.CreateEncoder();
        Check(encoder->Open(stream.get(), &format), kWhere, "the encoder's Open");
        Check(encoder->Start(), kWhere, "the encoder's Start");
        ComPtr<hostkit::MediaBuffer> buffer;
        *buffer.Put() = hostkit::MediaBuffer::Create(kBlocksPerWrite * 4);
        // One buffer serves all writes, so its length is set anew each time. One second of signal
        // is 176400 bytes: ten full writes of 16384, then a last one of 12560 (3140 blocks).
        for (size_t at = 0; at < pcm.size(); at += kBlocksPerWrite * 4) {
            const size_t n = pcm.size() - at < kBlocksPerWrite * 4 ? pcm.size() - at : kBlocksPerWrite * 4;
            std::memcpy(buffer->bytes(), pcm.data() + at, n);
            buffer->set_length(static_cast<DWORD>(n));
            Check(encoder->Write(buffer.get(), 0), kWhere, "the encoder's Write");
        }
        Check(encoder->Finish(), kWhere, "the encoder's Finish");
    }
    return stream->data();
}

// Collects PCM until Read returns S_FALSE and checks no length itself: a decode that ends early
// returns fewer bytes, which RunDemo's comparison reports as a mismatch.
std::vector<uint8_t> Decode(AddInHost& host, const std::vector<uint8_t>& ape) {
    ComPtr<hostkit::MemoryStream> stream;
    *stream.Put() = hostkit::MemoryStream::Create(ape);
    ComPtr<ISoundReader> reader = host.CreateReader();
    Check(reader->Open(stream.get(), 1), kWhere, "Open for decoding");
    DWORD bufferBytes = 0;
    Check(reader->GetBufferSize(&bufferBytes), kWhere, "GetBufferSize");
    if (bufferBytes == 0) bufferBytes = 4096;
    ComPtr<hostkit::MediaBuffer> buffer;
    *buffer.Put() = hostkit::MediaBuffer::Create(bufferBytes);
    std::vector<uint8_t> pcm;
    for (;;) {
        const HRESULT hr = reader->Read(buffer.get());
        // S_FALSE is a success code, so it needs its own test ahead of the failure check.
        if (hr == S_FALSE) break;
        Check(hr, kWhere, "Read");
        pcm.insert(pcm.end(), buffer->bytes(), buffer->bytes() + buffer->length());
    }
    return pcm;
}

}  // namespace

int RunDemo(const std::string& addin, const DemoOptions& options) {
    AddInHost host(addin);
    // Adding 0.5 before the truncating cast rounds to the nearest block: 1.00002 s is 44100.88
    // blocks and becomes 44101.
    const uint32_t blocks = static_cast<uint32_t>(options.seconds * kRate + 0.5);
    const std::vector<uint8_t> pcm = MakeTestSignal(blocks, kRate);
    // Taken from the rounded block count, not from the option, so the speeds relate to the signal
    // really encoded.
    const double audioSeconds = static_cast<double>(blocks) / kRate;
    PrintText(
        "apehost demo: %.1f s of a built-in test signal (%u Hz, 16 bits, 2 channels, %zu bytes of PCM)\n",
        audioSeconds, static_cast<unsigned>(kRate), pcm.size());
    PrintText("add-in: %s\n\n", addin.c_str());
    PrintText("%-14s %10s %8s %10s %10s  %s\n", "level", "size", "ratio", "encode", "decode", "bit-exact");
    FlushStdout();
    int status = kExitOk;
    Progress progress("demo", 5);
    for (int level = 0; level < 5; ++level) {
        // The encode time includes creating the encoder and copying the PCM into its buffer; the
        // decode time likewise includes creating and opening the reader.
        const Clock::time_point t0 = Clock::now();
        const std::vector<uint8_t> ape = Encode(host, pcm, level);
        const Clock::time_point t1 = Clock::now();
        const std::vector<uint8_t> back = Decode(host, ape);
        const Clock::time_point t2 = Clock::now();
        // Vector equality compares the length as well as every byte. A mismatch sets the exit
        // status, but the remaining levels still run.
        const bool exact = back == pcm;
        if (!exact) status = kExitFailure;
        progress.Done();
        // The ratio is compressed size over PCM size, so smaller is better. For speed, 10 s of
        // audio handled in 0.05 s shows as 200.0x.
        PrintText("%-14s %10zu %7.1f%% %9.1fx %9.1fx  %s\n", LevelName(level).c_str(), ape.size(),
                  100.0 * static_cast<double>(ape.size()) / static_cast<double>(pcm.size()),
                  audioSeconds / Seconds(t1 - t0), audioSeconds / Seconds(t2 - t1), exact ? "yes" : "NO");
        FlushStdout();
        progress.Update(static_cast<uint64_t>(level + 1));
    }
    if (status != kExitOk) std::fprintf(stderr, "apehost: demo: a round trip was not bit-exact\n");
    return status;
}

}  // namespace apehost
