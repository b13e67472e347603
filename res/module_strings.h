// The add-in's string table as the creators read it: strings 32000 and 32001 of the add-in's
// own module in the language the platform's resource loader picks.
#pragma once

#include "platform/win32.h"

// Copies string `id` of `module` into buffer (at most capacity - 1 units and a terminator)
// and returns its length; 0 and an empty buffer when there is no such string. On Windows the
// texts are the module's string-table resources; elsewhere this file's own table, registered
// with the platform's loader on first use (English (United States) and Chinese (Simplified,
// PRC), chosen by the process's locale).
INT LoadModuleString(HMODULE module, UINT id, WCHAR* buffer, INT capacity);
