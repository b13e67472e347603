// What an APE file's header says beyond the reader's answers: file version, compression
// level, format flags (float, big-endian ...), exact length in blocks, frames and how many of
// them the file holds, whether an MD5 is stored, the stored WAV header and trailing bytes. Read with the
// codec's header analysis: with `verify`, the tool's one deliberate door to the codec; decoding itself goes
// through the add-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    std::string md5Hex;  // the stored MD5, 32 hex digits
    int64_t fileBytes = 0;
    int blocksPerFrame = 0;
    // The source's WAV header and the bytes after its audio, where the file stores them (the
    // bytes of the terminating data only when they are within the 8 MiB held here).
    bool wavHeaderStored = false;
    std::vector<uint8_t> wavHeader;
    int64_t wavTrailingBytes = 0;
    bool wavTrailingHeld = false;
    std::vector<uint8_t> wavTrailing;

    bool isFloat() const;
    bool truncated() const { return framesPresent < totalFrames; }
    // The blocks of the frames the file holds completely.
    int64_t blocksPresent() const;
    // Whether decoding can write the file's own header and trailing bytes around the samples:
    // both held, and a header of a WAV kind (RIFF, RF64, BW64, Wave64).
    bool RestoresWav() const;
    // The flags by name: "CRC, float, big-endian", or "none".
    std::string FlagNames() const;
};

// Reads the facts of the APE file at `path`; false (with the reason in *error) when the codec
// finds no header it understands.
bool ReadApeFacts(const std::string& path, ApeFacts* facts, std::string* error);

}  // namespace apehost
