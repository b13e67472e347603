// Helpers of the decoder tests: opening a decompressor over a file or bytes, decoding a
// whole stream, digests of PCM.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec_io/memory_io.h"

namespace codec_test {

struct Decoded {
    int error = 0;           // creation error
    int firstDataError = 0;  // first non-zero GetData result
    int dataErrors = 0;      // GetData calls that returned non-zero
    std::vector<uint8_t> pcm;
};

// Decodes everything `io` holds, in GetData calls of `chunk` blocks.
Decoded DecodeAll(CIO* io, int chunk = 4096);
Decoded DecodeBytes(const std::vector<uint8_t>& file, int chunk = 4096);
std::string Md5Hex(const std::vector<uint8_t>& data);
std::string Md5Hex(const uint8_t* data, size_t bytes);

}  // namespace codec_test
