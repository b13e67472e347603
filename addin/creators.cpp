// The add-in object, the reader creator and the encoder creator.
#include "addin/creators.h"

#include "addin/base/module_state.h"
#include "addin/base/task_memory.h"
#include "addin/encoder_seams.h"
#include "addin/settings_store.h"
#include "encoder/ape_encoder.h"
#include "reader/ape_reader.h"
#include "res/module_strings.h"
#include "res/resource.h"

namespace {
// Room for the longest text of the string table, in either language.
constexpr INT kTextCapacity = 256;

// A string of the module's table as a task-memory copy; an empty string when it is missing.
HRESULT HandOutModuleString(UINT id, LPWSTR* out) {
    WCHAR text[kTextCapacity];
    LoadModuleString(Module().instance, id, text, kTextCapacity);
    return HandOutTaskString(text, out);
}
}  // namespace

// The out pointers of the text and factory operations are not checked by the host's
// contract; a null one is refused here with E_POINTER, as COM does.

// ---- CAPEAddIn -------------------------------------------------------------------------------
void* CAPEAddIn::FindInterface(REFIID iid) {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISoundAddIn))
        return static_cast<ISoundAddIn*>(this);
    if (IsEqualGUID(iid, IID_IAPEThreads)) return static_cast<IAPEThreads*>(this);
    return nullptr;
}

HRESULT CAPEAddIn::SetThreads(DWORD threads) {
    ::SetThreads(threads);
    return S_OK;
}

HRESULT CAPEAddIn::GetThreads(DWORD* threads) {
    if (!threads) return E_POINTER;
    *threads = CurrentThreads();
    return S_OK;
}

HRESULT CAPEAddIn::GetCreator(INT index, GUID* iid, IUnknown** creator) {
    if (!iid || !creator) return E_POINTER;
    switch (index) {
        case 0:
            *iid = IID_IReaderCreator;
            return CreateComObject<CAPEReaderCreator>(IID_IUnknown, reinterpret_cast<void**>(creator));
        case 1:
            *iid = IID_IEncoderCreator;
            return CreateComObject<CAPEEncoderCreator>(IID_IUnknown, reinterpret_cast<void**>(creator));
        default:
            return E_INVALIDARG;
    }
}

// ---- CAPEReaderCreator -----------------------------------------------------------------------
void* CAPEReaderCreator::FindInterface(REFIID iid) {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IReaderCreator))
        return static_cast<IReaderCreator*>(this);
    return nullptr;
}

HRESULT CAPEReaderCreator::CreateReader(ISoundReader** reader) {
    if (!reader) return E_POINTER;
    return CreateAPEReader(reader, int(CurrentThreads()));
}

HRESULT CAPEReaderCreator::GetDisplayName(LPWSTR* name) {
    if (!name) return E_POINTER;
    return HandOutTaskString(WIDE("APE Reader"), name);
}

HRESULT CAPEReaderCreator::GetFileFilter(LPWSTR* filter) {
    if (!filter) return E_POINTER;
    return HandOutModuleString(IDS_FILE_FILTER, filter);
}

// ---- CAPEEncoderCreator ----------------------------------------------------------------------
void* CAPEEncoderCreator::FindInterface(REFIID iid) {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IEncoderCreator))
        return static_cast<IEncoderCreatorTable*>(this);
    return nullptr;
}

HRESULT CAPEEncoderCreator::CreateEncoder(ISoundEncoder** encoder) {
    if (!encoder) return E_POINTER;
    return CreateAPEEncoder(AddInEncoderSeams(), encoder);
}

HRESULT CAPEEncoderCreator::GetDisplayName(LPWSTR* name) {
    if (!name) return E_POINTER;
    return HandOutModuleString(IDS_ENCODER_NAME, name);
}

HRESULT CAPEEncoderCreator::GetExtension(LPWSTR* extension) {
    if (!extension) return E_POINTER;
    return HandOutTaskString(WIDE("ape"), extension);
}

HRESULT CAPEEncoderCreator::Reserved1() {
    return E_FAIL;
}

HRESULT CAPEEncoderCreator::SetConfig(const EncoderConfig* config) {
    return ::SetConfig(config);
}

HRESULT CAPEEncoderCreator::Reserved2(DWORD) {
    return S_OK;
}

HRESULT CAPEEncoderCreator::GetConfigInfo(EncoderConfigInfo* info, EncoderConfig* current) {
    return ::GetConfigInfo(info, current);
}
