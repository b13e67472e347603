// MD5 (RFC 1321): 64-byte blocks, four rounds of sixteen operations, little-endian words.
#include "codec/base/md5.h"

#include <cstring>

namespace {
// n must stay within 1 to 31, since n = 0 would shift right by the full 32 bits, which is
// undefined; kShift holds 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
}  // namespace

Md5::Md5() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
}

// Folds one block into state_ and leaves length_ and buffered_ alone, so Update can pass either
// its own buffer or the caller's memory.
void Md5::Transform(const uint8_t block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    // One loop per round, fully unrolled, so that the message index, constant and rotation of
    // every step are known when it is compiled.
    auto step = [&](uint32_t f, int i, int g) {
        // f arrives by value, computed from the old b, c and d. The old d waits in t because the
        // sum still needs the old a.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = t;
    };
#pragma GCC unroll 16
    // Takes the bits of c where b is 1 and those of d where b is 0, without needing ~b.
    for (int i = 0; i < 16; ++i) step(d ^ (b & (c ^ d)), i, i);
#pragma GCC unroll 16
    // The mask keeps the word index within 0 to 15: i = 16 gives 81 & 15 = 1, i = 17 gives 86 & 15
    // = 6.
    for (int i = 16; i < 32; ++i) step(c ^ (d & (b ^ c)), i, (5 * i + 1) & 15);
#pragma GCC unroll 16
    for (int i = 32; i < 48; ++i) step(b ^ c ^ d, i, (3 * i + 5) & 15);
#pragma GCC unroll 16
    for (int i = 48; i < 64; ++i) step(c ^ (b | ~d), i, (7 * i) & 15);
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::Update(const void* data, size_t bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    length_ += bytes;
    if (buffered_ > 0) {
        size_t take = 64 - buffered_;
        if (take > bytes) take = bytes;
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        bytes -= take;
        // Still short of a block, so take was all of the input and nothing is left to process.
        if (buffered_ < 64) return;
        Transform(buffer_);
        buffered_ = 0;
    }
    while (bytes >= 64) {
        Transform(p);
        p += 64;
        bytes -= 64;
    }
    if (bytes > 0) {
        // buffered_ is 0 here and fewer than 64 bytes remain, so they go to the front of the
        // buffer.
        std::memcpy(buffer_, p, bytes);
        buffered_ = bytes;
    }
}

void Md5::Final(uint8_t digest[16]) {
    // Read before padding, because the Update calls below add to length_ as well.
    const uint64_t bits = length_ * 8;
    uint8_t pad[72] = {0x80};
    // Pads to 56 bytes modulo 64, always by at least the 0x80 byte: 55 buffered bytes take 1, 56
    // take 64. The 8 length bytes then complete the block, so Update transforms it and leaves
    // nothing buffered.
    size_t padBytes = (buffered_ < 56) ? 56 - buffered_ : 120 - buffered_;
    Update(pad, padBytes);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (8 * i));
    Update(len, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(state_[i] >> (8 * j));
}

std::string Md5Hex(const uint8_t digest[16]) {
    static const char kHex[] = "0123456789abcdef";
    std::string s(32, '0');
    for (int i = 0; i < 16; ++i) {
        s[2 * i] = kHex[digest[i] >> 4];
        s[2 * i + 1] = kHex[digest[i] & 15];
    }
    return s;
}
