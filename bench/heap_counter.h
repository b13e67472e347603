// Peak heap of a stretch of a benchmark (see heap_counter.cpp, which counts every allocation
// of the program it is linked into).
#pragma once

#include <cstdint>

// Starts a measurement: the peak is reset to what is live now, which is returned.
int64_t HeapPeakStart();
// Bytes above `start` at the highest point since HeapPeakStart.
int64_t HeapPeakSince(int64_t start);
