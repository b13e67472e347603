// The entry export's work: a new add-in object for the host.
#include "addin/entry.h"

#include "addin/creators.h"

HRESULT CreateSoundAddIn(ISoundAddIn** addIn) {
    if (!addIn) return E_POINTER;
    return CreateComObject<CAPEAddIn>(IID_ISoundAddIn, reinterpret_cast<void**>(addIn));
}
