// The rules every host-facing object shares, checked once on the shared mechanism with a
// small object of three interface bases (as a reader has).
#include <gtest/gtest.h>

#include <cstring>

#include "addin/base/com_object.h"
#include "addin/base/task_memory.h"
#include "addin/interfaces/sound_interfaces.h"

namespace {

// Drives ComObject's counting and interface lookup through ThreeBases, then the task-memory string
// helpers. The object tests call both through C++ and through raw table slots, because each
// interface base has its own table yet must share one count and one identity. This counter is
// raised by the ThreeBases destructor, which lets a test see that the last Release really
// destroyed the object.
int g_destroyed = 0;

// Primary ISoundAddIn, secondary ISoundContent (answered only while `offerContent`) and
// ISoundThumbnail (always answered).
class ThreeBases : public ComObject<ThreeBases, ISoundAddIn, ISoundContent, ISoundThumbnail> {
public:
    // Off by default, so a plain object refuses ISoundContent; a test sets it before asking for
    // that interface.
    bool offerContent = false;
    // Picks the base subobject for an identifier and takes no reference itself. The casts matter:
    // each base lies at its own address, and once the result is a void pointer nothing can adjust
    // it any more.
    void* FindInterface(REFIID iid) {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISoundAddIn)) return static_cast<ISoundAddIn*>(this);
        if (IsEqualGUID(iid, IID_ISoundContent) && offerContent) return static_cast<ISoundContent*>(this);
        if (IsEqualGUID(iid, IID_ISoundThumbnail)) return static_cast<ISoundThumbnail*>(this);
        return nullptr;
    }
    virtual ~ThreeBases() { ++g_destroyed; }

    HRESULT STDMETHODCALLTYPE GetCreator(INT, GUID*, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ContentOpA(UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ContentOpB(UINT_PTR, UINT_PTR, UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ContentOpC(UINT_PTR, UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ContentOpD(UINT_PTR, UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpA(UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpB(UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpC(UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpD(UINT_PTR, UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpE(UINT_PTR, UINT_PTR, UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpF(UINT_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbnailOpG(UINT_PTR) override { return S_OK; }
};

// Calls slot `slot` of an interface's table, as a C host does.
template <class R, class... A>
R CallSlot(void* itf, int slot, A... args) {
    using Fn = R(STDMETHODCALLTYPE*)(void*, A...);
    // The first word of an interface is the pointer to its function table; the interface pointer
    // itself is passed as the explicit first argument. Slots 0, 1 and 2 are QueryInterface, AddRef
    // and Release.
    return reinterpret_cast<Fn>((*reinterpret_cast<void***>(itf))[slot])(itf, args...);
}

TEST(ObjectModel, CountsAreInterlockedAndShared) {
    ISoundAddIn* p = nullptr;
    ASSERT_EQ(CreateComObject<ThreeBases>(IID_ISoundAddIn, reinterpret_cast<void**>(&p)), S_OK);
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->AddRef(), 3u);
    EXPECT_EQ(p->Release(), 2u);
    // The thumbnail table's slots 1 and 2 change the same count.
    ISoundThumbnail* t = nullptr;
    // The query itself takes a reference, raising the count from 2 to 3, so the AddRef through
    // slot 1 answers 4.
    ASSERT_EQ(p->QueryInterface(IID_ISoundThumbnail, reinterpret_cast<void**>(&t)), S_OK);
    EXPECT_EQ(CallSlot<ULONG>(t, 1), 4u);
    EXPECT_EQ(CallSlot<ULONG>(t, 2), 3u);
    EXPECT_EQ(t->Release(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    // The counter runs on across the tests in this process, so only its change is checked.
    const int before = g_destroyed;
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(g_destroyed, before + 1);
}

TEST(ObjectModel, UnknownThroughAnyInterfaceIsThePrimaryPointer) {
    ThreeBases* obj = new ThreeBases;
    obj->offerContent = true;
    ISoundAddIn* primary = static_cast<ISoundAddIn*>(obj);
    void* viaThumbnail = nullptr;
    void* viaContent = nullptr;
    ISoundThumbnail* thumb = static_cast<ISoundThumbnail*>(obj);
    ISoundContent* content = static_cast<ISoundContent*>(obj);
    // The check below means something only if the secondary base has another address than the
    // primary one.
    ASSERT_NE(static_cast<void*>(thumb), static_cast<void*>(primary));
    ASSERT_EQ(CallSlot<HRESULT>(thumb, 0, &IID_IUnknown, &viaThumbnail), S_OK);
    ASSERT_EQ(CallSlot<HRESULT>(content, 0, &IID_IUnknown, &viaContent), S_OK);
    EXPECT_EQ(viaThumbnail, static_cast<void*>(primary));
    EXPECT_EQ(viaContent, static_cast<void*>(primary));
    // One reference from construction and one from each of the two queries make 3, so the first
    // Release answers 2.
    EXPECT_EQ(primary->Release(), 2u);
    EXPECT_EQ(primary->Release(), 1u);
    EXPECT_EQ(primary->Release(), 0u);
}

TEST(ObjectModel, RefusedIdentifiersLeaveNullAndTheCountUnchanged) {
    ThreeBases* obj = new ThreeBases;  // offers no content
    ISoundAddIn* p = obj;
    const IID refused[] = {IID_ISoundContent, IID_ISoundReader, IID_IStream, IID_ISoundEncoder2};
    for (const IID& iid : refused) {
        // Starts as a non-null value so that the null found afterwards must have been written by
        // QueryInterface.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(p->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(p->AddRef(), 2u);  // nothing above took a reference
    // Called through the slot because the C++ signature takes the identifier by reference, which
    // cannot be null.
    EXPECT_EQ(CallSlot<HRESULT>(p, 0, static_cast<const IID*>(nullptr), static_cast<void**>(nullptr)), E_POINTER);
    p->Release();
    EXPECT_EQ(p->Release(), 0u);
}

TEST(TaskStrings, CopiesIncludeTheTerminator) {
    EXPECT_EQ(CopyTaskString(nullptr), nullptr);
    EXPECT_EQ(TaskStringLength(nullptr), 0u);
    EXPECT_EQ(TaskStringLength(WIDE("")), 0u);
    WCHAR* empty = CopyTaskString(WIDE(""));
    ASSERT_NE(empty, nullptr);  // a fresh two-byte block, not null
    EXPECT_EQ(empty[0], 0);
    CoTaskMemFree(empty);

    LPWSTR out = nullptr;
    ASSERT_EQ(HandOutTaskString(WIDE("APE Reader"), &out), S_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(TaskStringLength(out), 10u);
    // 11 units are compared: the 10 letters and the terminator, which TaskStringLength leaves out.
    EXPECT_EQ(std::memcmp(out, WIDE("APE Reader"), 11 * sizeof(WCHAR)), 0);
    CoTaskMemFree(out);
}

}  // namespace
