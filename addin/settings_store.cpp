// The module-wide compression setting: the level table, the host's choice and the level an
// encoder starts with.
#include "addin/settings_store.h"

#include <atomic>
#include <cstddef>

#include "addin/base/module_state.h"
#include "codec/ape_sdk.h"

const LevelEntry LevelTable[kLevelCount] = {
    {WIDE("Fast"), COMPRESSION_LEVEL_FAST},     {WIDE("Normal"), COMPRESSION_LEVEL_NORMAL},
    {WIDE("High"), COMPRESSION_LEVEL_HIGH},     {WIDE("Extra High"), COMPRESSION_LEVEL_EXTRA_HIGH},
    {WIDE("Insane"), COMPRESSION_LEVEL_INSANE},
};

namespace {
constexpr size_t kNameOffset = 3856;
constexpr size_t kNameSlotUnits = 32;
constexpr size_t kCountOffset = 5136;

// The host's last choice. Each field on its own: SetConfig writes them one after another.
struct StoredRecord {
    std::atomic<DWORD> mode{CONFIG_DEFAULT};
    std::atomic<LONG> index{0};
    std::atomic<LONG> reserved{0};
};

// -1 while no host has chosen: the saved count applies.
std::atomic<LONG> chosenThreads{-1};

StoredRecord& Stored() {
    static StoredRecord record;
    return record;
}
}  // namespace

static_assert(offsetof(EncoderConfigInfo, names) == kNameOffset, "name slots at byte 3856");
static_assert(offsetof(EncoderConfigInfo, count) == kCountOffset, "count at byte 5136");

bool IsTableLevel(DWORD level) {
    for (const LevelEntry& e : LevelTable)
        if (e.level == level) return true;
    return false;
}

HRESULT SetConfig(const EncoderConfig* config) {
    if (!config) return E_POINTER;
    StoredRecord& r = Stored();
    r.mode.store(config->mode, std::memory_order_relaxed);
    r.index.store(config->index, std::memory_order_relaxed);
    r.reserved.store(config->reserved, std::memory_order_relaxed);
    return S_OK;
}

HRESULT GetConfigInfo(EncoderConfigInfo* info, EncoderConfig* current) {
    if (!info && !current) return E_POINTER;
    if (info) {
        info->kind = CONFIG_LIST;
        for (int i = 0; i < kLevelCount; ++i) {
            WCHAR* slot = info->names[i];
            size_t n = 0;
            for (; LevelTable[i].name[n] && n + 1 < kNameSlotUnits; ++n) slot[n] = LevelTable[i].name[n];
            slot[n] = 0;  // the rest of the slot is left as the host gave it
        }
        info->count = kLevelCount;
    }
    if (!current) return S_OK;
    // Always derived from the saved level, never from the stored choice.
    const DWORD saved = Module().savedLevel;
    LONG index = 0;  // no table entry matches: the first one is reported
    for (int i = 0; i < kLevelCount; ++i) {
        if (LevelTable[i].level == saved) {
            index = i;
            break;
        }
    }
    current->mode = CONFIG_LIST;
    current->index = index;
    current->reserved = 0;
    return S_OK;
}

DWORD CurrentLevel() {
    const StoredRecord& r = Stored();
    if (r.mode.load(std::memory_order_relaxed) == CONFIG_DEFAULT) return Module().savedLevel;
    const LONG index = r.index.load(std::memory_order_relaxed);
    if (index < 0 || index >= kLevelCount) return 0;
    return LevelTable[index].level;
}

EncoderConfig StoredConfig() {
    const StoredRecord& r = Stored();
    return {r.mode.load(std::memory_order_relaxed), r.index.load(std::memory_order_relaxed),
            r.reserved.load(std::memory_order_relaxed)};
}

void SetThreads(DWORD threads) {
    // Counts beyond any machine's are capped by the codec; only -1 must stay free.
    chosenThreads.store(threads > 0x7FFFFFFFu ? LONG(0x7FFFFFFF) : LONG(threads), std::memory_order_relaxed);
}

DWORD CurrentThreads() {
    const LONG chosen = chosenThreads.load(std::memory_order_relaxed);
    return chosen < 0 ? Module().savedThreads : DWORD(chosen);
}
