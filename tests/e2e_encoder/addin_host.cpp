// Loading the add-in and the stand-in core library for the end-to-end suites.
#include "tests/e2e_encoder/addin_host.h"

#include "addin/interfaces/guids.h"
#include "addin/interfaces/sound_interfaces.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace e2e {

// Loads the core library and the add-in, then goes from the add-in's entry point to its creator
// objects. LoadedAddIn::Load has to succeed before AddIn calls that entry point; Creator then asks
// the object for a creator by index. Each interface pointer handed back carries a reference that
// the caller must release.
bool Library::Load(const std::string& path) {
    Unload();
#ifdef _WIN32
    module_ = LoadLibraryA(path.c_str());
#else
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    return module_ != nullptr;
}

void Library::Unload() {
    if (!module_) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(module_));
#else
    dlclose(module_);
#endif
    // Makes a repeated Unload, such as the destructor's after an explicit one, do nothing.
    module_ = nullptr;
}

void* Library::Symbol(const char* name) const {
    if (!module_) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module_), name));
#else
    return dlsym(module_, name);
#endif
}

std::string BinDirectory() {
    return AddInLibrary::ExecutableDirectory();
}

std::string PathIn(const std::string& dir, const std::string& file) {
#ifdef _WIN32
    return dir + "\\" + file;
#else
    return dir + "/" + file;
#endif
}

#ifdef _WIN32
std::string AddInFileName() {
    return "ape_addin.dll";
}
std::string SettingsFileName() {
    return "ape_addin.ini";
}
std::string CoreLibraryFileName() {
    return "tonebase.dll";
}
#else
std::string AddInFileName() {
    return "libape_addin.so";
}
std::string SettingsFileName() {
    return "libape_addin.ini";
}
std::string CoreLibraryFileName() {
    return "libtonebase.so";
}
#endif

bool LoadedAddIn::Load(const std::string& dir, bool withCoreLibrary) {
    // The core library comes from the bin directory even when the add-in is loaded from another
    // one.
    if (withCoreLibrary && !core_.Load(PathIn(BinDirectory(), CoreLibraryFileName()))) return false;
    return addin_.Load(PathIn(dir, AddInFileName()));
}

void* LoadedAddIn::AddIn() {
    void* addIn = nullptr;
    // EXPECT_EQ records a failure without stopping, so callers still have to check for null.
    EXPECT_EQ(addin_.entry()(reinterpret_cast<ISoundAddIn**>(&addIn)), S_OK);
    return addIn;
}

void* LoadedAddIn::Creator(void* addIn, int index) {
    GUID iid = {};
    void* unknown = nullptr;
    EXPECT_EQ(Call<HRESULT>(addIn, 3, static_cast<INT>(index), &iid, &unknown), S_OK);
    if (!unknown) return nullptr;
    void* creator = nullptr;
    // Slot 3 filled in iid, so the query asks for the interface the add-in itself named.
    EXPECT_EQ(Query(unknown, iid, &creator), S_OK);
    // Drops only the reference from slot 3; the queried pointer holds its own.
    Release(unknown);
    return creator;
}

void* LoadedAddIn::EncoderCreator() {
    void* addIn = AddIn();
    // Index 1 selects the encoder creator, index 0 the reader's.
    void* creator = addIn ? Creator(addIn, 1) : nullptr;
    if (addIn) Release(addIn);
    return creator;
}

void* LoadedAddIn::ReaderCreator() {
    void* addIn = AddIn();
    void* creator = addIn ? Creator(addIn, 0) : nullptr;
    if (addIn) Release(addIn);
    return creator;
}

}  // namespace e2e
