// `decode --keep-going`: a damaged file decoded frame by frame with the codec itself (the
// reader stops at the first frame it cannot decode and reports no more), every frame that
// fails replaced by silence of its length, so that the output has every block in its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/apehost/pcm_sink.h"

namespace apehost {

struct SalvageReport {
    int64_t blocks = 0;  // written, silence included
    int64_t frames = 0;  // the file's
    // Each damaged frame: "frame 2 of 6 (blocks 147456 to 221183): CRC mismatch".
    std::vector<std::string> damaged;
};

// Decodes the APE file at `path` from `startBlock` (past the end: nothing) into `sink`. Throws ToolError
// naming `name` when the file cannot be opened by the codec or the sink fails.
SalvageReport Salvage(const std::string& path, const std::string& name, int64_t startBlock, PcmSink* sink);

}  // namespace apehost
