// Small host and codec stand-ins for the encoder's tests: an in-memory stream that can be
// told to fail, a media buffer, a compressor that records what it is given, and a content
// factory whose objects log their releases. One shared event log shows the order of what
// happens at destruction.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "addin/base/com_object.h"
#include "addin/base/module_state.h"
#include "addin/interfaces/sound_interfaces.h"
#include "codec/ape_sdk.h"

namespace fakes {

// Stands in for the objects around an encoder, recording what is done to them and answering as the
// test has set. Records that must survive the fakes are kept outside them: releases and the
// compressor's deletion go to the shared event list, compressor calls to a CompressorScript passed
// as the factory's context, and content creation and calls to a static ContentLog. The event list
// and ContentLog last for the whole process, so a test that depends on their contents must reset
// them first.
inline std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}

// An IStream over a byte vector. `failFrom`: every call from that call number on (counting
// Read, Write, Seek, SetSize and Stat from 1) fails with STG_E_WRITEFAULT; 0 never fails.
class MemoryStream final : public ComObject<MemoryStream, IStream> {
public:
    std::vector<BYTE> data;
    ULONGLONG position = 0;
    // Advances only while failFrom is above 0, so calls made before a test sets failFrom do not
    // count.
    int calls = 0;
    int failFrom = 0;

    void* FindInterface(REFIID iid) {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStream) ||
            IsEqualGUID(iid, IID_ISequentialStream))
            return static_cast<IStream*>(this);
        return nullptr;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // Logged on every Release, not just the last, and before the count drops, so the entry
        // comes ahead of anything the destruction logs.
        Events().push_back("stream release");
        return ComObject::Release();
    }
    // With failFrom 3, two calls succeed and the third and all later ones fail. The code returned
    // depends on the method: Read and Stat give STG_E_READFAULT, Seek gives STG_E_SEEKERROR.
    bool Fails() { return failFrom > 0 && ++calls >= failFrom; }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (Fails()) return STG_E_READFAULT;
        ULONG n = 0;
        // The test on position keeps the unsigned subtraction from wrapping after a seek past the
        // end. At position 6 of 10 bytes, a request for 8 reads 4 and returns S_FALSE.
        if (position < data.size()) n = static_cast<ULONG>(std::min<ULONGLONG>(cb, data.size() - position));
        if (n) std::memcpy(pv, &data[static_cast<size_t>(position)], n);
        position += n;
        if (pcbRead) *pcbRead = n;
        return n == cb ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (Fails()) return STG_E_WRITEFAULT;
        // Writing inside the data keeps its size. Writing past the end fills the gap with zeros: 2
        // bytes at position 14 of a 10-byte stream make it 16 bytes long, with 10 to 13 zero.
        if (position + cb > data.size()) data.resize(static_cast<size_t>(position + cb));
        if (cb) std::memcpy(&data[static_cast<size_t>(position)], pv, cb);
        position += cb;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        if (Fails()) return STG_E_SEEKERROR;
        // Signed, so that moves backwards work. Any origin other than SET and CUR is taken as the
        // end.
        LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                        : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(position)
                                                    : static_cast<LONGLONG>(data.size());
        const LONGLONG to = base + move.QuadPart;
        // A target before the start leaves position as it was; one past the end is accepted, and
        // Read and Write deal with it.
        if (to < 0) return STG_E_INVALIDFUNCTION;
        position = static_cast<ULONGLONG>(to);
        if (newPosition) newPosition->QuadPart = position;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        if (Fails()) return STG_E_WRITEFAULT;
        // position does not move, so after a cut it may lie past the end.
        data.resize(static_cast<size_t>(size.QuadPart));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (Fails()) return STG_E_READFAULT;
        // Clearing the structure also leaves the name pointer null, so a caller has no string to
        // free.
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = data.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    // Gives the current reference count by taking a reference and dropping it again. It calls
    // ComObject::Release directly, so that looking adds no "stream release" event.
    LONG count() {
        AddRef();
        return static_cast<LONG>(ComObject::Release());
    }
};

// A media buffer over caller-owned bytes, or one whose GetBufferAndLength fails.
class MediaBuffer final : public ComObject<MediaBuffer, IMediaBuffer> {
public:
    BYTE* bytes = nullptr;
    DWORD length = 0;
    // Only failure codes take effect: a success code such as S_FALSE still ends in S_OK.
    HRESULT result = S_OK;
    int getCalls = 0;

    MediaBuffer(BYTE* b, DWORD n) : bytes(b), length(n) {}
    void* FindInterface(REFIID iid) {
        if (IsEqualGUID(iid, IID_IUnknown)) return static_cast<IMediaBuffer*>(this);
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE SetLength(DWORD n) override {
        length = n;
        return S_OK;
    }
    // There is no separate capacity: the maximum is the current length, so SetLength changes both.
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* n) override {
        *n = length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** b, DWORD* n) override {
        // Counted before the failure check, so refused calls are included. On failure neither
        // output is written.
        ++getCalls;
        if (FAILED(result)) return result;
        *b = bytes;
        *n = length;
        return S_OK;
    }
};

// What a fake compressor was asked to do, and what it answers.
struct CompressorScript {
    bool refuseCreate = false;
    // 0 stands for success in these three results; the fake returns them unchanged.
    int startResult = 0;
    int addResult = 0;
    int finishResult = 0;
    // recorded
    int created = 0;
    int startCalls = 0;
    CIO* output = nullptr;
    WAVEFORMATEX format = {};
    int maxAudioBytes = 0, level = 0, headerBytes = 0;
    int64_t maxAudioBlocks = -1;  // what SetMaxAudioBlocks was told (-1: never called)
    // Starts as a non-null marker, so a test can tell a null passed to StartEx from StartEx never
    // having been called.
    const void* headerData = reinterpret_cast<const void*>(1);
    // One entry per call, which shows how the data was cut; added holds the same bytes joined
    // together.
    std::vector<int> addBytes;
    std::vector<BYTE> added;  // every byte handed to AddData
    // For comparing addresses only, for example to see whether a caller's buffer was passed on
    // directly. The memory may be gone by the time a test looks.
    std::vector<const void*> addPointers;
    int finishCalls = 0;
    int deleted = 0;
};

class FakeCompressor final : public IAPECompress {
public:
    explicit FakeCompressor(CompressorScript* s) : s_(s) {}
    ~FakeCompressor() override {
        ++s_->deleted;
        Events().push_back("compressor delete");
    }
    int SetMaxAudioBlocks(int64_t blocks) override {
        s_->maxAudioBlocks = blocks;
        return 0;
    }
    int StartEx(CIO* output, const WAVEFORMATEX* format, int maxAudioBytes, int level, const void* headerData,
                int headerBytes) override {
        ++s_->startCalls;
        s_->output = output;
        // Copied, since the caller's structure may not outlive the call. Any extra bytes that
        // follow a WAVEFORMATEX are not kept.
        s_->format = *format;
        s_->maxAudioBytes = maxAudioBytes;
        s_->level = level;
        s_->headerData = headerData;
        s_->headerBytes = headerBytes;
        // A refused start writes nothing, so the output stays as it was. The result of the write
        // is ignored: a failing stream does not change what StartEx returns.
        if (s_->startResult == 0) {
            unsigned int put = 0;
            output->Write("MAC ", 4, &put);  // something on the stream, as a real start writes
        }
        return s_->startResult;
    }
    int AddData(unsigned char* data, int bytes) override {
        s_->addBytes.push_back(bytes);
        s_->addPointers.push_back(data);
        s_->added.insert(s_->added.end(), data, data + bytes);
        return s_->addResult;
    }
    // The arguments are not recorded, only the number of calls.
    int Finish(unsigned char*, int, int) override {
        ++s_->finishCalls;
        return s_->finishResult;
    }

private:
    // Not owned. It must outlive the compressor, whose destructor still writes to it.
    CompressorScript* s_;
};

inline IAPECompress* CreateFakeCompressor(void* context) {
    CompressorScript* s = static_cast<CompressorScript*>(context);
    // Counted before the refusal, so a test sees the attempt even when null is returned.
    ++s->created;
    if (s->refuseCreate) return nullptr;
    return new FakeCompressor(s);
}

// ---- the host's standard content object -------------------------------------------------
class FakeThumbnail final : public ComObject<FakeThumbnail, ISoundThumbnail> {
public:
    void* FindInterface(REFIID iid) {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISoundThumbnail))
            return static_cast<ISoundThumbnail*>(this);
        return nullptr;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        Events().push_back("thumbnail release");
        return ComObject::Release();
    }
    // Each method returns its own code, so a test can tell which one a forwarded call reached. The
    // values are positive and therefore count as success.
    HRESULT STDMETHODCALLTYPE ThumbnailOpA(UINT_PTR) override { return 0x10A; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpB(UINT_PTR) override { return 0x10B; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpC(UINT_PTR) override { return 0x10C; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpD(UINT_PTR, UINT_PTR) override { return 0x10D; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpE(UINT_PTR, UINT_PTR, UINT_PTR) override { return 0x10E; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpF(UINT_PTR) override { return 0x10F; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpG(UINT_PTR) override { return 0x110; }
};

struct ContentLog {
    int created = 0;
    IStream* stream = nullptr;
    DWORD kind = 0;
    // Non-null at first, so that a null handed to the factory can be told from no call at all.
    ULONGLONG* extra = reinterpret_cast<ULONGLONG*>(1);
    bool offerThumbnail = true;
    int contentOps = 0;
};
inline ContentLog& Content() {
    static ContentLog log;
    return log;
}

class FakeContent final : public ComObject<FakeContent, ISoundContent> {
public:
    void* FindInterface(REFIID iid) {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISoundContent))
            return static_cast<ISoundContent*>(this);
        // The flag is read at each query, so a test can withdraw the thumbnail after the content
        // exists. Every successful query makes a new thumbnail.
        if (IsEqualGUID(iid, IID_ISoundThumbnail) && Content().offerThumbnail) {
            FakeThumbnail* t = new FakeThumbnail;  // handed out with its one reference
            return static_cast<ISoundThumbnail*>(t);
        }
        return nullptr;
    }
    // The thumbnail is a separate object here; QueryInterface must not AddRef this one for it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = FindInterface(iid);
        if (!*out) return E_NOINTERFACE;
        // An extra reference taken here for a thumbnail would have no matching Release, and the
        // content would never be destroyed.
        if (!IsEqualGUID(iid, IID_ISoundThumbnail)) AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        Events().push_back("content release");
        return ComObject::Release();
    }
    // The comma operator counts the call and then yields the method's own code, as the thumbnail's
    // methods do.
    HRESULT STDMETHODCALLTYPE ContentOpA(UINT_PTR) override { return ++Content().contentOps, 0x20A; }
    HRESULT STDMETHODCALLTYPE ContentOpB(UINT_PTR, UINT_PTR, UINT_PTR) override {
        return ++Content().contentOps, 0x20B;
    }
    HRESULT STDMETHODCALLTYPE ContentOpC(UINT_PTR, UINT_PTR) override {
        return ++Content().contentOps, 0x20C;
    }
    HRESULT STDMETHODCALLTYPE ContentOpD(UINT_PTR, UINT_PTR) override {
        return ++Content().contentOps, 0x20D;
    }
};

inline HRESULT WINAPI FakeCreateStdContent(IStream* stream, DWORD kind, ISoundContent** content,
                                           ULONGLONG* extra) {
    ContentLog& log = Content();
    ++log.created;
    // Kept without AddRef, so the log does not alter the stream's reference count; the pointer
    // serves for comparison only.
    log.stream = stream;
    log.kind = kind;
    log.extra = extra;
    *content = new FakeContent;
    return S_OK;
}

// Calls slot `slot` of an interface's table, as a C host does.
template <class R, class... A>
R CallSlot(void* itf, int slot, A... args) {
    using Fn = R(STDMETHODCALLTYPE*)(void*, A...);
    // The object's first pointer leads to its method table. Slots 0 to 2 are IUnknown's, so an
    // interface derived directly from it has its first own method in slot 3. The signature comes
    // from the arguments as passed, so their types must match the method's exactly: a plain 0 goes
    // as an int, not as a pointer.
    return reinterpret_cast<Fn>((*reinterpret_cast<void***>(itf))[slot])(itf, args...);
}

}  // namespace fakes
