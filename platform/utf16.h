// UTF-8 <-> UTF-16 conversions for the non-Windows build, where host strings are char16_t
// and the file system speaks UTF-8.
#pragma once

#ifndef _WIN32
#include <string>

#include "platform/win32.h"

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const WCHAR* text);
size_t Utf16Length(const WCHAR* text);
#endif
