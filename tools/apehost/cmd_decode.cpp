// `apehost decode`: decodes APE files through the reader's Read into host media buffers and
// writes the PCM as WAV: the source file's own header and trailing bytes where the APE file
// stores them, else a header of what the file holds (integer or float, the channel layout,
// RF64 for data past 4 GiB); or raw, to files or standard output. --keep-going salvages a
// damaged file through the codec (salvage.h).
#include <cstdint>
#include <memory>

#include "host/media_buffer.h"
#include "tools/apehost/addin_host.h"
#include "tools/apehost/ape_facts.h"
#include "tools/apehost/batch.h"
#include "tools/apehost/commands.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/messages.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/pcm_sink.h"
#include "tools/apehost/progress.h"
#include "tools/apehost/salvage.h"
#include "tools/apehost/tool_error.h"

namespace apehost {
namespace {

// The fewest blocks a file of `durationMs` can hold: the reader rounds the length to the
// nearest millisecond, so the file has at least (duration - 0.5 ms) of audio.
int64_t LeastBlocks(LONG durationMs, uint32_t rate) {
    const int64_t least = ((2 * static_cast<int64_t>(durationMs) - 1) * rate + 1999) / 2000;
    return least > 0 ? least : 0;
}

// The block that Seek starts at for a time, rounded as the reader rounds it.
int64_t BlockAt(int64_t ms, uint32_t rate) {
    return (ms * rate + 500) / 1000;
}

// With several files, one line each.
void ReportDone(const DecodeOptions& options, const std::string& in, const std::string& out, int64_t blocks) {
    if (options.files.inputs.size() <= 1) return;
    const std::string line = in + " -> " + out + ": " + Count(static_cast<uint64_t>(blocks), "block") + "\n";
    Report(line);
}

int DecodeOne(AddInHost& host, const Job& job, const DecodeOptions& options) {
    std::unique_ptr<StdinSpool> spool;
    if (job.input == "-") spool.reset(new StdinSpool());
    const std::string path = spool ? spool->path() : job.input;
    const std::string in = spool ? "standard input" : job.input;
    OpenedReader opened = OpenReader(host, path, true, in);
    ISoundReader* reader = opened.reader.get();
    const ReaderFormat format = GetReaderFormat(reader, in);
    if (format.blockAlign == 0 || format.sampleRate == 0)
        throw ToolError(in + ": the reader reports no usable format (block alignment " +
                        std::to_string(format.blockAlign) + ", " + std::to_string(format.sampleRate) +
                        " Hz)");
    // The header's own account: float samples, the exact length, the frames the file holds.
    ApeFacts facts;
    std::string factsError;
    const bool haveFacts = ReadApeFacts(path, &facts, &factsError);
    LONG durationMs = -1;
    Check(reader->GetDuration(&durationMs), in, "GetDuration");
    DWORD bufferBytes = 0;
    Check(reader->GetBufferSize(&bufferBytes), in, "GetBufferSize");
    if (bufferBytes < format.blockAlign) bufferBytes = 1024u * format.blockAlign;
    const int64_t totalBlocks = haveFacts ? facts.totalBlocks : -1;

    OutputFile output(job.output, options.files.force, {job.input}, OutputFile::Access::Stream);

    int64_t startBlock = 0;
    bool pastTheEnd = false;
    if (options.haveStart) {
        startBlock = BlockAt(options.startMs, format.sampleRate);
        pastTheEnd = totalBlocks >= 0 ? startBlock >= totalBlocks : options.startMs >= durationMs;
        if (!pastTheEnd) {
            LONG ms = static_cast<LONG>(options.startMs);
            Check(reader->Seek(&ms), in, "Seek");
        }
    }

    WavShape shape;
    shape.channels = format.channels;
    shape.sampleRate = format.sampleRate;
    shape.bits = format.bits;
    shape.isFloat = haveFacts && facts.isFloat();
    // The blocks to come: the header gives them (the complete frames of a file cut short);
    // from the rounded duration only a least count.
    const int64_t present = haveFacts ? facts.blocksPresent() : -1;
    const int64_t expected = pastTheEnd        ? 0
                             : present >= 0    ? present - startBlock
                             : durationMs >= 0 ? LeastBlocks(durationMs, format.sampleRate) - startBlock
                                               : -1;
    // The source file's own header and trailing bytes for a whole, complete decode.
    const bool stored = !options.raw && options.wavHeader != "new" && !options.haveStart && haveFacts &&
                        !facts.truncated() && facts.RestoresWav();
    const PcmSink::Form form = options.raw ? PcmSink::Form::Raw
                               : stored    ? PcmSink::Form::Stored
                                           : PcmSink::Form::NewWav;
    PcmSink sink(output.Stream(), output.name(), form, output.seekable(), shape,
                 haveFacts && expected >= 0 ? expected * format.blockAlign : -1, &facts.wavHeader,
                 &facts.wavTrailing);
    if (options.keepGoing) {
        const SalvageReport salvage = Salvage(path, in, pastTheEnd ? INT64_MAX : startBlock, &sink);
        sink.Finish();
        output.Commit();
        for (const std::string& d : salvage.damaged) Error(in + ": " + d + "; written as silence");
        if (!salvage.damaged.empty()) {
            Error(in + ": " + Count(salvage.damaged.size(), "damaged frame") + " of " +
                  std::to_string(salvage.frames) + " written as silence; " + output.name() + " holds all " +
                  Count(static_cast<uint64_t>(salvage.blocks), "block"));
            return kExitFailure;
        }
        ReportDone(options, in, output.name(), salvage.blocks);
        return kExitOk;
    }
    ComPtr<hostkit::MediaBuffer> buffer;
    *buffer.Put() = hostkit::MediaBuffer::Create(bufferBytes);
    Progress progress("decoding", expected > 0 ? static_cast<uint64_t>(expected) : 0);
    int64_t blocks = 0;
    while (!pastTheEnd) {
        const HRESULT hr = reader->Read(buffer.get());
        if (hr == S_FALSE) break;
        Check(hr, in, "Read");
        const DWORD bytes = buffer->length();
        if (bytes == 0 || bytes % format.blockAlign != 0 || bytes > buffer->capacity())
            throw ToolError(in + ": Read delivered " + std::to_string(bytes) + " bytes, not whole blocks");
        sink.Write(buffer->bytes(), bytes);
        blocks += bytes / format.blockAlign;
        progress.Update(static_cast<uint64_t>(blocks));
    }
    progress.Done();
    // Read ends with S_FALSE both at the end and at a frame it cannot decode; the length the
    // header gives tells the two apart. A file cut short keeps what its complete frames hold.
    const int64_t whole = totalBlocks >= 0 ? totalBlocks - startBlock : expected;
    if (expected >= 0 && blocks < whole) {
        if (haveFacts && facts.truncated() && blocks >= expected) {
            sink.Finish();
            output.Commit();
            Error(in + ": truncated: " + std::to_string(facts.framesPresent) + " of " +
                  std::to_string(facts.totalFrames) + " frames present; " + output.name() + " holds the " +
                  Count(static_cast<uint64_t>(blocks), "block") + " of the complete frames (the file has " +
                  std::to_string(totalBlocks) + ")");
            return kExitIncomplete;
        }
        throw ToolError(
            in + ": decoding stopped after " + std::to_string(blocks) + " of " +
            (totalBlocks >= 0 ? "" : "at least ") + std::to_string(whole) +
            " blocks: the file is damaged (decode --keep-going writes the rest, silence in place of "
            "the damaged frames)");
    }
    sink.Finish();
    output.Commit();
    ReportDone(options, in, output.name(), blocks);
    return kExitOk;
}

}  // namespace

int RunDecode(const std::string& addin, const DecodeOptions& options) {
    const std::vector<Job> jobs = PlanJobs(options.files, options.raw ? ".pcm" : ".wav");
    AddInHost host(addin);
    host.CreateReader();  // the creator is made once, before any worker needs it
    return RunJobs(jobs, options.files.jobs, [&](const Job& job) { return DecodeOne(host, job, options); });
}

}  // namespace apehost
