// The programming interface of the APE codec: header analysis, the decompressor and the
// compressor, as the add-in and the tools use them.
//
// The codec reads and writes only through a CIO (cio.h) that the caller owns. Objects made
// by the factories belong to the caller, who deletes them through the virtual destructor;
// deleting never touches the CIO. No codec object has static mutable state, so any number
// of them may run at once on different threads (each object driven by one thread at a time);
// the one thing they share is the worker pool of those made with more than one thread, and
// a CIO is only ever called from the thread that calls the object.
// Nothing is thrown out of this interface: every failure is a return code.
#pragma once

#include <cstdint>

#include "codec/cio.h"
#include "platform/win32.h"

// ---- constants ---------------------------------------------------------------------------
enum {
    COMPRESSION_LEVEL_FAST = 1000,
    COMPRESSION_LEVEL_NORMAL = 2000,
    COMPRESSION_LEVEL_HIGH = 3000,
    COMPRESSION_LEVEL_EXTRA_HIGH = 4000,
    COMPRESSION_LEVEL_INSANE = 5000,
};

// maxAudioBytes for StartEx when the length is not known in advance (2,147,483,647 bytes).
#define MAX_AUDIO_BYTES_UNKNOWN (-1)
// headerBytes for StartEx: store no WAV header, synthesise one on decompression.
#define CREATE_WAV_HEADER_ON_DECOMPRESSION (-1)

// The stream formats a file can hold: what the header analysis accepts, and so what the
// compressor (and a host-side encoder, before it writes anything) must refuse beyond.
#define APE_MIN_SAMPLE_RATE 1
#define APE_MAX_SAMPLE_RATE 1000000
#define APE_MAX_CHANNELS 32
// The largest stored WAV header (StartEx's header data) a decoder accepts.
#define APE_MAX_WAV_HEADER_BYTES (8 << 20)

// Header format flags.
#define MAC_FORMAT_FLAG_8_BIT 1
#define MAC_FORMAT_FLAG_CRC 2
#define MAC_FORMAT_FLAG_HAS_PEAK_LEVEL 4
#define MAC_FORMAT_FLAG_24_BIT 8
#define MAC_FORMAT_FLAG_HAS_SEEK_ELEMENTS 16
#define MAC_FORMAT_FLAG_CREATE_WAV_HEADER 32
// Flags of current encoders: the source container of the stored header (informational), the
// sample conversions the decoder applies after decoding, and float samples (magic "MACF").
#define MAC_FORMAT_FLAG_AIFF 64
#define MAC_FORMAT_FLAG_W64 128
#define MAC_FORMAT_FLAG_SND 256
#define MAC_FORMAT_FLAG_BIG_ENDIAN 512
#define MAC_FORMAT_FLAG_CAF 1024
#define MAC_FORMAT_FLAG_SIGNED_8_BIT 2048
#define MAC_FORMAT_FLAG_FLOATING_POINT 4096

// ---- return codes ------------------------------------------------------------------------
#define ERROR_UNDEFINED (-1)
#define ERROR_IO_READ 1000
#define ERROR_IO_WRITE 1001
#define ERROR_INVALID_INPUT_FILE 1002
#define ERROR_UNSUPPORTED_BIT_DEPTH 1005
#define ERROR_UNSUPPORTED_CHANNEL_COUNT 1007
#define ERROR_INVALID_CHECKSUM 1009
#define ERROR_UNSUPPORTED_FILE_VERSION 1014
// A file longer than the interface's 32-bit block counts reach (2^31 blocks or more).
#define ERROR_UNSUPPORTED_FILE_LENGTH 1016
#define ERROR_INSUFFICIENT_MEMORY 2000
#define ERROR_BAD_PARAMETER 5000
#define ERROR_APE_COMPRESS_TOO_MUCH_DATA 6000

// ---- GetInfo fields ----------------------------------------------------------------------
enum APE_DECOMPRESS_FIELDS {
    APE_INFO_FILE_VERSION = 1000,
    APE_INFO_COMPRESSION_LEVEL = 1001,
    APE_INFO_FORMAT_FLAGS = 1002,
    APE_INFO_SAMPLE_RATE = 1003,
    APE_INFO_BITS_PER_SAMPLE = 1004,
    APE_INFO_BYTES_PER_SAMPLE = 1005,
    APE_INFO_CHANNELS = 1006,
    APE_INFO_BLOCK_ALIGN = 1007,
    APE_INFO_BLOCKS_PER_FRAME = 1008,
    APE_INFO_FINAL_FRAME_BLOCKS = 1009,
    APE_INFO_TOTAL_FRAMES = 1010,
    APE_INFO_WAV_HEADER_BYTES = 1011,
    APE_INFO_WAV_TERMINATING_BYTES = 1012,
    APE_INFO_WAV_DATA_BYTES = 1013,
    APE_INFO_WAV_TOTAL_BYTES = 1014,
    APE_INFO_APE_TOTAL_BYTES = 1015,
    APE_INFO_TOTAL_BLOCKS = 1016,
    APE_INFO_LENGTH_MS = 1017,
    APE_INFO_AVERAGE_BITRATE = 1018,
    APE_INFO_FRAME_BITRATE = 1019,
    APE_INFO_DECOMPRESSED_BITRATE = 1020,
    APE_INFO_PEAK_LEVEL = 1021,
    APE_INFO_SEEK_BIT = 1022,
    APE_INFO_SEEK_BYTE = 1023,
    APE_INFO_WAV_HEADER_DATA = 1024,
    APE_INFO_WAV_TERMINATING_DATA = 1025,
    APE_INFO_WAVEFORMATEX = 1026,
    APE_INFO_IO_SOURCE = 1027,
    APE_INFO_FRAME_BYTES = 1028,
    APE_INFO_FRAME_BLOCKS = 1029,
    APE_INFO_TAG = 1030,

    APE_DECOMPRESS_CURRENT_BLOCK = 2000,
    APE_DECOMPRESS_CURRENT_MS = 2001,
    APE_DECOMPRESS_TOTAL_BLOCKS = 2002,
    APE_DECOMPRESS_LENGTH_MS = 2003,
    APE_DECOMPRESS_CURRENT_BITRATE = 2004,
    APE_DECOMPRESS_AVERAGE_BITRATE = 2005,
};

// ---- header analysis ---------------------------------------------------------------------
// What the analysis of a file's header yields. The int members come in this order; the
// buffers at the end are owned by the structure (freed by its destructor). Byte counts are
// 64-bit (a file may hold more than 4 GiB of PCM); block counts stay 32-bit: a file of 2^31
// blocks or more is refused (ERROR_UNSUPPORTED_FILE_LENGTH).
struct APE_FILE_INFO {
    int nVersion = 0;
    int nCompressionLevel = 0;
    int nFormatFlags = 0;
    int nTotalFrames = 0;
    int nBlocksPerFrame = 0;
    int nFinalFrameBlocks = 0;
    int nChannels = 0;
    int nSampleRate = 0;
    int nBitsPerSample = 0;
    int nBytesPerSample = 0;
    int nBlockAlign = 0;
    int nWAVHeaderBytes = 0;
    int64_t nWAVDataBytes = 0;
    int nWAVTerminatingBytes = 0;
    int64_t nWAVTotalBytes = 0;
    int64_t nAPETotalBytes = 0;
    int nTotalBlocks = 0;
    int nLengthMS = 0;
    int nAverageBitrate = 0;
    int nDecompressedBitrate = 0;
    int nJunkHeaderBytes = 0;
    int nSeekTableElements = 0;
    int nMD5Invalid = 0;

    uint32_t* spSeekByteTable = nullptr;        // the entries of the nTotalFrames frames, as stored
                                                // (the rest of the nSeekTableElements is not kept)
    unsigned char* spSeekBitTable = nullptr;    // legacy files only; nTotalFrames entries
    unsigned char* spWaveHeaderData = nullptr;  // nWAVHeaderBytes bytes when stored
    unsigned char* spAPEDescriptor = nullptr;   // the 52 descriptor bytes (3.98 and later)

    APE_FILE_INFO() = default;
    ~APE_FILE_INFO();
    APE_FILE_INFO(const APE_FILE_INFO&) = delete;
    APE_FILE_INFO& operator=(const APE_FILE_INFO&) = delete;
};

// Analyses the header of the file behind a CIO. The constructor only keeps the pointer.
class CAPEHeader {
public:
    explicit CAPEHeader(CIO* io);
    ~CAPEHeader();
    // 0 with `info` filled when the stream holds a header the codec understands; non-zero
    // otherwise. The stream is left after the seek table / stored WAV header.
    int Analyze(APE_FILE_INFO* info);

private:
    CIO* io_;
};

// ---- decompressor ------------------------------------------------------------------------
class IAPEDecompress {
public:
    virtual ~IAPEDecompress() {}

    // Delivers up to `blocks` blocks of interleaved PCM into `buffer` (blocks x block align
    // bytes); *retrieved (if not null) is set to 0 first, then to the blocks delivered.
    virtual int GetData(char* buffer, int blocks, int* retrieved) = 0;

    // The next GetData starts at `block` (clamped to 0 ... total blocks - 1).
    virtual int Seek(int block) = 0;

    // One of APE_DECOMPRESS_FIELDS. Parameters are pointer-sized: APE_INFO_WAVEFORMATEX
    // takes the address of a WAVEFORMATEX in param1. Unknown fields give -1.
    virtual intptr_t GetInfo(APE_DECOMPRESS_FIELDS field, intptr_t param1 = 0, intptr_t param2 = 0) = 0;
};

// A new decompressor over the file behind `io`, or null (with *error set, when error is not
// null) when the stream holds nothing the codec can decode.
// `threads`: with more than one (0 = one per processor), the frames after the one being read
// are decoded ahead on the codec's worker pool; what GetData delivers and reports is the same
// whatever the count.
IAPEDecompress* CreateIAPEDecompressEx(CIO* io, int* error = nullptr, int threads = 1);

// ---- compressor --------------------------------------------------------------------------
class IAPECompress {
public:
    virtual ~IAPECompress() {}

    // Before StartEx: the most blocks the file will hold, which sizes its seek table in place
    // of StartEx's maxAudioBytes (frames past it are refused as with that). 0 ... 2^31 - 1;
    // ERROR_BAD_PARAMETER beyond, ERROR_UNDEFINED once started.
    virtual int SetMaxAudioBlocks(int64_t blocks) = 0;

    // Writes the descriptor, header, an empty seek table and the header data to `output`.
    virtual int StartEx(CIO* output, const WAVEFORMATEX* format, int maxAudioBytes = MAX_AUDIO_BYTES_UNKNOWN,
                        int level = COMPRESSION_LEVEL_NORMAL, const void* headerData = nullptr,
                        int headerBytes = CREATE_WAV_HEADER_ON_DECOMPRESSION) = 0;

    // Appends PCM bytes; every frame that becomes complete is compressed and written.
    virtual int AddData(unsigned char* data, int bytes) = 0;

    // Compresses the rest, appends the terminating data, and rewrites the header and seek
    // table at the start of the output.
    virtual int Finish(unsigned char* terminatingData, int terminatingBytes, int wavTerminatingBytes) = 0;
};

// A new compressor, or null (with *error set, when error is not null). `threads`: frames
// coded at once on the codec's worker pool (worker_pool.h); 0 = one per processor, 1 = every
// frame on the calling thread. The output is the same, byte for byte, whatever the count.
IAPECompress* CreateIAPECompress(int* error = nullptr, int threads = 1);

// ---- wave format helpers (also exported by the add-in library) ---------------------------
#pragma pack(push, 1)
struct WAVE_HEADER {
    char cRIFFHeader[4];
    uint32_t nRIFFBytes;
    char cDataTypeID[4];
    char cFormatHeader[4];
    uint32_t nFormatBytes;
    uint16_t nFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t nBitsPerSample;
    char cDataHeader[4];
    uint32_t nDataBytes;
};
#pragma pack(pop)
static_assert(sizeof(WAVE_HEADER) == 44, "the canonical WAV header is 44 bytes");

#if defined(_WIN32)
#define APE_SDK_EXPORT
#else
#define APE_SDK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
APE_SDK_EXPORT int WINAPI FillWaveFormatEx(WAVEFORMATEX* format, int sampleRate, int bitsPerSample,
                                           int channels);
APE_SDK_EXPORT int WINAPI FillWaveHeader(WAVE_HEADER* header, int audioBytes, WAVEFORMATEX* format,
                                         int terminatingBytes);
}
