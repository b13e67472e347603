// The add-in object and its two creators: the host's way from the entry export to readers
// and encoders.
//
// CAPEAddIn hands out creator 0 (readers) and creator 1 (encoders) with the identifier to ask
// each for. The creators make new readers and encoders, which live on independently of them,
// describe themselves with task-memory strings (fixed texts and the module's string table),
// and, for the encoder creator, reach the module-wide settings store. None of the three holds
// anything but its reference count; all may be used from any thread.
#pragma once

#include "addin/base/com_object.h"
#include "addin/interfaces/sound_interfaces.h"

class CAPEAddIn final : public ComObject<CAPEAddIn, ISoundAddIn, IAPEThreads> {
public:
    void* FindInterface(REFIID iid);
    // Index 0: IID_IReaderCreator and a new reader creator; 1: IID_IEncoderCreator and a new
    // encoder creator. The identifier is written before the creator is made. E_POINTER for a
    // null output (nothing written), E_INVALIDARG for any other index (nothing written).
    HRESULT STDMETHODCALLTYPE GetCreator(INT index, GUID* iid, IUnknown** creator) override;
    // IAPEThreads: the module-wide thread count of the settings store.
    HRESULT STDMETHODCALLTYPE SetThreads(DWORD threads) override;
    HRESULT STDMETHODCALLTYPE GetThreads(DWORD* threads) override;
};

class CAPEReaderCreator final : public ComObject<CAPEReaderCreator, IReaderCreator> {
public:
    void* FindInterface(REFIID iid);
    HRESULT STDMETHODCALLTYPE CreateReader(ISoundReader** reader) override;
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) override;   // "APE Reader"
    HRESULT STDMETHODCALLTYPE GetFileFilter(LPWSTR* filter) override;  // string 32001
};

class CAPEEncoderCreator final : public ComObject<CAPEEncoderCreator, IEncoderCreatorTable> {
public:
    void* FindInterface(REFIID iid);
    HRESULT STDMETHODCALLTYPE CreateEncoder(ISoundEncoder** encoder) override;
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) override;     // string 32000
    HRESULT STDMETHODCALLTYPE GetExtension(LPWSTR* extension) override;  // "ape", no dot
    HRESULT STDMETHODCALLTYPE Reserved1() override;                      // always E_FAIL
    HRESULT STDMETHODCALLTYPE SetConfig(const EncoderConfig* config) override;
    HRESULT STDMETHODCALLTYPE Reserved2(DWORD value) override;  // does nothing, S_OK
    HRESULT STDMETHODCALLTYPE GetConfigInfo(EncoderConfigInfo* info, EncoderConfig* current) override;
};
