// Module-wide values: written once by the load notification, read-only afterwards.
//
// The load notification keeps the module instance, finds the host audio core library's
// CreateStdContent and reads the saved compression level from the settings file next to
// the add-in. On Windows the core library is "tonebase.dll" in the host executable's
// directory; the Linux build looks for "libtonebase.so" there. Either way it is only looked
// up among the modules already loaded, never loaded or pinned by the add-in.
#pragma once

#include "addin/interfaces/sound_interfaces.h"
#include "platform/win32.h"

constexpr DWORD kDefaultSavedLevel = 2000;
// Threads the codec may code frames on when the settings file names none: one per processor.
constexpr DWORD kDefaultSavedThreads = 0;

struct ModuleState {
    HMODULE instance = nullptr;
    CreateStdContentFn createStdContent = nullptr;  // null when the host offers none
    WCHAR settingsFile[MAX_PATH] = {};
    DWORD savedLevel = kDefaultSavedLevel;
    DWORD savedThreads = kDefaultSavedThreads;  // "Compress"/"Threads": 0 one per processor, 1 none
    // "Compress"/"KeepFormat": new encoders keep the source's format instead of converting it
    // to 16-bit (each encoder can be switched through IEncoderSourceFormat).
    bool keepFormat = false;
};

// The add-in's module-wide values.
ModuleState& Module();

// The whole load notification: keep `instance`, bind the host library, load the settings.
// Never fails.
void OnModuleLoad(HMODULE instance);
// The unload notification: nothing to write or release.
void OnModuleUnload();

// Looks up CreateStdContent in the already loaded host core library next to the executable,
// falling back to the executable itself; null when neither exports it.
CreateStdContentFn FindCreateStdContent();

// The settings file of a module at `modulePath`: the last "." in the whole path and what
// follows it replaced by ".ini", or ".ini" appended when there is no ".". Returns false (and
// an empty `out`) when the result does not fit in MAX_PATH units.
bool BuildSettingsPath(const WCHAR* modulePath, WCHAR out[MAX_PATH]);

// Builds the settings file name for `instance` into Module().settingsFile and reads
// "Compress"/"Level", "Compress"/"Threads" and "Compress"/"KeepFormat" from it into
// Module().savedLevel, Module().savedThreads and Module().keepFormat (their current values
// are the defaults; KeepFormat non-zero: on).
void LoadSettings(HMODULE instance);
