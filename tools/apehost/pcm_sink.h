// Where `decode` puts the PCM it receives: a WAV file (header written first and completed at
// the end), headerless PCM, or standard output. On a pipe, which cannot seek back to complete
// the header, the PCM is held in memory up to a limit so that the header can carry the exact
// length; longer output is streamed with the "unknown length" sizes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/apehost/wav_file.h"

namespace apehost {

class PcmSink {
public:
    // `file` stays the caller's; `name` is for messages. `seekable` says whether the header can
    // be rewritten at the end.
    // `rf64`: the output is known to need the RF64 form (see NeedsRf64).
    PcmSink(FILE* file, std::string name, bool wav, bool seekable, const WavShape& shape, bool rf64);
    // Throws ToolError on a write error.
    void Write(const uint8_t* data, size_t bytes);
    // Completes the file: the header's sizes, the pad byte of an odd data chunk. Throws.
    void Finish();
    uint64_t dataBytes() const { return dataBytes_; }

private:
    void Put(const void* data, size_t bytes);
    // Writes the header (exact sizes, or the unknown-length ones) and the held PCM.
    void Flush(bool exact);

    FILE* file_;
    std::string name_;
    bool wav_, seekable_;
    WavShape shape_;
    bool rf64_;
    int64_t headerPosition_ = 0;
    uint64_t dataBytes_ = 0;
    bool holding_;  // a pipe: PCM kept in memory so far
    std::vector<uint8_t> held_;
};

}  // namespace apehost
