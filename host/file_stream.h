// A host file stream: an IStream over a file, as a player hands the add-in a local file.
//
// Read, Write, Seek (64-bit, from all three origins), SetSize and Stat, whose name is the
// file's path (UTF-16; given as UTF-8 on both builds, wide on Windows underneath). Reads at
// the end deliver a short count with S_OK. Not thread-safe: one user at a time.
#pragma once

#include <string>

#include "platform/win32.h"

namespace hostkit {

enum class FileMode {
    Read,       // an existing file, read only: Write and SetSize fail
    ReadWrite,  // an existing file, read and write
    Create,     // created or emptied, read and write
};

// A new file stream with one reference in *out; a failure code (STG_E_FILENOTFOUND when the
// file cannot be opened) and null otherwise.
HRESULT CreateFileStream(const std::string& utf8Path, FileMode mode, IStream** out);

// The system's code of the last failed write, seek or size change of a stream made by
// CreateFileStream (errno; GetLastError() on Windows), for the system's own words; 0 when
// none failed. A full disk fails writes with STG_E_MEDIUMFULL.
unsigned long FileStreamError(IStream* stream);

}  // namespace hostkit
