// Reader suite helpers.
#include "tests/reader/reader_support.h"

#include <cstring>

#include "codec/base/md5.h"
#include "host/media_buffer.h"

namespace reader_test {

// Drives an ISoundReader as a host would and turns what it gives into values a test can compare:
// PCM bytes, an MD5 string, a narrow codec name, a format copy. ReadAll uses one media buffer for
// the whole run, so it clears the length before each Read and checks the buffer's guard once after
// the loop.
ReadResult ReadAll(ISoundReader* reader, DWORD capacity, DWORD blockAlign, size_t maxReads) {
    ReadResult r;
    hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(capacity);
    while (r.reads < maxReads) {
        buffer->set_length(0);
        r.last = reader->Read(buffer);
        if (r.last != S_OK) break;
        ++r.reads;
        const DWORD n = buffer->length();
        // S_OK with no data breaks the shape too. A blockAlign of 0 turns the multiple check off;
        // with 4, a length of 4098 fails.
        if (n == 0 || n > capacity || (blockAlign && n % blockAlign != 0)) r.shapeOk = false;
        r.pcm.insert(r.pcm.end(), buffer->bytes(), buffer->bytes() + n);
    }
    if (!buffer->GuardIntact()) r.shapeOk = false;
    buffer->Release();
    return r;
}

std::string Md5Of(const std::vector<uint8_t>& bytes) {
    Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    uint8_t digest[16];
    md5.Final(digest);
    return Md5Hex(digest);
}

std::string CodecNameOf(ISoundReader* reader) {
    LPWSTR name = nullptr;
    if (reader->GetCodecName(&name) != S_OK) return "<none>";
    std::string s;
    // Keeps the low byte of each unit, so only ASCII names survive unchanged.
    for (const WCHAR* p = name; *p; ++p) s.push_back(static_cast<char>(*p));
    CoTaskMemFree(name);
    return s;
}

WAVEFORMATEX FormatOf(ISoundReader* reader) {
    // Stays all zero when GetFormat fails, so callers see zero channels and rate.
    WAVEFORMATEX copy = {};
    WAVEFORMATEX* f = nullptr;
    if (reader->GetFormat(&f) == S_OK && f) {
        std::memcpy(&copy, f, sizeof copy);
        CoTaskMemFree(f);
    }
    return copy;
}

std::vector<testsupport::VectorEntry> DecodableVectors() {
    std::vector<testsupport::VectorEntry> all = testsupport::LoadManifest("");
    for (const testsupport::VectorEntry& e : testsupport::LoadManifest("legacy")) all.push_back(e);
    return all;
}

}  // namespace reader_test
