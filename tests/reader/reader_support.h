// Helpers of the reader suites that run the real codec: opening a reader on a file or bytes,
// decoding through Read into host media buffers, and the host-side checks after release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "addin/interfaces/sound_interfaces.h"
#include "tests/support/vectors.h"

namespace reader_test {

// What decoding through Read gave.
struct ReadResult {
    HRESULT last = S_OK;  // the result that ended the loop (S_FALSE at the end)
    size_t reads = 0;     // Read calls that returned S_OK
    bool shapeOk = true;  // every delivered length a whole number of blocks within the capacity
    std::vector<uint8_t> pcm;
};

// Reads until Read answers anything but S_OK (at most `maxReads` successful calls), through a
// fresh host media buffer of `capacity` bytes.
ReadResult ReadAll(ISoundReader* reader, DWORD capacity, DWORD blockAlign, size_t maxReads = SIZE_MAX);

std::string Md5Of(const std::vector<uint8_t>& bytes);
std::string CodecNameOf(ISoundReader* reader);
WAVEFORMATEX FormatOf(ISoundReader* reader);

// Main and legacy vector entries, with their folder's path.
std::vector<testsupport::VectorEntry> DecodableVectors();

}  // namespace reader_test
