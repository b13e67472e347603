// The Windows facilities the add-in uses, under their Windows names.
//
// On Windows this header only pulls in the system headers. Everywhere else it declares the
// types, result codes and functions that the add-in, the codec and the host kit need, so that
// one source tree builds on both platforms. Strings that cross the host boundary are UTF-16:
// WCHAR is wchar_t on Windows and char16_t elsewhere.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <mmreg.h>
#include <mmsystem.h>
#include <objidl.h>

#else  // !_WIN32

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- basic types -------------------------------------------------------------------------
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Fixed at 32 bits because long is 64 bits wide on many non-Windows targets, which would change
// structure layouts and counter sizes.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// Signed, so that a code with its top bit set is negative; SUCCEEDED and FAILED rely on this.
typedef int32_t HRESULT;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void* HANDLE;
// A pointer to a type left incomplete here, so a module handle can't be dereferenced, and a plain
// void* needs a cast to become one.
typedef struct PlatformModule* HMODULE;
typedef HMODULE HINSTANCE;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t DWORD_PTR;
// A placeholder signature: cast the pointer to the export's real type before calling it.
typedef intptr_t (*FARPROC)();

#ifndef TRUE
// Any nonzero BOOL means true, so compare with FALSE rather than with TRUE.
#define TRUE 1
#define FALSE 0
#endif

#define WINAPI
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define MAX_PATH 260

// ---- result codes ------------------------------------------------------------------------
#define S_OK ((HRESULT)0x00000000L)
// A success code, so SUCCEEDED accepts it; compare with S_OK where the difference matters.
#define S_FALSE ((HRESULT)0x00000001L)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002L)
#define STG_E_READFAULT ((HRESULT)0x8003001EL)
#define STG_E_WRITEFAULT ((HRESULT)0x8003001DL)
#define STG_E_SEEKERROR ((HRESULT)0x80030019L)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// ---- GUIDs -------------------------------------------------------------------------------
// The standard in-memory layout: a little-endian 32-bit field, two 16-bit fields, 8 bytes.
struct GUID {
    // The fields add up to 4 + 2 + 2 + 8 = 16 bytes without padding, which is what lets
    // IsEqualGUID compare raw memory.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
#define REFIID const IID&
#define REFGUID const GUID&
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

extern const IID IID_IUnknown;
extern const IID IID_ISequentialStream;
extern const IID IID_IStream;
extern const IID IID_IMediaBuffer;

// ---- IUnknown, IStream -------------------------------------------------------------------
struct IUnknown {
    // The declaration order fixes the vtable: these three take slots 0 to 2, and derived
    // interfaces continue from 3. Reordering them, or adding a virtual destructor, would break
    // callers built against the old layout.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

// The halves overlay QuadPart with the low one first, which matches little-endian machines:
// 0x100000002 reads as LowPart 2 and HighPart 1. HighPart is signed so that backward seek
// distances work.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
// Two 32-bit halves need only 4-byte alignment, so combine them by shifting rather than by casting
// the address to a 64-bit pointer.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct STATSTG {
    // By COM convention Stat allocates the name as task memory and the caller releases it with
    // CoTaskMemFree; STATFLAG_NONAME asks for no name at all.
    LPWSTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// The move is signed for CUR and END. Moving by 0 from CUR reports the present position, and by 0
// from END the stream's size.
enum STREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STATFLAG { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum STGTY { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };

struct ISequentialStream : public IUnknown {
    // Success may still mean fewer bytes than requested, as at the end of the stream, so check the
    // count in pcbRead.
    virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

struct IStream : public ISequentialStream {
    // IStream's own methods take slots 5 (Seek) to 13 (Clone), after the two inherited from
    // ISequentialStream; keep this order.
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                           ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                             ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                 DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                   DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    // By the COM contract the clone shares the bytes but has its own seek position, starting at
    // the present one.
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;
};

// ---- wave formats ------------------------------------------------------------------------
#pragma pack(push, 1)
struct WAVEFORMATEX {
    // Byte packing keeps the size at 18; natural alignment would round it up to 20.
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    // For PCM this is nSamplesPerSec * nBlockAlign: 16-bit stereo has blocks of 2 * 16 / 8 = 4
    // bytes, so 44100 Hz gives 176400.
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Counts the bytes that follow this structure, not its own size: 22 for WAVEFORMATEXTENSIBLE,
    // which is 40 - 18.
    WORD cbSize;
};
#pragma pack(pop)
struct WAVEFORMATEXTENSIBLE {
    // Outside the packed region, yet without gaps: Format ends at 18, the union fills 18 to 20,
    // the mask 20 to 24 and SubFormat 24 to 40.
    WAVEFORMATEX Format;
    union {
        // The bits that carry signal, which may be fewer than the container's: 24 here with
        // wBitsPerSample 32.
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is the packed 18-byte structure");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE is 40 bytes");

#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 3
// With this tag the actual sample format is named by SubFormat, so the tag alone doesn't tell PCM
// from float.
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// ---- COM task memory, interlocked counters -----------------------------------------------
extern "C" void* CoTaskMemAlloc(size_t cb);
// Pairs with CoTaskMemAlloc; memory from new or another allocator must not be passed here.
extern "C" void CoTaskMemFree(void* pv);
// Both functions return the new value, so a Release can destroy its object when the decrement
// yields 0.
LONG InterlockedIncrement(LONG volatile* addend);
LONG InterlockedDecrement(LONG volatile* addend);

// ---- arithmetic --------------------------------------------------------------------------
// 64-bit product, rounded half away from zero; -1 for a zero divisor or a result that
// does not fit in 32 bits.
INT MulDiv(INT number, INT numerator, INT denominator);

// ---- modules, exports, resources ---------------------------------------------------------
DWORD GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size);
HMODULE GetModuleHandleW(LPCWSTR moduleName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL DisableThreadLibraryCalls(HMODULE module);
// bufferMax counts UTF-16 units including the terminator, while the result leaves the terminator
// out.
INT LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, INT bufferMax);
// A negative value comes back wrapped to unsigned: "-1" in the file reads as 0xFFFFFFFF, so cast
// to INT where a sign is expected.
UINT GetPrivateProfileIntW(LPCWSTR appName, LPCWSTR keyName, INT defaultValue, LPCWSTR fileName);

// ---- events ------------------------------------------------------------------------------
HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL CloseHandle(HANDLE handle);
// 0 (WAIT_OBJECT_0) when signalled, WAIT_TIMEOUT otherwise.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
// Tested before the time-out is used as a duration; other values are milliseconds, and 0 polls
// without blocking.
#define INFINITE 0xFFFFFFFFu

// ---- file attributes ---------------------------------------------------------------------
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
// Rule out INVALID_FILE_ATTRIBUTES before testing these bits: it has every bit set, so a missing
// file would look like a read-only directory.
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
// Reported when no other attribute applies, so that a success is never 0.
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
DWORD GetFileAttributesW(LPCWSTR fileName);
DWORD GetFileAttributesA(LPCSTR fileName);

#endif  // _WIN32

// A UTF-16 string literal in the build's WCHAR type: WIDE("text").
#ifdef _WIN32
#define WIDE(s) L##s
#else
// The ## operator pastes its argument unexpanded, so pass a literal, not a macro that names one.
#define WIDE(s) u##s
#endif
static_assert(sizeof(WCHAR) == 2, "host strings are UTF-16");
