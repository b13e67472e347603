// Helpers of the decoder tests (see decode_helpers.h).
#include "tests/codec/decode_helpers.h"

#include "codec/base/md5.h"

namespace codec_test {

Decoded DecodeAll(CIO* io, int chunk) {
    Decoded out;
    std::unique_ptr<IAPEDecompress> dec(CreateIAPEDecompressEx(io, &out.error));
    if (!dec) return out;
    const int align = int(dec->GetInfo(APE_INFO_BLOCK_ALIGN));
    const int64_t total = dec->GetInfo(APE_INFO_TOTAL_BLOCKS);
    out.pcm.reserve(size_t(total) * align);
    std::vector<char> buf(size_t(chunk) * align);
    for (;;) {
        // Stays at -1 if a failing call never sets it, which ends the loop below.
        int got = -1;
        const int rc = dec->GetData(buf.data(), chunk, &got);
        // An error is counted but does not stop decoding: blocks returned with it are still kept,
        // and only a call that yields none ends the loop.
        if (rc != 0) {
            ++out.dataErrors;
            if (out.firstDataError == 0) out.firstDataError = rc;
        }
        if (got <= 0) break;
        out.pcm.insert(out.pcm.end(), buf.data(), buf.data() + size_t(got) * align);
    }
    return out;
}

Decoded DecodeBytes(const std::vector<uint8_t>& file, int chunk) {
    CMemoryIO io(file);
    return DecodeAll(&io, chunk);
}

std::string Md5Hex(const uint8_t* data, size_t bytes) {
    Md5 md5;
    md5.Update(data, bytes);
    uint8_t d[16];
    md5.Final(d);
    // The leading :: reaches the global overload that takes a finished digest; unqualified, the
    // lookup would stop at this namespace's own Md5Hex functions.
    return ::Md5Hex(d);
}

std::string Md5Hex(const std::vector<uint8_t>& data) {
    return Md5Hex(data.data(), data.size());
}

}  // namespace codec_test
