// What the encoder tests read back from a file the add-in wrote: little-endian fields of its
// descriptor and header, and whether the descriptor's MD5 holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/base/md5.h"

namespace e2e {

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The descriptor's MD5 over the stored header, frames, terminating data, header and seek table.
inline bool Md5Holds(const std::vector<uint8_t>& file) {
    if (file.size() < 76) return false;
    const size_t descriptor = Le32(file, 8), header = Le32(file, 12), table = Le32(file, 16);
    const size_t body = descriptor + header + table;
    const size_t rest = size_t(Le32(file, 20)) + Le32(file, 24) + Le32(file, 32);
    if (body + rest > file.size()) return false;
    Md5 md5;
    md5.Update(file.data() + body, rest);
    md5.Update(file.data() + descriptor, header);
    md5.Update(file.data() + descriptor + header, table);
    uint8_t digest[16];
    md5.Final(digest);
    return std::memcmp(digest, file.data() + 36, 16) == 0;
}

}  // namespace e2e
