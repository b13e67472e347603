// The recording content and thumbnail objects and the in-process CreateStdContent.
#include "host/recording_content.h"

#include <new>

namespace hostkit {

namespace {

// Builds fake content and thumbnail objects that write the calls they receive into a shared
// ContentLog, and hands them out through a factory driven by a process-wide script. An operation
// goes through Op, which logs the slot and arguments and returns the result set for that slot. A
// content object owns a stream reference and its thumbnail, and passes thumbnail queries on to it.
// Both objects hold the log by plain pointer, so it must outlive them. This counter follows their
// constructors and destructors, which lets a test notice a leaked object.
LONG volatile g_live = 0;

class RecordingThumbnail final : public ISoundThumbnail {
public:
    explicit RecordingThumbnail(ContentLog* log) : log_(log) { InterlockedIncrement(&g_live); }

    // Raises the count directly instead of through AddRef, so a successful query leaves an entry
    // in slot 0 and none in slot 1. IUnknown yields the thumbnail itself, which makes it a
    // separate COM object from its owner.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        Log(0, 0);
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISoundThumbnail)) {
            *out = static_cast<ISoundThumbnail*>(this);
            InterlockedIncrement(&references_);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        Log(1, 0);
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // Logged first because the object may be gone after the decrement; for the same reason the
        // return value comes from a local.
        Log(2, 0);
        const LONG n = InterlockedDecrement(&references_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE ThumbnailOpA(UINT_PTR a) override { return Op(3, a); }
    HRESULT STDMETHODCALLTYPE ThumbnailOpB(UINT_PTR a) override { return Op(4, a); }
    HRESULT STDMETHODCALLTYPE ThumbnailOpC(UINT_PTR a) override { return Op(5, a); }
    HRESULT STDMETHODCALLTYPE ThumbnailOpD(UINT_PTR a, UINT_PTR b) override { return Op(6, a, b); }
    HRESULT STDMETHODCALLTYPE ThumbnailOpE(UINT_PTR a, UINT_PTR b, UINT_PTR c) override {
        return Op(7, a, b, c);
    }
    HRESULT STDMETHODCALLTYPE ThumbnailOpF(UINT_PTR a) override { return Op(8, a); }
    HRESULT STDMETHODCALLTYPE ThumbnailOpG(UINT_PTR a) override { return Op(9, a); }

    // The owning content object's own last release is not one of the calls under test.
    void Silence() { silent_ = true; }

private:
    ~RecordingThumbnail() { InterlockedDecrement(&g_live); }
    void Log(int slot, UINT_PTR a, UINT_PTR b = 0, UINT_PTR c = 0) {
        if (!silent_) log_->calls.push_back({ContentSide::Thumbnail, slot, {a, b, c}});
    }
    HRESULT Op(int slot, UINT_PTR a, UINT_PTR b = 0, UINT_PTR c = 0) {
        // The slot is also the index of the result: ThumbnailOpA is slot 3, after the three
        // IUnknown slots, and returns thumbnailResults[3].
        Log(slot, a, b, c);
        return log_->thumbnailResults[slot];
    }

    ContentLog* log_;
    bool silent_ = false;
    LONG volatile references_ = 1;
};

class RecordingContent final : public ISoundContent {
public:
    RecordingContent(ContentLog* log, IStream* stream, bool offerThumbnail) : log_(log), stream_(stream) {
        InterlockedIncrement(&g_live);
        if (stream_) stream_->AddRef();
        // If this allocation fails, the content object behaves as if no thumbnail had been
        // offered.
        if (offerThumbnail) thumbnail_ = new (std::nothrow) RecordingThumbnail(log);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        Log(0, 0);
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISoundContent)) {
            *out = static_cast<ISoundContent*>(this);
            InterlockedIncrement(&references_);
            return S_OK;
        }
        if (IsEqualGUID(iid, IID_ISoundThumbnail) && thumbnail_) {
            // Such a query is logged twice, in slot 0 of each side, and the new reference counts
            // on the thumbnail, not on the content object.
            return thumbnail_->QueryInterface(iid, out);
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        Log(1, 0);
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        Log(2, 0);
        const LONG n = InterlockedDecrement(&references_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE ContentOpA(UINT_PTR a) override { return Op(3, a); }
    HRESULT STDMETHODCALLTYPE ContentOpB(UINT_PTR a, UINT_PTR b, UINT_PTR c) override {
        return Op(4, a, b, c);
    }
    HRESULT STDMETHODCALLTYPE ContentOpC(UINT_PTR a, UINT_PTR b) override { return Op(5, a, b); }
    HRESULT STDMETHODCALLTYPE ContentOpD(UINT_PTR a, UINT_PTR b) override { return Op(6, a, b); }

private:
    ~RecordingContent() {
        // The thumbnail's own log entries would be noise here: drop it quietly.
        if (thumbnail_) {
            // Must come before the Release, which would otherwise be logged. A client that still
            // holds the thumbnail keeps it alive, but its later calls leave no entries.
            thumbnail_->Silence();
            thumbnail_->Release();
        }
        if (stream_) stream_->Release();
        InterlockedDecrement(&g_live);
    }
    void Log(int slot, UINT_PTR a, UINT_PTR b = 0, UINT_PTR c = 0) {
        log_->calls.push_back({ContentSide::Content, slot, {a, b, c}});
    }
    HRESULT Op(int slot, UINT_PTR a, UINT_PTR b = 0, UINT_PTR c = 0) {
        Log(slot, a, b, c);
        return log_->contentResults[slot];
    }

    ContentLog* log_;
    IStream* stream_;
    RecordingThumbnail* thumbnail_ = nullptr;
    LONG volatile references_ = 1;
};

}  // namespace

size_t ContentLog::Count(ContentSide side, int slot) const {
    size_t n = 0;
    for (const ContentCall& c : calls) n += c.side == side && c.slot == slot;
    return n;
}

ISoundContent* CreateRecordingContent(ContentLog* log, IStream* stream, bool offerThumbnail) {
    return new (std::nothrow) RecordingContent(log, stream, offerThumbnail);
}

// A content object that offers a thumbnail counts as two until both are gone.
LONG LiveContentObjects() {
    return g_live;
}

StdContentHost& TheStdContentHost() {
    // One object for the whole process: Reset assigns into it, so live content objects keep a
    // valid pointer to its log, although the entries are dropped.
    static StdContentHost host;
    return host;
}

HRESULT WINAPI RecordingCreateStdContent(IStream* stream, DWORD kind, ISoundContent** content,
                                         ULONGLONG* extra) {
    StdContentHost& host = TheStdContentHost();
    // Taken before *content is overwritten below; later, outWasNull would describe the new pointer
    // instead of the caller's.
    StdContentCall call{stream, kind, content, extra, extra && *extra == 0, content && *content == nullptr};
    // Recorded ahead of the null check, so a call without an output pointer is seen as well.
    host.created.push_back(call);
    if (!content) return E_POINTER;
    *content = host.makeContent ? CreateRecordingContent(&host.log, stream, host.offerThumbnail) : nullptr;
    // The result is set apart from the object, so a test can combine S_OK with a null content, or
    // a failure with a real one.
    return host.result;
}

}  // namespace hostkit
