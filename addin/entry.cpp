// The entry export's work. The add-in object and its creators arrive with the reader and
// the encoder; until then the host is told the operation is not available.
#include "addin/entry.h"

HRESULT CreateSoundAddIn(ISoundAddIn** addIn) {
    (void)addIn;
    return E_NOTIMPL;
}
