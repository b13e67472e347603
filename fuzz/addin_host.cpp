// Loading the add-in for the fuzz targets (see addin_host.h).
#include "fuzz/addin_host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/addin_loader.h"

namespace fuzz {

namespace {

// Aborting here lets callers use both creators without null checks, since a failed load never
// returns.
[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "fuzz host: %s\n", why.c_str());
    std::abort();
}

AddInHost Load() {
    AddInHost host;
    const std::string dir = AddInLibrary::ExecutableDirectory();
    // The core library first: the add-in looks for CreateStdContent among loaded modules.
    void* core = dlopen((dir + "/libtonebase.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    // A missing core is not fatal: both control pointers stay null, and the encoder target tests
    // each before calling it. The handle is never closed, so the pointers stay valid.
    if (core) {
        host.configureContent =
            reinterpret_cast<void(WINAPI*)(int, int)>(dlsym(core, "TonebaseConfigure"));
        host.liveContentObjects = reinterpret_cast<LONG(WINAPI*)()>(dlsym(core, "TonebaseLiveObjects"));
    }
    static AddInLibrary library;  // stays loaded: objects of it live across inputs
    if (!library.Load(AddInLibrary::DefaultPath())) Fail(library.Error());
    ISoundAddIn* addIn = nullptr;
    if (library.entry()(&addIn) != S_OK || !addIn) Fail("kvoGetSoundAddIn failed");
    GUID iid{};
    IUnknown* creator = nullptr;
    // Index 0 gives the reader creator and index 1 the encoder creator. The returned iid is not
    // read; QueryInterface decides the type.
    if (addIn->GetCreator(0, &iid, &creator) != S_OK || !creator) Fail("no reader creator");
    if (creator->QueryInterface(IID_IReaderCreator, reinterpret_cast<void**>(&host.readers)) != S_OK)
        Fail("reader creator lacks IReaderCreator");
    creator->Release();
    creator = nullptr;
    if (addIn->GetCreator(1, &iid, &creator) != S_OK || !creator) Fail("no encoder creator");
    IEncoderCreator* encoders = nullptr;
    if (creator->QueryInterface(IID_IEncoderCreator, reinterpret_cast<void**>(&encoders)) != S_OK)
        Fail("encoder creator lacks IEncoderCreator");
    host.encoders = static_cast<IEncoderCreatorTable*>(encoders);
    // Drops only the reference from GetCreator; the one QueryInterface added stays with
    // host.encoders for the life of the process.
    creator->Release();
    addIn->Release();
    return host;
}

}  // namespace

const AddInHost& TheAddIn() {
    // Load runs once, on the first call; the encoder target makes that call in
    // LLVMFuzzerInitialize, before any input.
    static const AddInHost host = Load();
    return host;
}

}  // namespace fuzz
