// `apehost decode`: decodes an APE file through the reader's Read into host media buffers and
// writes the PCM as WAV (the file's own sample width) or raw, to a file or standard output.
#include <memory>

#include "host/media_buffer.h"
#include "tools/apehost/addin_host.h"
#include "tools/apehost/commands.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/pcm_sink.h"
#include "tools/apehost/progress.h"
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
int64_t BlockAt(int ms, uint32_t rate) {
    return (static_cast<int64_t>(ms) * rate + 500) / 1000;
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

int RunDecode(const std::string& addin, const DecodeOptions& options) {
    const std::string& in = options.input;
    AddInHost host(addin);
    OpenedReader opened = OpenReader(host, in, true);
    ISoundReader* reader = opened.reader.get();
    const ReaderFormat format = GetReaderFormat(reader, in);
    if (format.blockAlign == 0 || format.sampleRate == 0)
        throw ToolError(in + ": the reader reports no usable format (block alignment " +
                        std::to_string(format.blockAlign) + ", " + std::to_string(format.sampleRate) +
                        " Hz)");
    LONG durationMs = -1;
    Check(reader->GetDuration(&durationMs), in, "GetDuration");
    DWORD bufferBytes = 0;
    Check(reader->GetBufferSize(&bufferBytes), in, "GetBufferSize");
    if (bufferBytes < format.blockAlign) bufferBytes = 1024u * format.blockAlign;

    // The output: a temporary file renamed into place at the end, or standard output.
    const bool toStdout = options.output == "-";
    std::unique_ptr<OutputFile> output;
    std::unique_ptr<FILE, FileCloser> file;
    FILE* sinkFile = stdout;
    std::string sinkName = "standard output";
    bool seekable = true;
    if (toStdout) {
        SetStdoutBinary();
        seekable = StdoutSeekable();
    } else {
        output.reset(new OutputFile(options.output, options.force, {in}));
        file.reset(OpenFile(output->temporaryPath(), "wb"));
        if (!file) throw ToolError(options.output + ": cannot write: " + LastErrorText());
        sinkFile = file.get();
        sinkName = options.output;
    }

    int64_t startBlock = 0;
    if (options.haveStart) {
        LONG ms = options.startMs;
        Check(reader->Seek(&ms), in, "Seek");
        startBlock = BlockAt(options.startMs, format.sampleRate);
    }

    PcmSink sink(sinkFile, sinkName, !options.raw, seekable, format.channels, format.sampleRate, format.bits);
    ComPtr<hostkit::MediaBuffer> buffer;
    *buffer.Put() = hostkit::MediaBuffer::Create(bufferBytes);
    const int64_t expected = durationMs >= 0 ? LeastBlocks(durationMs, format.sampleRate) - startBlock : -1;
    Progress progress("decoding", expected > 0 ? static_cast<uint64_t>(expected) : 0);
    int64_t blocks = 0;
    for (;;) {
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
    // reader reported tells the two apart.
    if (expected > 0 && blocks < expected)
        throw ToolError(in + ": decoding stopped after " + std::to_string(blocks) + " of at least " +
                        std::to_string(expected) + " blocks: the file is damaged or truncated");
    sink.Finish();
    if (file) {
        if (std::fclose(file.release()) != 0)
            throw ToolError(options.output + ": write error: " + LastErrorText());
        output->Commit();
    }
    return kExitOk;
}

}  // namespace apehost
