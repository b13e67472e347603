// Strings handed to the host: null-terminated UTF-16 in COM task memory.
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
