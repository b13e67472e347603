// Helpers shared by the fuzz targets: an invariant check that stops the run with a message
// (libFuzzer and the replay executables both report the abort as a failure), and a reader
// that takes little-endian values from the front of the fuzzer's input, yielding zeros once
// the input is used up so that every input is a valid script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// With APE_FUZZ_TRACE set in the environment the targets describe what they do (for
// looking into one input by hand).
#define FUZZ_TRACE(...)                                                 \
    do {                                                                \
        if (std::getenv("APE_FUZZ_TRACE")) std::fprintf(stderr, __VA_ARGS__); \
    } while (0)

namespace fuzz {

class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() { return uint16_t(U8() | U8() << 8); }
    uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }

    // Up to `n` bytes (fewer at the end of the input).
    std::vector<uint8_t> Bytes(size_t n) {
        const size_t take = n < Remaining() ? n : Remaining();
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + take);
        pos_ += take;
        return out;
    }
    std::vector<uint8_t> Rest() { return Bytes(Remaining()); }
    size_t Remaining() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace fuzz
