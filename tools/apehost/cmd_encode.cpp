// `apehost encode`: reads a WAV file and writes APE through the add-in's encoder: level by
// the encoder creator's SetConfig, then Open, Start, Write of media buffers, Finish. 32-bit
// float input is widened to 64-bit here, since the encoder takes 64-bit float.
#include <cstring>
#include <memory>

#include "host/file_stream.h"
#include "host/media_buffer.h"
#include "tools/apehost/addin_host.h"
#include "tools/apehost/commands.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/progress.h"
#include "tools/apehost/tool_error.h"
#include "tools/apehost/wav_file.h"

namespace apehost {
namespace {

constexpr uint32_t kBlocksPerWrite = 16384;

const char* const kLevelWords[5] = {"fast", "normal", "high", "extra", "insane"};

void Set16(std::vector<uint8_t>* f, size_t at, uint32_t v) {
    (*f)[at] = static_cast<uint8_t>(v);
    (*f)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Set32(std::vector<uint8_t>* f, size_t at, uint32_t v) {
    Set16(f, at, v & 0xFFFF);
    Set16(f, at + 2, v >> 16);
}

// Refuses what the tool cannot hand on sensibly; formats the add-in judges itself (other
// tags, float widths other than 32 and 64) pass, so that its own result code is shown.
void CheckInputFormat(const std::string& file, const WaveFormatInfo& f) {
    const std::string unsupported = file + ": unsupported WAV format: ";
    if (f.channels == 0 || f.blockAlign == 0)
        throw ToolError(unsupported + std::to_string(f.channels) + " channels, block alignment " +
                        std::to_string(f.blockAlign));
    if (f.kind == SampleKind::Pcm && f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32)
        throw ToolError(unsupported + std::to_string(f.bits) +
                        "-bit integer PCM (8, 16, 24 and 32-bit PCM and 32 and 64-bit float are supported)");
    if (f.kind != SampleKind::Other && f.bits % 8 == 0 && f.blockAlign != f.channels * (f.bits / 8))
        throw ToolError(unsupported + "block alignment " + std::to_string(f.blockAlign) + " does not match " +
                        std::to_string(f.channels) + " channels of " + std::to_string(f.bits) + " bits");
}

std::string OpenHint(HRESULT hr, const WaveFormatInfo& f) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "0x%04X", f.tag);
    if (hr == SND_E_ENC_FORMAT) return std::string(" (format tag ") + tag + " is neither PCM nor IEEE float)";
    if (hr == SND_E_ENC_BITS)
        return " (" + std::to_string(f.bits) + "-bit float; 32 and 64-bit float are supported)";
    return "";
}

// Rounded to the nearest millisecond, halves away from zero, as the reader computes it.
int64_t DurationMs(uint64_t blocks, uint32_t rate) {
    return static_cast<int64_t>((blocks * 2000 + rate) / (2ull * rate));
}

}  // namespace

int ParseLevel(const std::string& text) {
    std::string t;
    for (char c : text) t.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    for (int i = 0; i < 5; ++i) {
        if (t == kLevelWords[i] || t == std::to_string((i + 1) * 1000)) return i;
    }
    if (t == "extra-high" || t == "extrahigh") return 3;
    return -1;
}

std::string LevelName(int index) {
    if (index < 0 || index > 4) return "the add-in's setting";
    return std::string(kLevelWords[index]) + " (" + std::to_string((index + 1) * 1000) + ")";
}

int RunEncode(const std::string& addin, const EncodeOptions& options) {
    const std::string& in = options.input;
    if (!FileExists(in)) throw ToolError(in + ": no such file");
    WavReader wav(in);
    const WaveFormatInfo f = wav.info();
    CheckInputFormat(in, f);

    // 32-bit float goes to the encoder as 64-bit float: the same format with the width doubled.
    std::vector<uint8_t> format = wav.formatBytes();
    const bool widen = f.kind == SampleKind::Float && f.bits == 32;
    const uint32_t outAlign = widen ? f.blockAlign * 2u : f.blockAlign;
    if (widen) {
        Set16(&format, 12, outAlign);
        Set32(&format, 8, outAlign * f.sampleRate);
        Set16(&format, 14, 64);
        if (f.tag == 0xFFFE && format.size() >= 40) Set16(&format, 18, 64);  // valid bits
    }

    AddInHost host(addin);
    OutputFile output(options.output, options.force, {in});
    if (options.levelIndex >= 0) host.SetLevelIndex(options.levelIndex);

    uint64_t blocks = 0;
    {
        ComPtr<IStream> stream;
        const HRESULT hs =
            hostkit::CreateFileStream(output.temporaryPath(), hostkit::FileMode::Create, stream.Put());
        if (FAILED(hs)) throw ToolError(options.output + ": cannot create the output: " + DescribeResult(hs));
        ComPtr<ISoundEncoder2> encoder = host.CreateEncoder();
        const HRESULT ho = encoder->Open(stream.get(), reinterpret_cast<const WAVEFORMATEX*>(format.data()));
        if (FAILED(ho))
            throw ToolError(in + ": the encoder's Open failed: " + DescribeResult(ho) + OpenHint(ho, f));
        const HRESULT hst = encoder->Start();
        if (FAILED(hst))
            throw ToolError(in + ": the encoder's Start failed: " + DescribeResult(hst) +
                            (f.channels > 2
                                 ? " (" + std::to_string(f.channels) + " channels; 1 or 2 are supported)"
                                 : ""));

        const size_t chunk = static_cast<size_t>(kBlocksPerWrite) * f.blockAlign;
        std::vector<uint8_t> input(chunk);
        ComPtr<hostkit::MediaBuffer> buffer;
        *buffer.Put() = hostkit::MediaBuffer::Create(kBlocksPerWrite * outAlign);
        Progress progress("encoding", wav.dataBytes() / f.blockAlign);
        for (;;) {
            size_t got = 0;
            while (got < chunk) {
                const size_t n = wav.Read(input.data() + got, chunk - got);
                if (n == 0) break;
                got += n;
            }
            got -= got % f.blockAlign;  // a partial block at the end is not audio
            if (got == 0) break;
            if (widen) {
                const size_t samples = got / 4;
                for (size_t i = 0; i < samples; ++i) {
                    float x;
                    std::memcpy(&x, input.data() + 4 * i, 4);
                    const double d = x;
                    std::memcpy(buffer->bytes() + 8 * i, &d, 8);
                }
                buffer->set_length(static_cast<DWORD>(samples * 8));
            } else {
                std::memcpy(buffer->bytes(), input.data(), got);
                buffer->set_length(static_cast<DWORD>(got));
            }
            Check(encoder->Write(buffer.get(), 0), options.output, "the encoder's Write");
            blocks += got / f.blockAlign;
            progress.Update(blocks);
        }
        progress.Done();
        Check(encoder->Finish(), options.output, "the encoder's Finish");
    }  // the encoder and the stream are released here: the file is complete and closed

    // Finish reports no failure of its own, so read the file back before it counts as written.
    {
        OpenedReader back = OpenReader(host, output.temporaryPath(), true);
        LONG ms = -1;
        Check(back.reader->GetDuration(&ms), options.output, "GetDuration on the written file");
        const uint64_t pcm16Bytes = blocks * f.channels * 2;
        if (pcm16Bytes < 0x80000000ull && ms != DurationMs(blocks, f.sampleRate))
            throw ToolError(options.output + ": the written file reads back as " + std::to_string(ms) +
                            " ms instead of " + std::to_string(DurationMs(blocks, f.sampleRate)) + " ms");
    }
    output.Commit();

    FILE* done = OpenFile(options.output, "rb");
    long long size = -1;
    if (done) {
        std::fseek(done, 0, SEEK_END);
        size = std::ftell(done);
        std::fclose(done);
    }
    const double inputBytes = static_cast<double>(blocks) * f.blockAlign;
    std::printf("%s -> %s: %llu blocks, %.3f s, level %s, %lld bytes (%.1f%% of the input)\n", in.c_str(),
                options.output.c_str(), static_cast<unsigned long long>(blocks),
                static_cast<double>(blocks) / f.sampleRate, LevelName(options.levelIndex).c_str(), size,
                inputBytes > 0 ? 100.0 * static_cast<double>(size) / inputBytes : 0.0);
    return kExitOk;
}

}  // namespace apehost
