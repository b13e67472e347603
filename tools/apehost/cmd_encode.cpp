// `apehost encode`: reads a WAV file and writes APE through the add-in's encoder: level by
// the encoder creator's SetConfig, the source format kept (IEncoderSourceFormat) with the WAV
// file's own bytes around the samples, then Open, Start, Write of media buffers, Finish.
// With --sixteen-bit the add-in converts to 16-bit PCM; 32-bit float input is then widened to
// 64-bit here, since that encoder takes 64-bit float.
#include <cstring>
#include <memory>

#include "host/file_stream.h"
#include "host/media_buffer.h"
#include "tools/apehost/addin_host.h"
#include "tools/apehost/ape_facts.h"
#include "tools/apehost/ape_tag_edit.h"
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

// What the add-in refuses in a format, named: the checks its Open makes, in its order.
std::string OpenHint(HRESULT hr, const WaveFormatInfo& f, bool keep) {
    if (hr != SND_E_ENC_FORMAT && hr != SND_E_ENC_BITS) return "";
    const std::string what = f.kind == SampleKind::Float ? std::to_string(f.bits) + "-bit float"
                             : f.kind == SampleKind::Pcm ? std::to_string(f.bits) + "-bit PCM"
                                                         : "";
    if (f.channels > 32) return " (" + std::to_string(f.channels) + " channels; an APE file holds 1 to 32)";
    if (f.sampleRate < 1 || f.sampleRate > 1000000)
        return " (" + std::to_string(f.sampleRate) + " Hz; an APE file holds 1 to 1000000 Hz)";
    if (f.kind == SampleKind::Other) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "0x%04X", f.tag);
        return std::string(" (format tag ") + tag + " is neither PCM nor IEEE float)";
    }
    if (f.kind == SampleKind::Float && f.bits != 32 && f.bits != 64)
        return " (" + what + "; 32 and 64-bit float are supported)";
    if (keep && f.channels == 7 && (f.bits == 16 || f.bits == 24))
        return " (7 channels of " + what + ": no decoder of the format reads their seventh channel back)";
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

// What --sixteen-bit does to samples that are not 16-bit PCM, for the one line encode prints.
std::string ConversionNote(const WaveFormatInfo& f) {
    const std::string what = f.kind == SampleKind::Float ? std::to_string(f.bits) + "-bit float"
                                                         : std::to_string(f.bits) + "-bit PCM";
    return what +
           " is stored as 16-bit PCM (--sixteen-bit): the APE file is not a lossless copy of the input";
}

// A failed encoder call on the output: the system's words when the file stream failed (a
// full disk), the call and its code otherwise.
void CheckOutput(HRESULT hr, IStream* stream, const std::string& output, const std::string& what) {
    if (!FAILED(hr)) return;
    const unsigned long system = hostkit::FileStreamError(stream);
    if (system != 0) throw ToolError(output + ": write error: " + SystemErrorText(system));
    throw CallFailed(output, what, hr);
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
    const bool keep = !options.sixteenBit;
    if (wav.toEnd())
        Warn(inName +
             ": the data chunk gives no length (0 or 0xFFFFFFFF, as streaming writers leave it): "
             "reading the audio to the end of the input");
    const uint64_t pcm16Expected = wav.dataBytes() / f.blockAlign * f.channels * 2;
    // (The source format kept, the compressor's own room decides: it refuses what does not fit.)
    if (!keep && pcm16Expected > kMaxPcmBytes) throw ToolError(LimitMessage(inName, pcm16Expected, false));
    const uint64_t expectedBlocks = wav.toEnd() ? 0 : wav.dataBytes() / f.blockAlign;
    if (expectedBlocks > kMaxBlocks)
        throw ToolError(inName + ": " + std::to_string(expectedBlocks) + " blocks; one APE file holds at most " +
                        std::to_string(kMaxBlocks) + " blocks (the interface's 32-bit counts): split the input");

    // 32-bit float goes to the encoder as 64-bit float (the same format with the width
    // doubled), unless the encoder keeps the source format, which stores 32-bit float as it is.
    std::vector<uint8_t> format = wav.formatBytes();
    const bool widen = f.kind == SampleKind::Float && f.bits == 32 && !keep;
    const uint32_t outAlign = widen ? f.blockAlign * 2u : f.blockAlign;
    if (widen) {
        Set16(&format, 12, outAlign);
        Set32(&format, 8, outAlign * f.sampleRate);
        Set16(&format, 14, 64);
        if (f.tag == 0xFFFE && format.size() >= 40) Set16(&format, 18, 64);  // valid bits
    }
    // The source's own bytes around the samples go with them when the samples are stored as
    // they are; a regular file tells before the audio whether they fit.
    const bool unchanged = keep && !(f.kind == SampleKind::Float && f.bits == 64);
    const uint64_t audioBytes = wav.dataBytes() - wav.dataBytes() % f.blockAlign;
    const int64_t restKnown = wav.restBytes(audioBytes);
    std::string containerNote;
    if (unchanged && !wav.headerFits())
        containerNote = "its WAV header is more than the 8 MiB an APE file stores";
    else if (unchanged && restKnown > static_cast<int64_t>(WavReader::kContainerLimit))
        containerNote = "the " + std::to_string(restKnown) +
                        " bytes after its audio are more than the 8 MiB an APE file stores";
    bool storeContainer = unchanged && containerNote.empty();

    OutputFile output(job.output, options.files.force, {in}, OutputFile::Access::Seekable);

    uint64_t blocks = 0;
    uint64_t clipped = 0;
    {
        ComPtr<IStream> stream;
        const HRESULT hs =
            hostkit::CreateFileStream(output.workPath(), hostkit::FileMode::Create, stream.Put());
        if (FAILED(hs)) throw ToolError(output.name() + ": cannot create the output: " + DescribeResult(hs));
        ComPtr<ISoundEncoder2> encoder = host.CreateEncoder();
        // Always said, so that the add-in's settings file (KeepFormat) does not choose for the user.
        ComPtr<IEncoderSourceFormat> option;
        Check(encoder->QueryInterface(IID_IEncoderSourceFormat, reinterpret_cast<void**>(option.Put())),
              output.name(), "QueryInterface for IEncoderSourceFormat");
        Check(option->SetKeepFormat(keep ? TRUE : FALSE), output.name(), "SetKeepFormat");
        // A length the WAV header gives sizes the file's seek table to its frames.
        if (expectedBlocks > 0)
            Check(option->SetExpectedBlocks(static_cast<LONGLONG>(expectedBlocks)), output.name(),
                  "SetExpectedBlocks");
        const HRESULT ho = encoder->Open(stream.get(), reinterpret_cast<const WAVEFORMATEX*>(format.data()));
        if (FAILED(ho))
            throw ToolError(inName + ": the encoder's Open failed: " + DescribeResult(ho) +
                            OpenHint(ho, f, keep));
        if (storeContainer) {
            const std::vector<uint8_t>& header = wav.header();
            Check(option->SetWavContainer(header.data(), static_cast<DWORD>(header.size()), nullptr, 0),
                  output.name(), "SetWavContainer");
        }
        const HRESULT hst = encoder->Start();
        if (FAILED(hst)) {
            const std::string setting = options.levelIndex < 0 ? host.SettingsProblem() : std::string();
            if (!setting.empty()) throw ToolError(setting);
            const unsigned long system = hostkit::FileStreamError(stream.get());
            if (system != 0) throw ToolError(output.name() + ": write error: " + SystemErrorText(system));
            throw ToolError(inName + ": the encoder's Start failed: " + DescribeResult(hst) +
                            (f.channels > 2 && !keep
                                 ? " (" + std::to_string(f.channels) +
                                       " channels; 1 or 2 are stored as 16-bit PCM, up to "
                                       "32 without --sixteen-bit)"
                                 : OpenHint(SND_E_ENC_FORMAT, f, keep)));
        }
        if (keep) {
            if (!unchanged)
                Warn(inName +
                     ": 64-bit float is stored as 32-bit float (the widest the format holds); its WAV header is "
                     "not kept, decode writes a new one");
        } else if (!(f.kind == SampleKind::Pcm && f.bits == 16)) {
            Warn(inName + ": " + ConversionNote(f));
        }

        const size_t chunk = static_cast<size_t>(kBlocksPerWrite) * f.blockAlign;
        ComPtr<hostkit::MediaBuffer> buffer;
        *buffer.Put() = hostkit::MediaBuffer::Create(kBlocksPerWrite * outAlign);
        // The input is read straight into the encoder's buffer, unless it is widened on the way.
        std::vector<uint8_t> input(widen ? chunk : 0);
        uint8_t* const source = widen ? input.data() : buffer->bytes();
        std::vector<uint8_t> partial;  // an incomplete last block: not audio, kept with what follows
        Progress progress("encoding", wav.dataBytes() / f.blockAlign);
        for (;;) {
            size_t got = 0;
            while (got < chunk) {
                const size_t n = wav.Read(source + got, chunk - got);
                if (n == 0) break;
                got += n;
            }
            const size_t whole = got - got % f.blockAlign;
            partial.assign(source + whole, source + got);
            if (whole == 0) break;
            if (!keep && (blocks + whole / f.blockAlign) * f.channels * 2 > kMaxPcmBytes)
                throw ToolError(LimitMessage(inName, kMaxPcmBytes, true));
            if (f.kind == SampleKind::Float && !keep) {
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
            CheckOutput(encoder->Write(buffer.get(), 0), stream.get(), output.name(), "the encoder's Write");
            blocks += whole / f.blockAlign;
            progress.Update(blocks);
            if (got < chunk) break;
        }
        progress.Done();
        if (storeContainer) {
            std::vector<uint8_t> rest;
            if (wav.ReadRest(partial.data(), partial.size(), &rest)) {
                Check(option->SetWavContainer(nullptr, 0, rest.data(), static_cast<DWORD>(rest.size())),
                      output.name(), "SetWavContainer");
            } else {
                containerNote = "the bytes after its audio are more than the 8 MiB an APE file stores";
                storeContainer = false;
            }
        }
        CheckOutput(encoder->Finish(), stream.get(), output.name(), "the encoder's Finish");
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
    // The level the file was written at, whoever chose it.
    ApeFacts written;
    std::string ignored;
    const int levelIndex = ReadApeFacts(output.workPath(), &written, &ignored)
                               ? written.compressionLevel / 1000 - 1
                               : options.levelIndex;
    AppendApeTag(output.workPath(), output.name(), options.tag);
    const long long size = static_cast<long long>(FileSizeOf(output.workPath()));
    output.Commit();

    if (!containerNote.empty())
        Warn(inName + ": " + containerNote + ": the samples are kept, decode writes a new WAV header");
    if (clipped > 0)
        Warn(inName + ": " + Count(clipped, "float sample") + " beyond the 16-bit range " +
             (clipped == 1 ? "was" : "were") + " clipped");
    // The report goes to standard error when the APE file itself goes to standard output.
    const double inputBytes = static_cast<double>(blocks) * f.blockAlign;
    char numbers[256];
    std::snprintf(numbers, sizeof numbers, ", %.3f s, level %s, %lld bytes (%.1f%% of the input)\n",
                  static_cast<double>(blocks) / f.sampleRate, LevelName(levelIndex).c_str(), size,
                  inputBytes > 0 ? 100.0 * static_cast<double>(size) / inputBytes : 0.0);
    const std::string report = inName + " -> " + output.name() + ": " + Count(blocks, "block") + numbers;
    Report(report, job.output == "-");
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
