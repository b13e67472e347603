// What header analysis learns about a file beyond APE_FILE_INFO: where its parts are, which
// header layout it uses, and the sizes the decoder needs to navigate (internal to the codec).
#pragma once

#include <cstdint>

#include "codec/ape_sdk.h"

struct ApeLayout {
    bool oldHeader = false;        // version < 3980: the 32-byte header of the old format
    uint32_t descriptorBytes = 0;  // 3.98+: descriptor length
    uint32_t headerBytes = 0;      // 3.98+: header length
    uint32_t seekTableBytes = 0;   // bytes the seek table occupies
    int seekEntries = 0;           // frames whose start the table gives (the first ones)
    uint32_t headerDataBytes = 0;  // stored WAV header bytes (0 when synthesised)
    uint32_t frameDataBytes = 0;   // 3.98+: descriptor's frame-data length (low 32 bits)
    uint32_t frameDataBytesHigh = 0;
    uint32_t terminatingBytes = 0;  // as stored (uncorrected)
    uint64_t firstFrame = 0;        // absolute file offset of stream byte 0 (junk + entry 0)
    int peakLevel = -1;             // old header with its peak-level field, else -1
    uint8_t md5[16] = {};           // 3.98+: descriptor MD5
    uint64_t fileSize = 0;          // GetSize64() at analysis; 0 when the stream gives no size
};

// Analyses the stream behind `io` into `info` and `layout` (both filled from scratch). Applies
// the sanity limits for hostile files before anything a header field drives is allocated or
// looped over. Returns 0, -1 when no header magic is found, ERROR_INVALID_INPUT_FILE when a
// header field is out of its limits, ERROR_IO_READ when the stream fails, or
// ERROR_INSUFFICIENT_MEMORY.
int AnalyzeApeStream(CIO* io, APE_FILE_INFO* info, ApeLayout* layout);

// Bytes of the trailing tag (ID3v1 or APE tag footer, looked for once, in that order), 0 when
// there is none. Restores the stream position.
int ProbeTagBytes(CIO* io);
