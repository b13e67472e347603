// `apehost encode`: reads a WAV file and writes APE through the add-in's encoder: level by
// the encoder creator's SetConfig, then Open, Start, Write of media buffers, Finish. 32-bit
// float input is widened to 64-bit here, since the encoder takes 64-bit float.
#include <cstring>
#include <memory>

#include "host/file_stream.h"
#include "host/media_buffer.h"
#include "tools/apehost/addin_host.h"
#include "tools/apehost/batch.h"
#include "tools/apehost/commands.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/messages.h"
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

namespace {

// The most 16-bit PCM one APE file holds as the add-in writes it.
constexpr uint64_t kMaxPcmBytes = 2147483647;
// Blocks the add-in's 32-bit counts reach, with the source format kept too.
constexpr uint64_t kMaxBlocks = 2147483647;

std::string LimitMessage(const std::string& file, uint64_t pcmBytes, bool soFar) {
    return file + ": " + (soFar ? "more than " : "") + std::to_string(pcmBytes) +
           " bytes of 16-bit PCM; one APE file holds at most " + std::to_string(kMaxPcmBytes) +
           " bytes (about 3 h 22 min of 44.1 kHz stereo): split the input";
}

// What the add-in does to samples that are not 16-bit PCM, for the one line encode prints.
std::string ConversionNote(const WaveFormatInfo& f) {
    const std::string what = f.kind == SampleKind::Float ? std::to_string(f.bits) + "-bit float"
                                                         : std::to_string(f.bits) + "-bit PCM";
    return what +
           " is stored as 16-bit PCM (the add-in's format): the APE file is not a lossless copy of the input";
}

// Whether a float sample leaves the 16-bit range once scaled (the add-in clamps it there).
bool Clips(double x) {
    const double p = x * 32768.0;
    return !(p < 32767.5 && p >= -32768.5);
}

int EncodeOne(AddInHost& host, const Job& job, const EncodeOptions& options) {
    const std::string& in = job.input;
    if (in != "-" && KindOf(in) == PathKind::Missing) throw ToolError(in + ": no such file");
    WavReader wav(in);
    const std::string inName = in == "-" ? "standard input" : in;
    const WaveFormatInfo f = wav.info();
    CheckInputFormat(inName, f);
    if (wav.toEnd())
        Warn(inName +
             ": the data chunk gives no length (0 or 0xFFFFFFFF, as streaming writers leave it): "
             "reading the audio to the end of the input");
    const uint64_t pcm16Expected = wav.dataBytes() / f.blockAlign * f.channels * 2;
    // (The source format kept, the compressor's own room decides: it refuses what does not fit.)
    if (!options.keepFormat && pcm16Expected > kMaxPcmBytes)
        throw ToolError(LimitMessage(inName, pcm16Expected, false));
    const uint64_t expectedBlocks = wav.toEnd() ? 0 : wav.dataBytes() / f.blockAlign;
    if (expectedBlocks > kMaxBlocks)
        throw ToolError(inName + ": " + std::to_string(expectedBlocks) +
                        " blocks; one APE file holds at most " + std::to_string(kMaxBlocks) +
                        " blocks (the interface's 32-bit counts): split the input");

    // 32-bit float goes to the encoder as 64-bit float (the same format with the width
    // doubled), unless the encoder keeps the source format, which stores 32-bit float as it is.
    std::vector<uint8_t> format = wav.formatBytes();
    const bool widen = f.kind == SampleKind::Float && f.bits == 32 && !options.keepFormat;
    const uint32_t outAlign = widen ? f.blockAlign * 2u : f.blockAlign;
    if (widen) {
        Set16(&format, 12, outAlign);
        Set32(&format, 8, outAlign * f.sampleRate);
        Set16(&format, 14, 64);
        if (f.tag == 0xFFFE && format.size() >= 40) Set16(&format, 18, 64);  // valid bits
    }

    OutputFile output(job.output, options.files.force, {in}, OutputFile::Access::Seekable);

    uint64_t blocks = 0;
    uint64_t clipped = 0;
    {
        ComPtr<IStream> stream;
        const HRESULT hs =
            hostkit::CreateFileStream(output.workPath(), hostkit::FileMode::Create, stream.Put());
        if (FAILED(hs)) throw ToolError(output.name() + ": cannot create the output: " + DescribeResult(hs));
        ComPtr<ISoundEncoder2> encoder = host.CreateEncoder();
        if (options.keepFormat) {
            ComPtr<IEncoderSourceFormat> option;
            Check(encoder->QueryInterface(IID_IEncoderSourceFormat, reinterpret_cast<void**>(option.Put())),
                  output.name(), "QueryInterface for IEncoderSourceFormat");
            Check(option->SetKeepFormat(TRUE), output.name(), "SetKeepFormat");
        }
        // A length the WAV header gives sizes the file's seek table to its frames.
        if (expectedBlocks > 0) {
            ComPtr<IEncoderSourceFormat> option;
            if (SUCCEEDED(encoder->QueryInterface(IID_IEncoderSourceFormat,
                                                  reinterpret_cast<void**>(option.Put()))))
                Check(option->SetExpectedBlocks(static_cast<LONGLONG>(expectedBlocks)), output.name(),
                      "SetExpectedBlocks");
        }
        const HRESULT ho = encoder->Open(stream.get(), reinterpret_cast<const WAVEFORMATEX*>(format.data()));
        if (FAILED(ho))
            throw ToolError(inName + ": the encoder's Open failed: " + DescribeResult(ho) + OpenHint(ho, f));
        const HRESULT hst = encoder->Start();
        if (FAILED(hst)) {
            const std::string setting = options.levelIndex < 0 ? host.SettingsProblem() : std::string();
            if (!setting.empty()) throw ToolError(setting);
            throw ToolError(inName + ": the encoder's Start failed: " + DescribeResult(hst) +
                            (f.channels > 2 && !options.keepFormat
                                 ? " (" + std::to_string(f.channels) +
                                       " channels; 1 or 2 are supported, up to 32 with --keep-format)"
                                 : ""));
        }
        if (options.keepFormat) {
            if (f.kind == SampleKind::Float && f.bits == 64)
                Warn(inName + ": 64-bit float is stored as 32-bit float (the widest the format holds)");
        } else if (!(f.kind == SampleKind::Pcm && f.bits == 16)) {
            Warn(inName + ": " + ConversionNote(f));
        }

        const size_t chunk = static_cast<size_t>(kBlocksPerWrite) * f.blockAlign;
        ComPtr<hostkit::MediaBuffer> buffer;
        *buffer.Put() = hostkit::MediaBuffer::Create(kBlocksPerWrite * outAlign);
        // The input is read straight into the encoder's buffer, unless it is widened on the way.
        std::vector<uint8_t> input(widen ? chunk : 0);
        uint8_t* const source = widen ? input.data() : buffer->bytes();
        Progress progress("encoding", wav.dataBytes() / f.blockAlign);
        for (;;) {
            size_t got = 0;
            while (got < chunk) {
                const size_t n = wav.Read(source + got, chunk - got);
                if (n == 0) break;
                got += n;
            }
            const size_t whole = got - got % f.blockAlign;  // a partial block at the end is not audio
            if (whole == 0) break;
            if (!options.keepFormat && (blocks + whole / f.blockAlign) * f.channels * 2 > kMaxPcmBytes)
                throw ToolError(LimitMessage(inName, kMaxPcmBytes, true));
            if (f.kind == SampleKind::Float) {
                const size_t width = f.bits / 8;
                for (size_t i = 0; i < whole / width; ++i) {
                    double d;
                    if (width == 4) {
                        float x;
                        std::memcpy(&x, source + 4 * i, 4);
                        d = x;
                    } else {
                        std::memcpy(&d, source + 8 * i, 8);
                    }
                    clipped += Clips(d) ? 1 : 0;
                    if (widen) std::memcpy(buffer->bytes() + 8 * i, &d, 8);
                }
            }
            buffer->set_length(static_cast<DWORD>(widen ? whole * 2 : whole));
            Check(encoder->Write(buffer.get(), 0), output.name(), "the encoder's Write");
            blocks += whole / f.blockAlign;
            progress.Update(blocks);
            if (got < chunk) break;
        }
        progress.Done();
        Check(encoder->Finish(), output.name(), "the encoder's Finish");
    }  // the encoder and the stream are released here: the file is complete and closed

    // Finish reports no failure of its own, so read the file back before it counts as written.
    {
        OpenedReader back = OpenReader(host, output.workPath(), true);
        LONG ms = -1;
        Check(back.reader->GetDuration(&ms), output.name(), "GetDuration on the written file");
        if (ms != DurationMs(blocks, f.sampleRate))
            throw ToolError(output.name() + ": the written file reads back as " + std::to_string(ms) +
                            " ms instead of " + std::to_string(DurationMs(blocks, f.sampleRate)) + " ms");
    }
    const long long size = static_cast<long long>(FileSizeOf(output.workPath()));
    output.Commit();

    if (clipped > 0)
        Warn(inName + ": " + std::to_string(clipped) + " float samples beyond the 16-bit range were clipped");
    // The report goes to standard error when the APE file itself goes to standard output.
    const double inputBytes = static_cast<double>(blocks) * f.blockAlign;
    char numbers[256];
    std::snprintf(numbers, sizeof numbers,
                  ": %llu blocks, %.3f s, level %s, %lld bytes (%.1f%% of the input)\n",
                  static_cast<unsigned long long>(blocks), static_cast<double>(blocks) / f.sampleRate,
                  LevelName(options.levelIndex).c_str(), size,
                  inputBytes > 0 ? 100.0 * static_cast<double>(size) / inputBytes : 0.0);
    const std::string report = inName + " -> " + output.name() + numbers;
    if (job.output == "-") {
        std::fwrite(report.data(), 1, report.size(), stderr);
    } else {
        std::fwrite(report.data(), 1, report.size(), stdout);
        FlushStdout();
    }
    if (wav.truncated()) {
        Error(inName + ": the input is cut short: its data chunk gives " +
              std::to_string(wav.declaredBytes()) + " bytes, the input holds " +
              std::to_string(wav.readBytes()) + "; encoded what is there");
        return kExitIncomplete;
    }
    return kExitOk;
}

}  // namespace

int RunEncode(const std::string& addin, const EncodeOptions& options) {
    const std::vector<Job> jobs = PlanJobs(options.files, ".ape");
    AddInHost host(addin);
    if (options.levelIndex >= 0) host.SetLevelIndex(options.levelIndex);
    host.CreateEncoder();  // the creators are made once, before any worker needs them
    host.CreateReader();
    return RunJobs(jobs, options.files.jobs, [&](const Job& job) { return EncodeOne(host, job, options); });
}

}  // namespace apehost
