// What an APE file's header says beyond the reader's answers: file version, compression
// level, format flags (float, big-endian ...), exact length in blocks, frames and how many of
// them the file holds, whether an MD5 is stored. Read with the codec's header analysis: with
// `verify`, the tool's one deliberate door to the codec; decoding itself goes through the
// add-in.
#pragma once

#include <cstdint>
#include <string>

namespace apehost {

struct ApeFacts {
    int version = 0;           // 3990 for 3.99
    int compressionLevel = 0;  // 1000 ... 5000
    int formatFlags = 0;       // MAC_FORMAT_FLAG_*
    int channels = 0, bits = 0, sampleRate = 0;
    int64_t totalBlocks = 0;
    int totalFrames = 0;
    int framesPresent = 0;  // frames whose bytes the file holds completely
    bool md5Stored = false;
    int64_t fileBytes = 0;

    bool isFloat() const;
    bool truncated() const { return framesPresent < totalFrames; }
    // The flags by name: "CRC, float, big-endian", or "none".
    std::string FlagNames() const;
};

// Reads the facts of the APE file at `path`; false (with the reason in *error) when the codec
// finds no header it understands.
bool ReadApeFacts(const std::string& path, ApeFacts* facts, std::string* error);

}  // namespace apehost
