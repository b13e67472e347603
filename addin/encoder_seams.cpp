// The add-in's encoder seams (see encoder_seams.h).
#include "addin/encoder_seams.h"

#include "addin/settings_store.h"
#include "codec/ape_sdk.h"

namespace {
IAPECompress* CreateCodecCompressor(void*) {
    return CreateIAPECompress(nullptr, int(CurrentThreads()));
}
void* AllocateTaskMemory(size_t bytes) {
    return CoTaskMemAlloc(bytes);
}
// The store's current level when the codec takes it, 0 otherwise (a stored index outside the
// table, or a saved level that is none of the five).
DWORD StoredStartLevel(void*) {
    const DWORD level = CurrentLevel();
    return IsTableLevel(level) ? level : 0;
}
HRESULT StoreConfig(void*, const EncoderConfig* config) {
    return SetConfig(config);
}
}  // namespace

EncoderSeams AddInEncoderSeams() {
    return {&CreateCodecCompressor, &AllocateTaskMemory, &StoredStartLevel, &StoreConfig, nullptr};
}
