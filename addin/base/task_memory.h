// What the add-in hands to the host in COM task memory: null-terminated UTF-16 strings, and
// the format blocks of readers and encoders.
#pragma once

#include "platform/win32.h"

// Units before the terminator; 0 for null and for an empty string.
size_t TaskStringLength(const WCHAR* source);

// A copy of `source` in COM task memory (2n + 2 bytes, the terminator included); null when
// `source` is null or the allocation fails. An empty source gives a fresh two-byte block.
WCHAR* CopyTaskString(const WCHAR* source);

// Writes CopyTaskString(source) to *out in every case, null included, and returns
// E_OUTOFMEMORY for null and S_OK otherwise: the rule of every operation that hands out a string.
HRESULT HandOutTaskString(const WCHAR* source, LPWSTR* out);

// A WAVEFORMATEX (and its cbSize extra bytes) in COM task memory, owned by its holder: the
// held block is freed when another takes its place and at destruction.
class TaskFormatBlock {
public:
    TaskFormatBlock() = default;
    ~TaskFormatBlock() { Reset(nullptr); }
    TaskFormatBlock(const TaskFormatBlock&) = delete;
    TaskFormatBlock& operator=(const TaskFormatBlock&) = delete;

    WAVEFORMATEX* get() const { return block_; }
    // Frees the held block and takes `block` (task memory, or null).
    void Reset(WAVEFORMATEX* block);
    // A copy for the host (18 + cbSize bytes of task memory); null without a block or when
    // the allocation fails.
    WAVEFORMATEX* CopyOut() const;

private:
    WAVEFORMATEX* block_ = nullptr;
};
