// Small helpers of the host kit: UTF-16 names in COM task memory, and the host's path type.
#pragma once

#include <string>

#include "platform/win32.h"

namespace hostkit {

// The host's string type on both builds (wchar_t on Windows, char16_t elsewhere).
using WideString = std::basic_string<WCHAR>;

// UTF-8 to the host's UTF-16, and back.
WideString ToWide(const std::string& utf8);
std::string ToUtf8(const WCHAR* wide);

// A task-memory copy of `text` (with its terminator), as IStream::Stat hands out names;
// null when the allocation fails.
WCHAR* TaskCopy(const WideString& text);

}  // namespace hostkit
