// Strings and format blocks handed to the host in COM task memory.
#include "addin/base/task_memory.h"

#include <cstring>

size_t TaskStringLength(const WCHAR* source) {
    size_t n = 0;
    if (source)
        while (source[n]) ++n;
    return n;
}

WCHAR* CopyTaskString(const WCHAR* source) {
    if (!source) return nullptr;
    // Counting the terminator lets one memcpy carry it along: "ape" gives (3 + 1) * 2 = 8 bytes.
    const size_t bytes = (TaskStringLength(source) + 1) * sizeof(WCHAR);
    WCHAR* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
    if (copy) std::memcpy(copy, source, bytes);
    return copy;
}

HRESULT HandOutTaskString(const WCHAR* source, LPWSTR* out) {
    *out = CopyTaskString(source);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The block must differ from the one held, which is freed before the new pointer is stored.
void TaskFormatBlock::Reset(WAVEFORMATEX* block) {
    if (block_) CoTaskMemFree(block_);
    block_ = block;
}

WAVEFORMATEX* TaskFormatBlock::CopyOut() const {
    if (!block_) return nullptr;
    // The held allocation must really extend cbSize bytes past the structure, as the copy reads
    // them all: cbSize 22 gives 18 + 22 = 40.
    const size_t bytes = sizeof(WAVEFORMATEX) + block_->cbSize;
    WAVEFORMATEX* copy = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(bytes));
    if (copy) std::memcpy(copy, block_, bytes);
    return copy;
}
