// Frame offsets of files whose compressed data passes 4 GiB: the seek table still holds 32-bit
// entries, each offset truncated to its low 32 bits. Frames are far smaller than 4 GiB, so an
// entry smaller than its predecessor means exactly one more wrap.
#pragma once

#include <cstddef>
#include <cstdint>

// Walks the table from entry 0: Next(entry i) gives the 64-bit offset of entry i.
class SeekOffsetUnwrapper {
public:
    uint64_t Next(uint32_t entry) {
        if (started_ && entry < previous_) addend_ += uint64_t(1) << 32;
        started_ = true;
        previous_ = entry;
        return addend_ + entry;
    }

private:
    uint64_t addend_ = 0;
    uint32_t previous_ = 0;
    bool started_ = false;
};

inline void UnwrapSeekOffsets(const uint32_t* entries, size_t count, uint64_t* offsets) {
    SeekOffsetUnwrapper unwrap;
    for (size_t i = 0; i < count; ++i) offsets[i] = unwrap.Next(entries[i]);
}
