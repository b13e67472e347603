// String tables for the non-Windows build. A module registers its table when it loads; the
// platform's LoadStringW then serves it in the language of the process's locale.
#pragma once

#ifndef _WIN32
#include <cstddef>

#include "platform/win32.h"

#define LANG_ID_ENGLISH_US 0x0409
#define LANG_ID_CHINESE_PRC 0x0804

struct PlatformStringResource {
    UINT id;
    WORD language;  // LANG_ID_*
    const WCHAR* text;
};

void PlatformRegisterStrings(HMODULE module, const PlatformStringResource* table, size_t count);
void PlatformUnregisterStrings(HMODULE module);

// The language the resource loader picks: LC_ALL, then LC_MESSAGES, then LANG; Chinese
// (Simplified, PRC) for zh_CN and zh_SG style values, English (United States) otherwise.
WORD PlatformUiLanguage();
#endif
