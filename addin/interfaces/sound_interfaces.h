// The host's sound add-in interfaces, slot by slot, as the add-in implements or calls them.
//
// Every interface derives from IUnknown (slots 0-2). Every operation returns a 32-bit result
// code except AddRef and Release. Out parameters are the host's; strings and format blocks
// handed out through them are COM task memory that the host frees with CoTaskMemFree.
// Arguments that are "one machine word" are pointer-sized (UINT_PTR).
#pragma once

#include "addin/interfaces/guids.h"
#include "addin/interfaces/media_buffer.h"
#include "addin/interfaces/result_codes.h"
#include "platform/win32.h"

struct ISoundReader;
struct ISoundEncoder;

// ---- settings records ---------------------------------------------------------------------
#define CONFIG_LIST 8u      // a choice from a list of names
#define CONFIG_DEFAULT 16u  // no choice made: the saved level applies

struct EncoderConfig {
    DWORD mode;      // CONFIG_DEFAULT, or anything else for a choice from the list
    LONG index;      // position in the level table
    LONG reserved;   // stored, never read
};
static_assert(sizeof(EncoderConfig) == 12, "EncoderConfig is three 32-bit fields");

// The host's option-description record; the add-in writes only the fields named here.
struct EncoderConfigInfo {
    DWORD kind;             // offset 0: CONFIG_LIST
    BYTE unused[3852];      // left as the host gave it
    WCHAR names[20][32];    // offset 3856: name slots of 32 UTF-16 units
    DWORD count;            // offset 5136: number of names
};
static_assert(sizeof(EncoderConfigInfo) == 5140, "EncoderConfigInfo layout");

// ---- stream flags (ISoundReader::GetStreamFlags) ------------------------------------------
#define STREAMFLAG_URL 1u
#define STREAMFLAG_SEEKABLE 2u
#define STREAMFLAG_WRITABLE 4u

// ---- the add-in and its creators ----------------------------------------------------------
struct ISoundAddIn : public IUnknown {
    // slot 3: creator number `index` (0 reader, 1 encoder) and the identifier to ask it for.
    virtual HRESULT STDMETHODCALLTYPE GetCreator(INT index, GUID* iid, IUnknown** creator) = 0;
};

struct IReaderCreator : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateReader(ISoundReader** reader) = 0;  // slot 3
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) = 0;        // slot 4
    virtual HRESULT STDMETHODCALLTYPE GetFileFilter(LPWSTR* filter) = 0;       // slot 5
};

struct IEncoderCreator : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateEncoder(ISoundEncoder** encoder) = 0;      // slot 3
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) = 0;               // slot 4
    virtual HRESULT STDMETHODCALLTYPE GetExtension(LPWSTR* extension) = 0;            // slot 5
    virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;                                // slot 6
    virtual HRESULT STDMETHODCALLTYPE SetConfig(const EncoderConfig* config) = 0;     // slot 7
};

// The encoder creator's table as this add-in lays it out: IEncoderCreator's eight slots and
// two more. Hosts reach slots 8 and 9 through the same table pointer; there is no identifier.
struct IEncoderCreatorTable : public IEncoderCreator {
    virtual HRESULT STDMETHODCALLTYPE Reserved2(DWORD value) = 0;                            // slot 8
    virtual HRESULT STDMETHODCALLTYPE GetConfigInfo(EncoderConfigInfo* info, EncoderConfig* current) = 0;  // slot 9
};

// ---- reader ---------------------------------------------------------------------------------
struct ISoundReader : public IUnknown {
    // flags bit 0 set: decode mode; clear: information-only mode.
    virtual HRESULT STDMETHODCALLTYPE Open(IStream* stream, DWORD flags) = 0;          // slot 3
    virtual HRESULT STDMETHODCALLTYPE GetStreamFlags(DWORD* flags) = 0;                // slot 4
    virtual HRESULT STDMETHODCALLTYPE GetDuration(LONG* milliseconds) = 0;             // slot 5
    virtual HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX** format) = 0;            // slot 6
    virtual HRESULT STDMETHODCALLTYPE GetBufferSize(DWORD* bytes) = 0;                 // slot 7
    virtual HRESULT STDMETHODCALLTYPE GetCodecName(LPWSTR* name) = 0;                  // slot 8
    virtual HRESULT STDMETHODCALLTYPE GetBitrate(LONG* bitsPerSecond) = 0;             // slot 9
    virtual HRESULT STDMETHODCALLTYPE GetBitsPerSample(WORD* bits) = 0;                // slot 10
    virtual HRESULT STDMETHODCALLTYPE ForwardToStream(DWORD value) = 0;                // slot 11
    virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;                                 // slot 12
    virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;                                 // slot 13
    virtual HRESULT STDMETHODCALLTYPE Read(IMediaBuffer* buffer) = 0;                  // slot 14
    virtual HRESULT STDMETHODCALLTYPE Seek(LONG* milliseconds) = 0;                    // slot 15
};

// ---- encoder --------------------------------------------------------------------------------
struct ISoundEncoder : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved1(DWORD a, DWORD b) = 0;                 // slot 3
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;                                     // slot 4
    virtual HRESULT STDMETHODCALLTYPE Finish() = 0;                                    // slot 5
    virtual HRESULT STDMETHODCALLTYPE Write(IMediaBuffer* buffer, DWORD unused) = 0;   // slot 6
    virtual HRESULT STDMETHODCALLTYPE Reserved2(DWORD a) = 0;                          // slot 7
};

struct ISoundEncoder2 : public ISoundEncoder {
    virtual HRESULT STDMETHODCALLTYPE Open(IStream* stream, const WAVEFORMATEX* format) = 0;  // slot 8
};

// The encoder's choice between converting its input to 16-bit PCM (off, the default unless
// the settings say otherwise) and keeping the source's format (on: integer PCM of 8, 16, 24 or
// 32 bits and 32-bit float pass through unchanged, 64-bit float is stored as 32-bit float).
// Handed out by the encoder's QueryInterface; it changes nothing in the other tables.
struct IEncoderSourceFormat : public IUnknown {
    // keep non-zero: on. S_OK; E_UNEXPECTED once Start succeeded. After a successful Open the
    // format given there is judged again as Open would judge it in the new mode: a refusal is
    // returned (Open's codes) and nothing changes.
    virtual HRESULT STDMETHODCALLTYPE SetKeepFormat(BOOL keep) = 0;  // slot 3
    // *keep = 1 when on, else 0; E_POINTER for null.
    virtual HRESULT STDMETHODCALLTYPE GetKeepFormat(BOOL* keep) = 0;  // slot 4
    // The source file's own bytes around the samples, stored in the APE file so that a
    // decoder can give back the source file byte for byte: `header`, everything before the
    // first sample (up to and including the data chunk's size), and `trailing`, everything
    // after the last whole block (the rest of the data chunk, its pad byte, later chunks).
    // Both are copied. Before Start both are taken (a null header with 0 bytes: none stored,
    // a header is made on decoding); after Start only the trailing bytes can change (header
    // null and 0, else E_UNEXPECTED). E_UNEXPECTED before a successful Open or once Finish
    // ran; SND_E_ENC_FORMAT unless the source format is kept with the samples unchanged (not
    // 64-bit float); E_POINTER for a null pointer with a non-zero count; E_INVALIDARG for more
    // than 8 MiB (8388608 bytes) in either, the most a decoder takes as a stored header.
    // Switching the kept format off forgets them.
    virtual HRESULT STDMETHODCALLTYPE SetWavContainer(const BYTE* header, DWORD headerBytes,
                                                      const BYTE* trailing, DWORD trailingBytes) = 0;  // slot 5
    // Optional, before Start: the number of blocks the host will write (0 ... 2^31 - 1), so
    // that the file's seek table holds exactly their frames (more blocks are then refused by
    // Write or Finish). Without it the table has room for 2^31 - 1 blocks with the format kept,
    // for 2^31 - 1 bytes of 16-bit PCM without. S_OK; E_INVALIDARG out of range; E_UNEXPECTED
    // once Start succeeded.
    virtual HRESULT STDMETHODCALLTYPE SetExpectedBlocks(LONGLONG blocks) = 0;  // slot 6
};

// No identifier: the add-in never hands this interface out.
struct IEncoderConfig : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetConfig(const EncoderConfig* config) = 0;      // slot 3
};

// ---- metadata, passed through to the host's standard content object -------------------------
struct ISoundContent : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ContentOpA(UINT_PTR a) = 0;                              // slot 3
    virtual HRESULT STDMETHODCALLTYPE ContentOpB(UINT_PTR a, UINT_PTR b, UINT_PTR c) = 0;      // slot 4
    virtual HRESULT STDMETHODCALLTYPE ContentOpC(UINT_PTR a, UINT_PTR b) = 0;                  // slot 5
    virtual HRESULT STDMETHODCALLTYPE ContentOpD(UINT_PTR a, UINT_PTR b) = 0;                  // slot 6
};

struct ISoundThumbnail : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ThumbnailOpA(UINT_PTR a) = 0;                            // slot 3
    virtual HRESULT STDMETHODCALLTYPE ThumbnailOpB(UINT_PTR a) = 0;                            // slot 4
    virtual HRESULT STDMETHODCALLTYPE ThumbnailOpC(UINT_PTR a) = 0;                            // slot 5
    virtual HRESULT STDMETHODCALLTYPE ThumbnailOpD(UINT_PTR a, UINT_PTR b) = 0;                // slot 6
    virtual HRESULT STDMETHODCALLTYPE ThumbnailOpE(UINT_PTR a, UINT_PTR b, UINT_PTR c) = 0;    // slot 7
    virtual HRESULT STDMETHODCALLTYPE ThumbnailOpF(UINT_PTR a) = 0;                            // slot 8
    virtual HRESULT STDMETHODCALLTYPE ThumbnailOpG(UINT_PTR a) = 0;                            // slot 9
};

// ---- the host's stream extensions -------------------------------------------------------------
struct ISoundStream : public IStream {
    // slot 14: reads up to `bytes`, may wait for data until `event` or the time-out.
    virtual HRESULT STDMETHODCALLTYPE ReadWait(void* buffer, ULONG bytes, ULONG* bytesRead, HANDLE event,
                                               DWORD timeoutMs) = 0;
};

struct ISoundStreamNotify : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved(UINT_PTR a) = 0;   // slot 3: the host's; never called
    virtual HRESULT STDMETHODCALLTYPE Notify(DWORD value) = 0;    // slot 4
};

// ---- the host library's content factory and the add-in's entry export -------------------------
// Makes the host's standard content object for a stream; *content receives it with one
// reference, or stays null.
typedef HRESULT(WINAPI* CreateStdContentFn)(IStream* stream, DWORD kind, ISoundContent** content,
                                            ULONGLONG* extra);

typedef HRESULT(WINAPI* GetSoundAddInFn)(ISoundAddIn** addIn);

// ---- the add-in's own extension ---------------------------------------------------------------
// Answered by the add-in object (QueryInterface with IID_IAPEThreads) for hosts that choose
// how many threads the codec may use; others get the settings file's choice.
struct IAPEThreads : public IUnknown {
    // slot 3: threads for every reader and encoder opened afterwards: 0 one per processor,
    // 1 the calling thread only (no worker threads), N up to N frames at once.
    virtual HRESULT STDMETHODCALLTYPE SetThreads(DWORD threads) = 0;
    // slot 4: the count readers and encoders opened now get; E_POINTER for null.
    virtual HRESULT STDMETHODCALLTYPE GetThreads(DWORD* threads) = 0;
};
