// The string table of the add-in on both builds. The Windows build carries the texts as
// resources (ape_addin.rc); the native build serves the same texts from the table below.
#include "res/module_strings.h"

#include "res/resource.h"

#ifndef _WIN32
#include <mutex>
#include <vector>

#include "platform/string_resources.h"

namespace {
const PlatformStringResource kStrings[] = {
    {IDS_ENCODER_NAME, LANG_ID_ENGLISH_US, u"Monkey's Audio(APE) Encoder(mac v4.11)"},
    {IDS_FILE_FILTER, LANG_ID_ENGLISH_US, u"Monkey's Audio(*.ape;*.mac)"},
    {IDS_ENCODER_NAME, LANG_ID_CHINESE_PRC, u"Monkey's Audio(APE) 编码器(mac v4.11)"},
    {IDS_FILE_FILTER, LANG_ID_CHINESE_PRC, u"Monkey's Audio 音频文件(*.ape;*.mac)"},
};

// Registers the table for `module` once; the loader keeps a pointer to it.
void EnsureRegistered(HMODULE module) {
    static std::mutex lock;
    static std::vector<HMODULE> registered;
    std::lock_guard<std::mutex> guard(lock);
    for (HMODULE m : registered)
        if (m == module) return;
    PlatformRegisterStrings(module, kStrings, sizeof kStrings / sizeof kStrings[0]);
    registered.push_back(module);
}
}  // namespace
#endif

INT LoadModuleString(HMODULE module, UINT id, WCHAR* buffer, INT capacity) {
    if (!buffer || capacity <= 0) return 0;
    buffer[0] = 0;
#ifndef _WIN32
    EnsureRegistered(module);
#endif
    const INT n = LoadStringW(module, id, buffer, capacity);
    if (n <= 0) buffer[0] = 0;
    return n > 0 ? n : 0;
}
