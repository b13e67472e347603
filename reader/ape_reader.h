// The APE reader: the decoder object that the reader creator hands to the host.
//
// A reader is opened on a host stream that holds a Monkey's Audio file, in decode mode (flag
// bit 0: the codec's decompressor is built and Read delivers the file's own PCM in whole
// blocks, Seek moves by milliseconds) or in information-only mode (only the header is
// analysed). Either way it reports the wave format, duration, bit rate, codec name and a
// recommended buffer size, and passes ISoundContent / ISoundThumbnail through to the host's
// standard content object for the stream. One thread drives a reader at a time.
#pragma once

#include "addin/interfaces/sound_interfaces.h"
#include "codec/ape_sdk.h"

// Where a reader gets its codec objects from: the codec itself in the add-in, a stand-in in
// tests of the reader's own logic. Implementations keep no state that a reader changes.
class DecoderFactory {
public:
    // A new decompressor over the whole file behind `io`, owned by the caller; null when the
    // stream holds nothing decodable, with the codec's reason in *error.
    // `threads` as CreateIAPEDecompressEx takes it.
    virtual IAPEDecompress* CreateDecompressor(CIO* io, int threads, int* error) const = 0;
    // 0 with `info` filled when the stream holds a header the codec understands.
    virtual int AnalyzeHeader(CIO* io, APE_FILE_INFO* info) const = 0;

protected:
    ~DecoderFactory() = default;
};

// The codec's own factory: CreateIAPEDecompressEx and CAPEHeader::Analyze.
const DecoderFactory& CodecDecoderFactory();

// A new reader with one reference in *out, over the codec; E_OUTOFMEMORY (and *out untouched)
// when it cannot be allocated, E_POINTER for a null out. `threads`: what its decompressor may
// use (0 one per processor, 1 the calling thread only).
HRESULT CreateAPEReader(ISoundReader** out, int threads = 1);

// The same over another factory, which must outlive the reader.
HRESULT CreateAPEReaderWith(const DecoderFactory* factory, ISoundReader** out, int threads = 1);
