// The add-in's own result codes (facility high half 0x8BDA) beside the standard COM codes.
// Reader codes: 0x0006-0x0008; encoder codes: 0x0602-0x0607; low byte 7 = the codec object
// could not be created.
#pragma once

#include "platform/win32.h"

#define SND_E_DEC_FORMAT ((HRESULT)0x8BDA0006L)   // the file yields no usable wave format
#define SND_E_DEC_CREATE ((HRESULT)0x8BDA0007L)   // the decompressor cannot be created on the stream
#define SND_E_DEC_INFO ((HRESULT)0x8BDA0008L)     // the file's header information cannot be read
// SND_E_ENC_FORMAT also answers Finish when the input ended inside a block: the bytes of that
// block are not encodable and were dropped; the file is complete with every whole block.
#define SND_E_ENC_FORMAT ((HRESULT)0x8BDA0602L)   // input not encodable, or the compressor refused to start
#define SND_E_ENC_BITS ((HRESULT)0x8BDA0603L)     // floating-point input that is not 64-bit
#define SND_E_ENC_CREATE ((HRESULT)0x8BDA0607L)   // the compressor cannot be created
