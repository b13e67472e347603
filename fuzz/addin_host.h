// The add-in as the reader and encoder fuzz targets reach it: the stand-in host core library
// and the add-in library loaded once by file name from the executable's folder, as a player
// loads them, and the two creators taken from the entry export. Stays loaded for the process.
#pragma once

#include "addin/interfaces/sound_interfaces.h"

namespace fuzz {

struct AddInHost {
    IReaderCreator* readers = nullptr;
    IEncoderCreatorTable* encoders = nullptr;
    // The stand-in core library's controls (null when it is absent).
    void(WINAPI* configureContent)(int makeContent, int offerThumbnail) = nullptr;
    LONG(WINAPI* liveContentObjects)() = nullptr;
};

// Loads everything on first use; aborts with a message when the add-in cannot be reached.
const AddInHost& TheAddIn();

}  // namespace fuzz
