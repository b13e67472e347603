// Platform extras for the non-Windows build: what Windows hands a library in its entry point.
#pragma once

#ifndef _WIN32
#include "platform/win32.h"

// The handle of the loaded module that contains `address` (no reference is taken).
HMODULE PlatformModuleFromAddress(const void* address);

// The separator of directories in module paths, and the file name of the host's audio core
// library next to the host executable.
constexpr WCHAR kPathSeparator = u'/';
#define HOST_CORE_LIBRARY_NAME u"libtonebase.so"
#endif
