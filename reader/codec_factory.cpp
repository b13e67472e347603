// The reader's binding to the codec: the decompressor factory and the header analyser.
#include "reader/ape_reader.h"

namespace {

class CodecFactory final : public DecoderFactory {
public:
    IAPEDecompress* CreateDecompressor(CIO* io, int threads, int* error) const override {
        return CreateIAPEDecompressEx(io, error, threads);
    }
    int AnalyzeHeader(CIO* io, APE_FILE_INFO* info) const override {
        CAPEHeader header(io);
        return header.Analyze(info);
    }
};

const CodecFactory kCodecFactory;

}  // namespace

const DecoderFactory& CodecDecoderFactory() {
    return kCodecFactory;
}

HRESULT CreateAPEReader(ISoundReader** out, int threads) {
    return CreateAPEReaderWith(&kCodecFactory, out, threads);
}
