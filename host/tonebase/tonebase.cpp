// The stand-in host audio core library: exports CreateStdContent, whose content objects record
// every call, and a few C functions through which a test host configures it and reads the
// record (the library keeps its own copy of the host kit's state).
#include "host/recording_content.h"

#ifdef _WIN32
#define TONEBASE_EXPORT __declspec(dllexport)
#else
#define TONEBASE_EXPORT __attribute__((visibility("default")))
#endif

using hostkit::TheStdContentHost;

extern "C" {

TONEBASE_EXPORT HRESULT WINAPI CreateStdContent(IStream* stream, DWORD kind, ISoundContent** content,
                                                ULONGLONG* extra) {
    return hostkit::RecordingCreateStdContent(stream, kind, content, extra);
}

// Whether CreateStdContent makes a content object, and whether that offers ISoundThumbnail.
// Clears the record.
TONEBASE_EXPORT void WINAPI TonebaseConfigure(int makeContent, int offerThumbnail) {
    TheStdContentHost().Reset();
    TheStdContentHost().makeContent = makeContent != 0;
    TheStdContentHost().offerThumbnail = offerThumbnail != 0;
}

// The result that a slot (3-9) of the content (side 0) or thumbnail (side 1) objects returns.
TONEBASE_EXPORT void WINAPI TonebaseSetResult(int side, int slot, HRESULT result) {
    if (slot < 3) return;
    if (side == 0 && slot < 7) TheStdContentHost().log.contentResults[slot] = result;
    if (side == 1 && slot < 10) TheStdContentHost().log.thumbnailResults[slot] = result;
}

// How often CreateStdContent was called; the kind and whether the 64-bit value was 0 for the
// call `index`. Returns 0 when there is no such call.
TONEBASE_EXPORT int WINAPI TonebaseCreateCalls() {
    return static_cast<int>(TheStdContentHost().created.size());
}
TONEBASE_EXPORT int WINAPI TonebaseCreateCall(int index, DWORD* kind, int* extraWasZero, int* extraWasNull) {
    const auto& created = TheStdContentHost().created;
    if (index < 0 || static_cast<size_t>(index) >= created.size()) return 0;
    if (kind) *kind = created[static_cast<size_t>(index)].kind;
    if (extraWasZero) *extraWasZero = created[static_cast<size_t>(index)].extraWasZero;
    if (extraWasNull) *extraWasNull = created[static_cast<size_t>(index)].extra == nullptr;
    return 1;
}

// The calls that content and thumbnail objects received: side 0 content, 1 thumbnail.
TONEBASE_EXPORT int WINAPI TonebaseContentCalls() {
    return static_cast<int>(TheStdContentHost().log.calls.size());
}
TONEBASE_EXPORT int WINAPI TonebaseContentCall(int index, int* side, int* slot, UINT_PTR* args) {
    const auto& calls = TheStdContentHost().log.calls;
    if (index < 0 || static_cast<size_t>(index) >= calls.size()) return 0;
    const hostkit::ContentCall& c = calls[static_cast<size_t>(index)];
    if (side) *side = c.side == hostkit::ContentSide::Content ? 0 : 1;
    if (slot) *slot = c.slot;
    if (args)
        for (int i = 0; i < 3; ++i) args[i] = c.args[i];
    return 1;
}

// Content and thumbnail objects alive now.
TONEBASE_EXPORT LONG WINAPI TonebaseLiveObjects() {
    return hostkit::LiveContentObjects();
}
}
