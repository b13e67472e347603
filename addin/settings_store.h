// The encoder's one option, the compression level, shared by every creator and encoder of
// the loaded module.
//
// The store holds the host's last choice (an EncoderConfig, initially {CONFIG_DEFAULT, 0, 0})
// beside the level saved in the settings file (Module().savedLevel). SetConfig replaces the
// choice; every encoder's Start reads CurrentLevel at that moment. No lock: the record may be
// written and read on different threads, so each field is a relaxed atomic and a reader may
// see the old record, the new one or a mixture of the two, never a torn field.
#pragma once

#include "addin/interfaces/sound_interfaces.h"

struct LevelEntry {
    const WCHAR* name;
    DWORD level;  // the codec's COMPRESSION_LEVEL_* value
};

constexpr int kLevelCount = 5;
// Fast 1000, Normal 2000, High 3000, Extra High 4000, Insane 5000, in this order.
extern const LevelEntry LevelTable[kLevelCount];

// True for the five levels of LevelTable.
bool IsTableLevel(DWORD level);

// Stores *config as the host's choice, unchecked; E_POINTER (nothing stored) for null.
HRESULT SetConfig(const EncoderConfig* config);

// Fills info (kind CONFIG_LIST, the five names, count 5; every other byte untouched) and/or
// current (mode CONFIG_LIST, index of the first table entry whose level is the saved level;
// reserved 0). E_POINTER when both are null.
HRESULT GetConfigInfo(EncoderConfigInfo* info, EncoderConfig* current);

// The level an encoder starts with: the saved level while the stored mode is CONFIG_DEFAULT,
// otherwise the level of table entry `index`; 0 (no level) for an index outside the table.
// The saved level passes unchecked; callers refuse what IsTableLevel does not accept.
DWORD CurrentLevel();

// The stored record as it stands (for tests and diagnostics).
EncoderConfig StoredConfig();

// Threads the codec may use for each reader and encoder opened afterwards (0 one per
// processor, 1 the calling thread only): the settings file's "Threads" until a host sets
// another count through IAPEThreads. A relaxed atomic, like the level choice.
void SetThreads(DWORD threads);
DWORD CurrentThreads();
