// The add-in object and its two creators, in process: creator numbers and identifiers, the
// texts, the settings operations and the independence of what they make.
#include "addin/creators.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "addin/base/module_state.h"
#include "addin/entry.h"
#include "addin/settings_store.h"
#include "res/module_strings.h"

namespace {

// Walks the path a host takes: an add-in from CreateSoundAddIn, a creator from GetCreator, then a
// reader or an encoder from the creator. Reference counts are checked at each stage, since an
// object must stay usable after the one that made it is gone. The settings tests work on
// process-wide state, which the fixture puts back after each test. Take copies a string that was
// handed out and frees it with CoTaskMemFree, so its argument must not be used again.
std::u16string Take(LPWSTR s) {
    std::u16string out;
    for (const WCHAR* p = s; p && *p; ++p) out.push_back(static_cast<char16_t>(*p));
    CoTaskMemFree(s);
    return out;
}

// The caller owns the one reference. EXPECT is used because gtest's ASSERT macros return without a
// value and so cannot stand in a function that returns one.
ISoundAddIn* NewAddIn() {
    ISoundAddIn* addIn = nullptr;
    EXPECT_EQ(CreateSoundAddIn(&addIn), S_OK);
    return addIn;
}

// Fetches a creator as a host would, querying with the identifier that GetCreator reported.
// GetCreator and QueryInterface each give a reference; the first is dropped here, so the caller
// has exactly one to release.
template <class T>
T* Creator(ISoundAddIn* addIn, INT index, const IID& iid) {
    GUID got = {};
    IUnknown* unknown = nullptr;
    EXPECT_EQ(addIn->GetCreator(index, &got, &unknown), S_OK);
    EXPECT_TRUE(IsEqualGUID(got, iid));
    T* creator = nullptr;
    EXPECT_EQ(unknown->QueryInterface(got, reinterpret_cast<void**>(&creator)), S_OK);
    unknown->Release();
    return creator;
}

// The chosen configuration and the module's saved level outlive a test. Resetting both afterwards
// keeps a level set by one test from changing what CurrentLevel answers in the next.
class Creators : public ::testing::Test {
protected:
    void TearDown() override {
        const EncoderConfig initial = {CONFIG_DEFAULT, 0, 0};
        SetConfig(&initial);
        Module().savedLevel = kDefaultSavedLevel;
    }
};

TEST_F(Creators, EachEntryCallMakesANewAddInWithOneReference) {
    ISoundAddIn* a = NewAddIn();
    ISoundAddIn* b = NewAddIn();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->AddRef(), 2u);
    EXPECT_EQ(a->Release(), 1u);
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(CreateSoundAddIn(nullptr), E_POINTER);
}

TEST_F(Creators, GetCreatorHandsOutTwoCreatorsByIndex) {
    ISoundAddIn* addIn = NewAddIn();
    struct Case {
        INT index;
        const IID* iid;
    } cases[] = {{0, &IID_IReaderCreator}, {1, &IID_IEncoderCreator}};
    for (const Case& c : cases) {
        GUID got = {};
        IUnknown* unknown = nullptr;
        ASSERT_EQ(addIn->GetCreator(c.index, &got, &unknown), S_OK);
        EXPECT_TRUE(IsEqualGUID(got, *c.iid)) << c.index;
        void* typed = nullptr;
        ASSERT_EQ(unknown->QueryInterface(got, &typed), S_OK);
        EXPECT_EQ(typed, static_cast<void*>(unknown));  // one table: identity and interface agree
        // The other creator's identifier and the add-in's are refused.
        void* other = reinterpret_cast<void*>(1);
        // Index 0 is asked for the encoder creator's identifier and index 1 for the reader
        // creator's.
        EXPECT_EQ(unknown->QueryInterface(c.index ? IID_IReaderCreator : IID_IEncoderCreator, &other),
                  E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(unknown->QueryInterface(IID_ISoundAddIn, &other), E_NOINTERFACE);
        static_cast<IUnknown*>(typed)->Release();
        // Zero here shows that the add-in keeps no counted reference to the creator it handed out.
        EXPECT_EQ(unknown->Release(), 0u);
    }

    // Out-of-range indexes and null outputs write nothing.
    const GUID marker = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    for (INT index : {2, -1, 100}) {
        GUID got = marker;
        // An arbitrary non-null value that is only compared, never dereferenced; it must come back
        // unchanged.
        IUnknown* unknown = reinterpret_cast<IUnknown*>(8);
        EXPECT_EQ(addIn->GetCreator(index, &got, &unknown), E_INVALIDARG);
        EXPECT_TRUE(IsEqualGUID(got, marker));
        EXPECT_EQ(unknown, reinterpret_cast<IUnknown*>(8));
    }
    GUID got = marker;
    IUnknown* unknown = reinterpret_cast<IUnknown*>(8);
    // With either output null, the other must stay untouched, so a host never receives half an
    // answer.
    EXPECT_EQ(addIn->GetCreator(0, nullptr, &unknown), E_POINTER);
    EXPECT_EQ(unknown, reinterpret_cast<IUnknown*>(8));
    EXPECT_EQ(addIn->GetCreator(1, &got, nullptr), E_POINTER);
    EXPECT_TRUE(IsEqualGUID(got, marker));

    void* other = reinterpret_cast<void*>(1);
    // Creators are reached through GetCreator only; the add-in does not answer for their
    // interfaces itself.
    EXPECT_EQ(addIn->QueryInterface(IID_IReaderCreator, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(addIn->Release(), 0u);
}

TEST_F(Creators, FixedTextsAndReservedSlots) {
    ISoundAddIn* addIn = NewAddIn();
    IReaderCreator* reader = Creator<IReaderCreator>(addIn, 0, IID_IReaderCreator);
    IEncoderCreatorTable* encoder = Creator<IEncoderCreatorTable>(addIn, 1, IID_IEncoderCreator);
    LPWSTR s = nullptr;
    ASSERT_EQ(reader->GetDisplayName(&s), S_OK);
    EXPECT_EQ(Take(s), u"APE Reader");
    ASSERT_EQ(encoder->GetExtension(&s), S_OK);
    EXPECT_EQ(Take(s), u"ape");
    EXPECT_EQ(encoder->Reserved1(), E_FAIL);
    // The reserved call succeeds whatever its argument: zero, one and the largest DWORD stand for
    // the range.
    for (DWORD v : {0u, 1u, 0xFFFFFFFFu}) EXPECT_EQ(encoder->Reserved2(v), S_OK);
    EXPECT_EQ(reader->GetDisplayName(nullptr), E_POINTER);
    EXPECT_EQ(encoder->GetExtension(nullptr), E_POINTER);
    EXPECT_EQ(encoder->CreateEncoder(nullptr), E_POINTER);
    EXPECT_EQ(reader->CreateReader(nullptr), E_POINTER);
    reader->Release();
    encoder->Release();
    addIn->Release();
}

#ifndef _WIN32
// The native build's table follows the process's locale; the Windows texts are the library's
// resources and are checked through the loaded library.
TEST_F(Creators, TableTextsInBothLanguages) {
    // zh_SG gets the Simplified Chinese texts along with zh_CN, while zh_TW falls back to English
    // just as de_DE does.
    struct Case {
        const char* lang;
        const char16_t* name;
        const char16_t* filter;
    } cases[] = {
        {"en_US.UTF-8", u"Monkey's Audio(APE) Encoder(mac v4.11)", u"Monkey's Audio(*.ape;*.mac)"},
        {"zh_CN.UTF-8", u"Monkey's Audio(APE) 编码器(mac v4.11)", u"Monkey's Audio 音频文件(*.ape;*.mac)"},
        {"zh_SG", u"Monkey's Audio(APE) 编码器(mac v4.11)", u"Monkey's Audio 音频文件(*.ape;*.mac)"},
        {"de_DE.UTF-8", u"Monkey's Audio(APE) Encoder(mac v4.11)", u"Monkey's Audio(*.ape;*.mac)"},
        {"zh_TW.UTF-8", u"Monkey's Audio(APE) Encoder(mac v4.11)", u"Monkey's Audio(*.ape;*.mac)"},
    };
    const char* oldAll = std::getenv("LC_ALL");
    // Copied now because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string saved = oldAll ? oldAll : "";
    ISoundAddIn* addIn = NewAddIn();
    IReaderCreator* reader = Creator<IReaderCreator>(addIn, 0, IID_IReaderCreator);
    IEncoderCreatorTable* encoder = Creator<IEncoderCreatorTable>(addIn, 1, IID_IEncoderCreator);
    // The same two creators serve every locale, so the texts must be looked up at each call and
    // not kept from creation.
    for (const Case& c : cases) {
        // LC_ALL takes precedence over the other locale variables, so the machine's own settings
        // do not affect the result.
        setenv("LC_ALL", c.lang, 1);
        LPWSTR s = nullptr;
        ASSERT_EQ(encoder->GetDisplayName(&s), S_OK);
        EXPECT_EQ(Take(s), c.name) << c.lang;
        ASSERT_EQ(reader->GetFileFilter(&s), S_OK);
        EXPECT_EQ(Take(s), c.filter) << c.lang;
        ASSERT_EQ(reader->GetDisplayName(&s), S_OK);
        EXPECT_EQ(Take(s), u"APE Reader") << c.lang;
    }
    // A variable that was not set is removed again, since setting it to an empty string would not
    // be the same state.
    if (oldAll)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    reader->Release();
    encoder->Release();
    addIn->Release();
}

TEST_F(Creators, MissingTextIsEmpty) {
    // Starts with text in it, so the empty result shows that the buffer was cleared.
    WCHAR text[8] = {WIDE('x'), WIDE('y'), 0};
    // 31999 lies just below the table's two identifiers, 32000 and 32001.
    EXPECT_EQ(LoadModuleString(Module().instance, 31999, text, 8), 0);
    EXPECT_EQ(text[0], 0);
    // Truncated to the caller's room, terminated.
    WCHAR small[5];
    // Room for 5 units gives 4 letters and the terminator. The filter text begins alike in both
    // languages, so the locale does not matter here.
    EXPECT_EQ(LoadModuleString(Module().instance, 32001, small, 5), 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(small)), u"Monk");
}
#endif

TEST_F(Creators, SettingsThroughAnyEncoderCreatorReachTheOneStore) {
    ISoundAddIn* addIn = NewAddIn();
    IEncoderCreatorTable* first = Creator<IEncoderCreatorTable>(addIn, 1, IID_IEncoderCreator);
    IEncoderCreatorTable* second = Creator<IEncoderCreatorTable>(addIn, 1, IID_IEncoderCreator);
    EXPECT_NE(first, second);
    Module().savedLevel = 4000;
    // With no level chosen yet, the saved level is the current one.
    EXPECT_EQ(CurrentLevel(), 4000u);
    const EncoderConfig insane = {CONFIG_LIST, 4, 0};
    ASSERT_EQ(first->SetConfig(&insane), S_OK);
    // List entry 4 stands for level 5000, as entry 0 does for 1000 below: (index + 1) × 1000.
    EXPECT_EQ(CurrentLevel(), 5000u);
    EXPECT_EQ(first->SetConfig(nullptr), E_POINTER);
    // A refused null leaves the earlier choice in force.
    EXPECT_EQ(CurrentLevel(), 5000u);

    EncoderConfig current = {};
    ASSERT_EQ(second->GetConfigInfo(nullptr, &current), S_OK);
    EXPECT_EQ(current.mode, CONFIG_LIST);
    // The saved level is still 4000, which is list entry 3; the choice made through the first
    // creator would have given 4.
    EXPECT_EQ(current.index, 3);  // the saved level, not the choice
    EXPECT_EQ(second->GetConfigInfo(nullptr, nullptr), E_POINTER);
    const EncoderConfig fast = {0, 0, 0};
    ASSERT_EQ(second->SetConfig(&fast), S_OK);
    // Set through the second creator, this replaces the choice made through the first.
    EXPECT_EQ(CurrentLevel(), 1000u);
    first->Release();
    second->Release();
    addIn->Release();
}

TEST_F(Creators, EncodersOutliveTheirCreators) {
    ISoundAddIn* addIn = NewAddIn();
    IEncoderCreatorTable* creator = Creator<IEncoderCreatorTable>(addIn, 1, IID_IEncoderCreator);
    ISoundEncoder* a = nullptr;
    ISoundEncoder* b = nullptr;
    ASSERT_EQ(creator->CreateEncoder(&a), S_OK);
    ASSERT_EQ(creator->CreateEncoder(&b), S_OK);
    EXPECT_NE(a, b);
    // Zero means that the two encoders hold no counted reference to their creator; they are used
    // below after both it and the add-in are gone.
    EXPECT_EQ(creator->Release(), 0u);
    EXPECT_EQ(addIn->Release(), 0u);

    for (ISoundEncoder* e : {a, b}) {
        ISoundEncoder2* e2 = nullptr;
        ASSERT_EQ(e->QueryInterface(IID_ISoundEncoder2, reinterpret_cast<void**>(&e2)), S_OK);
        // The extended interface shares the base one's address, so a host may use either pointer
        // for the same object.
        EXPECT_EQ(static_cast<void*>(e2), static_cast<void*>(e));
        EXPECT_EQ(e2->Start(), E_UNEXPECTED);  // not opened
        EXPECT_EQ(e2->Reserved1(0, 0), E_NOTIMPL);
        // The query took a second reference, so this leaves 1 and the next Release ends the
        // encoder. The first encoder is gone before the second is used, which shows that they are
        // independent.
        EXPECT_EQ(e2->Release(), 1u);
        EXPECT_EQ(e->Release(), 0u);
    }
}

TEST_F(Creators, ReadersOutliveTheirCreators) {
    ISoundAddIn* addIn = NewAddIn();
    IReaderCreator* creator = Creator<IReaderCreator>(addIn, 0, IID_IReaderCreator);
    ISoundReader* a = nullptr;
    ISoundReader* b = nullptr;
    ASSERT_EQ(creator->CreateReader(&a), S_OK);
    ASSERT_EQ(creator->CreateReader(&b), S_OK);
    EXPECT_NE(a, b);
    // As with the encoders, the readers must not keep the creator alive nor depend on it.
    EXPECT_EQ(creator->Release(), 0u);
    EXPECT_EQ(addIn->Release(), 0u);
    for (ISoundReader* r : {a, b}) {
        void* p = nullptr;
        ASSERT_EQ(r->QueryInterface(IID_ISoundReader, &p), S_OK);
        EXPECT_EQ(p, static_cast<void*>(r));
        // Drops the reference taken by the query; the one from CreateReader is left for the last
        // Release.
        EXPECT_EQ(r->Release(), 1u);
        EXPECT_EQ(r->Release(), 0u);
    }
}

}  // namespace
