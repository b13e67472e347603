// Content and thumbnail pass-through: every slot reaches the host's content object with its
// arguments and comes back with its result; the null tests; the encoder's refusals; the
// order of releases.
#include "bridge/content_delegation.h"

#include <gtest/gtest.h>

#include "addin/base/com_object.h"
#include "host/memory_stream.h"
#include "host/recording_content.h"

using hostkit::ContentCall;
using hostkit::ContentSide;
using hostkit::TheStdContentHost;

namespace {

// Calls slot `slot` of an interface's table, as a C host does.
template <class R, class... A>
R CallSlot(void* itf, int slot, A... args) {
    using Fn = R(STDMETHODCALLTYPE*)(void*, A...);
    // An interface pointer points at its table pointer, so one dereference gives the table, the
    // index picks the method, and the object itself goes in as the hidden first argument. Nothing
    // checks the index or the types: `R` and `A` must match the method's real signature.
    return reinterpret_cast<Fn>((*reinterpret_cast<void***>(itf))[slot])(itf, args...);
}

// The smallest object that delegates: a primary interface, ISoundContent, ISoundThumbnail.
template <ContentOps kOps>
class Delegator
    : public ContentForwarding<ComObject<Delegator<kOps>, ISoundAddIn, ISoundContent, ISoundThumbnail>,
                               kOps> {
public:
    // The casts matter because each interface base has its own table: a plain `this` as `void*`
    // could hand out the wrong one. IUnknown is answered through ISoundAddIn, so every query for
    // it on one object gives the same pointer, as COM's identity rule asks.
    void* FindInterface(REFIID iid) {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISoundAddIn))
            return static_cast<ISoundAddIn*>(this);
        // Content is offered only while a content object is held. The thumbnail interface is
        // offered even with nothing behind it, and its calls then fail instead.
        if (IsEqualGUID(iid, IID_ISoundContent))
            return this->delegation_.content() ? static_cast<ISoundContent*>(this) : nullptr;
        if (IsEqualGUID(iid, IID_ISoundThumbnail)) return static_cast<ISoundThumbnail*>(this);
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE GetCreator(INT, GUID*, IUnknown**) override { return E_NOTIMPL; }
    // May be called again on an open object, which replaces what it holds. `extra` stays the
    // caller's variable; its address is passed through.
    void Open(CreateStdContentFn create, IStream* stream, ULONGLONG* extra) {
        this->delegation_.AttachContent(create, stream, extra);
    }
    // The last Release on the delegator ends here, so the releases of the host's objects reach the
    // log at that moment.
    virtual ~Delegator() { this->delegation_.ReleaseContent(); }
};

class ContentDelegationTest : public ::testing::Test {
protected:
    // The recording host is shared by all tests, so its log and scripted results are cleared
    // before each one as well as after.
    void SetUp() override {
        TheStdContentHost().Reset();
        stream_ = hostkit::MemoryStream::Create({});
    }
    // Every test must have released its delegator by now. The one reference left on the stream is
    // the fixture's own, so a count of 2 would mean the delegation kept one. These are EXPECTs so
    // that the release and the reset still run after a failure.
    void TearDown() override {
        EXPECT_EQ(hostkit::LiveContentObjects(), 0);
        EXPECT_EQ(stream_->references(), 1);
        stream_->Release();
        TheStdContentHost().Reset();
    }
    // The caller owns the one reference on the returned object and ends it with Release. With
    // `open` false nothing is attached yet.
    template <ContentOps kOps>
    Delegator<kOps>* Make(bool open = true) {
        auto* d = new Delegator<kOps>;
        if (open) {
            ULONGLONG zero = 0;
            d->Open(create_, stream_, &zero);
        }
        // Drops what opening logged, so a test counts just its own calls. The `created` list is
        // separate and survives this.
        TheStdContentHost().log.calls.clear();
        return d;
    }
    // A reference to the live log: calls made later show up in it, and it stays valid after the
    // delegator is gone because the host owns it.
    const std::vector<ContentCall>& Calls() { return TheStdContentHost().log.calls; }

    // What the delegation is handed as the host's CreateStdContent.
    CreateStdContentFn create_ = hostkit::RecordingCreateStdContent;
    hostkit::MemoryStream* stream_ = nullptr;
};

// `slot` counts from the start of the table, where 0 to 2 are IUnknown's methods; `args` leaves
// out the object pointer.
struct SlotCase {
    ContentSide side;
    int slot;
    int args;
};
// The content interface has its own methods in slots 3 to 6, the thumbnail interface in 3 to 9.
// For example, {Content, 4, 3} is ContentOpB, which takes three arguments. A new method needs a
// row here to be covered.
const SlotCase kSlots[] = {
    {ContentSide::Content, 3, 1},   {ContentSide::Content, 4, 3},   {ContentSide::Content, 5, 2},
    {ContentSide::Content, 6, 2},   {ContentSide::Thumbnail, 3, 1}, {ContentSide::Thumbnail, 4, 1},
    {ContentSide::Thumbnail, 5, 1}, {ContentSide::Thumbnail, 6, 2}, {ContentSide::Thumbnail, 7, 3},
    {ContentSide::Thumbnail, 8, 1}, {ContentSide::Thumbnail, 9, 1},
};

// Calls one slot on the object's ISoundContent or ISoundThumbnail table with `a`, `b`, `c`.
HRESULT CallOp(void* itf, const SlotCase& s, UINT_PTR a, UINT_PTR b, UINT_PTR c) {
    // The count has to be exact: under 32-bit stdcall the callee removes its own arguments, so one
    // too many or too few would upset the stack.
    switch (s.args) {
        case 1:
            return CallSlot<HRESULT>(itf, s.slot, a);
        case 2:
            return CallSlot<HRESULT>(itf, s.slot, a, b);
        default:
            return CallSlot<HRESULT>(itf, s.slot, a, b, c);
    }
}

// Returns a reference so that a test can script a result and put it back. The two sides need
// separate arrays because their slot numbers overlap.
HRESULT& ResultOf(const SlotCase& s) {
    return s.side == ContentSide::Content ? TheStdContentHost().log.contentResults[s.slot]
                                          : TheStdContentHost().log.thumbnailResults[s.slot];
}

TEST_F(ContentDelegationTest, CreateStdContentGetsTheStreamKindAndExtra) {
    // Opened by hand, not by Make, so that `zero` is this test's variable and its address can be
    // compared below.
    auto* d = Make<ContentOps::PassAll>(false);
    ULONGLONG zero = 0;
    d->Open(create_, stream_, &zero);
    ASSERT_EQ(TheStdContentHost().created.size(), 1u);
    const hostkit::StdContentCall& call = TheStdContentHost().created[0];
    EXPECT_EQ(call.stream, static_cast<IStream*>(stream_));
    EXPECT_EQ(call.kind, 4u);
    EXPECT_EQ(call.extra, &zero);
    EXPECT_TRUE(call.extraWasZero);
    EXPECT_TRUE(call.outWasNull);
    d->Release();
}

TEST_F(ContentDelegationTest, EverySlotPassesArgumentsAndResultUnchanged) {
    for (ContentOps ops : {ContentOps::PassAll, ContentOps::RefuseFirstThree}) {
        for (const SlotCase& s : kSlots) {
            SCOPED_TRACE(testing::Message()
                         << (s.side == ContentSide::Content ? "content slot " : "thumbnail slot ") << s.slot
                         << (ops == ContentOps::PassAll ? " reader" : " encoder"));
            // The two instantiations are unrelated types, so both branches are cast to their
            // common interface.
            ISoundAddIn* d = ops == ContentOps::PassAll
                                 ? static_cast<ISoundAddIn*>(Make<ContentOps::PassAll>())
                                 : static_cast<ISoundAddIn*>(Make<ContentOps::RefuseFirstThree>());
            const IID& iid = s.side == ContentSide::Content ? IID_ISoundContent : IID_ISoundThumbnail;
            void* itf = nullptr;
            ASSERT_EQ(d->QueryInterface(iid, &itf), S_OK);
            // A different failure code for each slot, 0x80040203 for slot 3, shows that the result
            // comes from the slot called and not from a fixed value.
            const HRESULT distinct = static_cast<HRESULT>(0x80040200L + s.slot);
            ResultOf(s) = distinct;
            TheStdContentHost().log.calls.clear();
            // Nonzero, so the thumbnail null tests let them through, and all different, so swapped
            // arguments would show.
            const UINT_PTR a = 0x1111, b = 0x2222, c = 0x3333;
            const HRESULT hr = CallOp(itf, s, a, b, c);
            // The encoder refuses content slots 3, 4 and 5 without calling the host; slot 6 and
            // the whole thumbnail side are still forwarded.
            const bool refused =
                ops == ContentOps::RefuseFirstThree && s.side == ContentSide::Content && s.slot < 6;
            if (refused) {
                EXPECT_EQ(hr, E_NOTIMPL);
                EXPECT_TRUE(Calls().empty());
            } else {
                EXPECT_EQ(hr, distinct);
                ASSERT_EQ(Calls().size(), 1u);
                EXPECT_EQ(Calls()[0].side, s.side);
                EXPECT_EQ(Calls()[0].slot, s.slot);
                EXPECT_EQ(Calls()[0].args[0], a);
                if (s.args > 1) {
                    EXPECT_EQ(Calls()[0].args[1], b);
                }
                if (s.args > 2) {
                    EXPECT_EQ(Calls()[0].args[2], c);
                }
            }
            ResultOf(s) = S_OK;
            // Slot 2 is Release: it gives back the reference QueryInterface added, leaving the one
            // from Make for the next line.
            CallSlot<ULONG>(itf, 2);
            d->Release();
        }
    }
}

TEST_F(ContentDelegationTest, NullArgumentsTestedOnlyWhereTheyArePointers) {
    auto* d = Make<ContentOps::PassAll>();
    ISoundThumbnail* t = static_cast<ISoundThumbnail*>(d);
    ISoundContent* content = static_cast<ISoundContent*>(d);
    // One-argument thumbnail operations A, B, C, F test their argument; G does not.
    EXPECT_EQ(t->ThumbnailOpA(0), E_FAIL);
    EXPECT_EQ(t->ThumbnailOpB(0), E_FAIL);
    EXPECT_EQ(t->ThumbnailOpC(0), E_FAIL);
    EXPECT_EQ(t->ThumbnailOpF(0), E_FAIL);
    // D and E test their second argument only, whatever the first.
    EXPECT_EQ(t->ThumbnailOpD(5, 0), E_FAIL);
    EXPECT_EQ(t->ThumbnailOpE(5, 0, 7), E_FAIL);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(t->ThumbnailOpG(0), S_OK);
    EXPECT_EQ(t->ThumbnailOpD(0, 9), S_OK);
    EXPECT_EQ(t->ThumbnailOpE(0, 9, 0), S_OK);
    // Content operations pass null arguments on.
    EXPECT_EQ(content->ContentOpA(0), S_OK);
    EXPECT_EQ(content->ContentOpB(0, 0, 0), S_OK);
    EXPECT_EQ(content->ContentOpC(0, 0), S_OK);
    EXPECT_EQ(content->ContentOpD(0, 0), S_OK);
    // Three thumbnail calls (G, D, E) and four content calls; the six refused ones left no trace.
    EXPECT_EQ(Calls().size(), 7u);
    d->Release();
}

TEST_F(ContentDelegationTest, WithoutContentObjectContentIsRefusedAndThumbnailFails) {
    struct Case {
        const char* what;
        bool haveFunction;
        bool makeContent;
        bool offerThumbnail;
        bool contentAnswered;
    };
    const Case cases[] = {
        {"host library without CreateStdContent", false, true, true, false},
        {"CreateStdContent makes nothing", true, false, true, false},
        {"content object without ISoundThumbnail", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so each case clears the host itself before scripting
        // it.
        TheStdContentHost().Reset();
        TheStdContentHost().makeContent = c.makeContent;
        TheStdContentHost().offerThumbnail = c.offerThumbnail;
        create_ = c.haveFunction ? hostkit::RecordingCreateStdContent : nullptr;
        auto* d = Make<ContentOps::PassAll>();
        // The call is recorded even when it makes nothing, so this tells a missing function from
        // an empty result.
        EXPECT_EQ(TheStdContentHost().created.size(), c.haveFunction ? 1u : 0u);
        // Starts out non-null to prove that a refused query clears the pointer.
        void* itf = reinterpret_cast<void*>(1);
        EXPECT_EQ(d->QueryInterface(IID_ISoundContent, &itf), c.contentAnswered ? S_OK : E_NOINTERFACE);
        if (c.contentAnswered) {
            EXPECT_EQ(static_cast<ISoundContent*>(itf)->ContentOpD(1, 2), S_OK);
            static_cast<ISoundContent*>(itf)->Release();
        } else {
            EXPECT_EQ(itf, nullptr);
            // Goes round QueryInterface with a cast: the method itself must also cope with having
            // no content object.
            EXPECT_EQ(static_cast<ISoundContent*>(d)->ContentOpD(1, 2), E_NOINTERFACE);
        }
        ISoundThumbnail* t = nullptr;
        ASSERT_EQ(d->QueryInterface(IID_ISoundThumbnail, reinterpret_cast<void**>(&t)), S_OK);
        for (const SlotCase& s : kSlots)
            if (s.side == ContentSide::Thumbnail) {
                // The arguments are nonzero, so E_FAIL here comes from the missing thumbnail
                // object and not from the null tests.
                EXPECT_EQ(CallOp(t, s, 1, 2, 3), E_FAIL) << s.slot;
            }
        EXPECT_EQ(TheStdContentHost().log.Count(ContentSide::Thumbnail, 3), 0u);
        t->Release();
        d->Release();
        create_ = hostkit::RecordingCreateStdContent;
    }
}

TEST_F(ContentDelegationTest, DestructionReleasesThumbnailThenContentOnce) {
    auto* d = Make<ContentOps::RefuseFirstThree>();
    // One open delegator accounts for two live objects, content and thumbnail.
    EXPECT_EQ(hostkit::LiveContentObjects(), 2);
    d->Release();
    std::vector<ContentSide> releases;
    // Slot 2 is Release. Make emptied the log, so these are the releases of destruction alone.
    for (const ContentCall& c : Calls())
        if (c.slot == 2) releases.push_back(c.side);
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0], ContentSide::Thumbnail);
    EXPECT_EQ(releases[1], ContentSide::Content);
}

TEST_F(ContentDelegationTest, ASecondOpenReplacesTheObjectsReleasingTheOldOnes) {
    auto* d = Make<ContentOps::PassAll>();
    ULONGLONG zero = 0;
    d->Open(create_, stream_, &zero);
    EXPECT_EQ(TheStdContentHost().created.size(), 2u);
    // The old pointer must be cleared before the second creation, or the host would be handed a
    // slot that still holds an object.
    EXPECT_TRUE(TheStdContentHost().created[1].outWasNull);
    EXPECT_EQ(TheStdContentHost().log.Count(ContentSide::Thumbnail, 2), 1u);
    EXPECT_EQ(TheStdContentHost().log.Count(ContentSide::Content, 2), 1u);
    // Two objects were released and two made, so the count is again that of one open delegator.
    EXPECT_EQ(hostkit::LiveContentObjects(), 2);
    d->Release();
}

}  // namespace
