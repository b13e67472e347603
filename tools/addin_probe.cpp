// Loads the add-in library as a player does, calls its entry export and reports what it
// offers. Usage: addin_probe [PATH-TO-ADDIN]
#include <cstdio>

#include "addin/interfaces/sound_interfaces.h"
#include "host/addin_loader.h"

// Prints whether three named exports resolve, then asks the object from the entry call for the
// creators at indexes 0 and 1. The exit code is 2 when loading fails, 1 when the entry call gives
// an unexpected result, and 0 otherwise.
int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : AddInLibrary::DefaultPath();
    AddInLibrary lib;
    if (!lib.Load(path)) {
        std::fprintf(stderr, "addin_probe: %s\n", lib.Error().c_str());
        return 2;
    }
    std::printf("loaded %s\n", path.c_str());
    const char* names[] = {"kvoGetSoundAddIn", "FillWaveFormatEx", "FillWaveHeader"};
    for (const char* name : names) std::printf("  export %-18s %s\n", name, lib.Export(name) ? "present" : "MISSING");
    ISoundAddIn* addIn = nullptr;
    const HRESULT hr = lib.entry()(&addIn);
    std::printf("  kvoGetSoundAddIn -> 0x%08X\n", static_cast<unsigned>(hr));
    if (hr == S_OK && addIn) {
        for (int index = 0; index < 2; ++index) {
            GUID iid;
            IUnknown* creator = nullptr;
            const HRESULT c = addIn->GetCreator(index, &iid, &creator);
            std::printf("  creator %d -> 0x%08X\n", index, static_cast<unsigned>(c));
            if (creator) creator->Release();
        }
        // Released while lib still exists, since the object's code lives in that library.
        addIn->Release();
    }
    // E_NOTIMPL passes too. Absent exports and failing creators show only in the printed text.
    return hr == S_OK || hr == E_NOTIMPL ? 0 : 1;
}
