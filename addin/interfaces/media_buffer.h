// The host's media buffer: an object with the slot layout of IMediaBuffer (SetLength in
// slot 3, GetMaxLength in slot 4, GetBufferAndLength in slot 5).
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <mediaobj.h>
#else
struct IMediaBuffer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetLength(DWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};
#endif
