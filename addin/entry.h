// The root of the add-in's objects, behind the entry export.
#pragma once

#include "addin/interfaces/sound_interfaces.h"

// Makes a new add-in object and hands out its ISoundAddIn with one reference; E_OUTOFMEMORY
// (and *addIn unwritten) when it cannot be allocated.
HRESULT CreateSoundAddIn(ISoundAddIn** addIn);
