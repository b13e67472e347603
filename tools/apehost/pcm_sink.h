// Where `decode` puts the PCM it receives: a WAV file, headerless PCM, or standard output.
// The header goes first, before any sample, so that a pipe gets its bytes at once and nothing
// is held: with the sizes the APE header gives (exact), or the "unknown length" sizes when
// they are not known. A file that can seek gets its header corrected at the end when the
// count came out otherwise. Or the source file's own header and trailing bytes, stored in the
// APE file, go around the samples as they are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/apehost/wav_file.h"

namespace apehost {

class PcmSink {
public:
    enum class Form {
        Raw,     // the samples only
        NewWav,  // a header made here
        Stored,  // the source's header and trailing bytes, as given
    };
    // `file` stays the caller's; `name` is for messages. `seekable` says whether the header can
    // be rewritten at the end. `expectedBytes`: the samples to come (-1: not known). For
    // Form::Stored, `header` and `trailing` are written around the samples and must outlive
    // the sink. Writes the header. Throws ToolError on a write error.
    PcmSink(FILE* file, std::string name, Form form, bool seekable, const WavShape& shape,
            int64_t expectedBytes, const std::vector<uint8_t>* header = nullptr,
            const std::vector<uint8_t>* trailing = nullptr);
    // Throws ToolError on a write error.
    void Write(const uint8_t* data, size_t bytes);
    // Completes the file: the trailing bytes, or the pad byte of an odd data chunk and the
    // header's sizes where they came out otherwise. Throws.
    void Finish();
    uint64_t dataBytes() const { return dataBytes_; }

private:
    void Put(const void* data, size_t bytes);

    FILE* file_;
    std::string name_;
    Form form_;
    bool seekable_;
    WavShape shape_;
    bool rf64_ = false;
    uint64_t headerBytes_ = 0;  // the sizes the header written at the start gives
    const std::vector<uint8_t>* trailing_;
    int64_t headerPosition_ = 0;
    uint64_t dataBytes_ = 0;
};

}  // namespace apehost
