// A stand-in for the host's standard content object, which records every call it receives.
//
// RecordingContent answers ISoundContent; when asked to offer one it hands out a separate
// thumbnail object (ISoundThumbnail) that it owns, so that calls and releases through the
// two interfaces can be told apart. Every call, reference counting included, goes into one
// shared ContentLog with its slot and arguments; the result of each operation slot is set in
// the log. The content object keeps a reference on the stream it was made for, as the host's
// would. RecordingCreateStdContent is a CreateStdContent over a process-wide StdContentHost,
// for tests that run the add-in's objects in-process; the stand-in core library (tonebase)
// exports the same function.
#pragma once

#include <vector>

#include "addin/interfaces/sound_interfaces.h"
#include "platform/win32.h"

namespace hostkit {

enum class ContentSide { Content, Thumbnail };

struct ContentCall {
    ContentSide side;
    int slot;  // 0 QueryInterface, 1 AddRef, 2 Release, 3... the operations
    UINT_PTR args[3];
};

struct ContentLog {
    std::vector<ContentCall> calls;
    // Results of the operation slots (3-9), per side; S_OK unless a test says otherwise.
    HRESULT contentResults[7] = {S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, S_OK};
    HRESULT thumbnailResults[10] = {S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, S_OK};
    // Calls of one side and slot.
    size_t Count(ContentSide side, int slot) const;
};

// A new content object (count 1) writing into `log`, which must outlive it; with
// `offerThumbnail` its QueryInterface answers IID_ISoundThumbnail.
ISoundContent* CreateRecordingContent(ContentLog* log, IStream* stream, bool offerThumbnail);

// Content and thumbnail objects alive in this module now.
LONG LiveContentObjects();

// What the process-wide CreateStdContent does and what it was called with.
struct StdContentCall {
    IStream* stream;
    DWORD kind;
    ISoundContent** out;
    ULONGLONG* extra;
    bool extraWasZero;  // *extra was 0 (false also when extra is null)
    bool outWasNull;    // *out held null on entry
};
struct StdContentHost {
    bool makeContent = true;
    bool offerThumbnail = true;
    HRESULT result = S_OK;
    std::vector<StdContentCall> created;
    ContentLog log;  // shared by every content object it makes
    void Reset() { *this = StdContentHost(); }
};
StdContentHost& TheStdContentHost();

HRESULT WINAPI RecordingCreateStdContent(IStream* stream, DWORD kind, ISoundContent** content,
                                         ULONGLONG* extra);

}  // namespace hostkit
