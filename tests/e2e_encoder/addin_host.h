// A C-style host for the loaded add-in: interface tables called by slot number, the library
// and the stand-in core library loaded as a player loads them, and the texts and objects
// that come back released the host's way.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "addin/interfaces/guids.h"
#include "addin/interfaces/sound_interfaces.h"
#include "host/addin_loader.h"
#include "platform/win32.h"

namespace e2e {

// Slot `slot` of the table behind `itf`, called with `itf` first, as a C host calls it.
template <class R, class... A>
R Call(void* itf, int slot, A... args) {
    using Fn = R(STDMETHODCALLTYPE*)(void*, A...);
    void** table = *static_cast<void***>(itf);
    return reinterpret_cast<Fn>(table[slot])(itf, args...);
}

inline ULONG AddRef(void* itf) {
    return Call<ULONG>(itf, 1);
}
inline ULONG Release(void* itf) {
    return Call<ULONG>(itf, 2);
}
inline HRESULT Query(void* itf, const IID& iid, void** out) {
    return Call<HRESULT>(itf, 0, &iid, out);
}

// A new encoder from the encoder creator `creator` (its slot 3), as its ISoundEncoder2; null,
// with the test failed, when there is none.
inline void* NewEncoder(void* creator) {
    void* unknown = nullptr;
    EXPECT_EQ(Call<HRESULT>(creator, 3, &unknown), S_OK);
    if (!unknown) return nullptr;
    void* encoder = nullptr;
    EXPECT_EQ(Query(unknown, IID_ISoundEncoder2, &encoder), S_OK);
    Release(unknown);
    return encoder;
}

// A task-memory string as UTF-16 text, freed with CoTaskMemFree.
inline std::u16string TakeString(WCHAR* s) {
    std::u16string out;
    for (const WCHAR* p = s; p && *p; ++p) out.push_back(static_cast<char16_t>(*p));
    if (s) CoTaskMemFree(s);
    return out;
}

// A library loaded by path, unloaded at the end; `Symbol` looks up an export.
class Library {
public:
    bool Load(const std::string& path);
    void Unload();
    void* Symbol(const char* name) const;
    ~Library() { Unload(); }

private:
    void* module_ = nullptr;
};

std::string BinDirectory();
std::string PathIn(const std::string& dir, const std::string& file);
std::string AddInFileName();     // ape_addin.dll / libape_addin.so
std::string SettingsFileName();  // the add-in's settings file next to it
std::string CoreLibraryFileName();

// The add-in library loaded from `dir` (bin/ by default) after the stand-in core library, so
// that its load notification finds CreateStdContent.
class LoadedAddIn {
public:
    bool Load(const std::string& dir = BinDirectory(), bool withCoreLibrary = true);
    // kvoGetSoundAddIn, then GetCreator(index) and QueryInterface for the identifier handed out.
    void* AddIn();
    void* Creator(void* addIn, int index);
    void* EncoderCreator();  // a new add-in object's encoder creator (the add-in object released)
    void* ReaderCreator();
    // The stand-in core library's configuration and records (null without it).
    void* CoreSymbol(const char* name) const { return core_.Symbol(name); }

    AddInLibrary& library() { return addin_; }

private:
    Library core_;
    AddInLibrary addin_;
};

// Base of the suites that code at the level given as the parameter through a loaded add-in:
// an encoder and a reader creator while the test runs; at its end the encoder settings back
// to the defaults (the settings outlive the creator) and both creators released.
class CreatorsTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.Load()) << host_.library().Error();
        encoderCreator_ = host_.EncoderCreator();
        readerCreator_ = host_.ReaderCreator();
        ASSERT_NE(encoderCreator_, nullptr);
        ASSERT_NE(readerCreator_, nullptr);
    }
    void TearDown() override {
        if (encoderCreator_) {
            const EncoderConfig initial = {CONFIG_DEFAULT, 0, 0};
            Call<HRESULT>(encoderCreator_, 7, &initial);
            Release(encoderCreator_);
        }
        if (readerCreator_) Release(readerCreator_);
    }

    LoadedAddIn host_;
    void* encoderCreator_ = nullptr;
    void* readerCreator_ = nullptr;
};

}  // namespace e2e
