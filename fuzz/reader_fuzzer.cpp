// Fuzz target: the reader through the loaded add-in, driven by a command script.
//
// Input: [stream options] [command count] [commands: 3 bytes each] then the file itself.
// Stream options: bit 0 decode mode (else information only), bit 1 the stream offers
// ISoundStream, bits 2-4 how many bytes each ReadWait delivers at most (short reads), bit 5
// the stream offers ISoundStreamNotify, bit 6 the host makes a content object, bit 7 it
// offers a thumbnail. A command is [operation] [16-bit argument]: Read with a buffer of some
// capacity, Seek to a time, the getters, ForwardToStream, the content interfaces, the null
// pointer cases, and a second Open.
//
// What must hold: every call ends in a result code of its contract; a successful Read
// delivers whole blocks within the buffer's capacity and writes nothing past it; getters
// hand out task memory that frees cleanly; after the last Release the reader is gone and the
// stream, the buffers and the content objects have their references back. A twin reader
// over a plain stream of the same bytes must give the same results and the same samples.
#include <cstdint>
#include <vector>

#include "addin/interfaces/sound_interfaces.h"
#include "fuzz/addin_host.h"
#include "fuzz/fuzz_support.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"

namespace {

const ULONG kChunks[8] = {0, 1, 3, 7, 64, 1000, 4093, 65536};
constexpr int kMaxCommands = 24;

enum Op : uint8_t {
    kRead,
    kReadLarge,
    kSeek,
    kFormat,
    kGetters,
    kCodecName,
    kForward,
    kContent,
    kNullPointers,
    kReopen,
    kOpCount
};

bool IsOpenResult(HRESULT hr) {
    return hr == S_OK || hr == SND_E_DEC_CREATE || hr == SND_E_DEC_FORMAT || hr == SND_E_DEC_INFO ||
           hr == E_OUTOFMEMORY || hr == E_UNEXPECTED;
}

struct Session {
    ISoundReader* reader = nullptr;
    bool decoding = false;      // the last Open in decode mode succeeded
    bool maybeDecoder = false;  // some Open in decode mode may have left a decompressor
    WORD blockAlign = 0;
};

struct ReadResult {
    HRESULT hr = S_OK;
    std::vector<uint8_t> bytes;
};

ReadResult DoRead(Session& s, DWORD capacity) {
    hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(capacity);
    buffer->set_length(7);  // a stale length that a successful Read must replace
    const HRESULT hr = s.reader->Read(buffer);
    FUZZ_TRACE("  Read(capacity %u) = %08x, length %u\n", unsigned(capacity), unsigned(hr), unsigned(buffer->length()));
    if (s.decoding) {
        FUZZ_CHECK(hr == S_OK || hr == S_FALSE);
        if (hr == S_OK) {
            FUZZ_CHECK(buffer->length() > 0 && buffer->length() <= capacity);
            if (s.blockAlign) FUZZ_CHECK(buffer->length() % s.blockAlign == 0);
        } else {
            FUZZ_CHECK(buffer->length() == 7);
        }
    } else if (!s.maybeDecoder) {
        FUZZ_CHECK(hr == E_UNEXPECTED);
    }
    FUZZ_CHECK(buffer->GuardIntact());
    ReadResult result{hr, hr == S_OK ? buffer->Contents() : std::vector<uint8_t>()};
    FUZZ_CHECK(buffer->Release() == 0);
    return result;
}

void DoFormat(Session& s) {
    WAVEFORMATEX* format = nullptr;
    const HRESULT hr = s.reader->GetFormat(&format);
    if (hr == S_OK) {
        FUZZ_CHECK(format != nullptr);
        if (s.decoding) {
            FUZZ_CHECK(format->nBlockAlign > 0 && format->nSamplesPerSec > 0);
            s.blockAlign = format->nBlockAlign;
        }
        CoTaskMemFree(format);
    } else {
        FUZZ_CHECK(format == nullptr);
        FUZZ_CHECK(!s.decoding);
    }
}

LONG DoGetters(Session& s) {
    LONG duration = 0, bitrate = 0;
    DWORD bufferSize = 0, flags = 0;
    WORD bits = 0;
    FUZZ_CHECK(s.reader->GetDuration(&duration) == S_OK);
    FUZZ_CHECK(s.reader->GetStreamFlags(&flags) == S_OK);
    FUZZ_CHECK((flags & ~7u) == 0);
    const HRESULT b = s.reader->GetBitrate(&bitrate);
    const HRESULT z = s.reader->GetBufferSize(&bufferSize);
    const HRESULT w = s.reader->GetBitsPerSample(&bits);
    if (s.decoding) {
        FUZZ_CHECK(b == S_OK && z == S_OK && w == S_OK);
        FUZZ_CHECK(duration >= -1);  // -1: more milliseconds than 32 bits hold (a tiny rate)
        FUZZ_CHECK(bits == 8 || bits == 16 || bits == 24 || bits == 32);
        FUZZ_CHECK(bufferSize > 0 && bufferSize == DWORD(s.blockAlign) * 1024u);
    }
    return duration;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TheAddIn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::AddInHost& host = fuzz::TheAddIn();
    fuzz::InputReader in(data, size);
    const uint8_t options = in.U8();
    const int commandCount = in.U8() % (kMaxCommands + 1);
    struct Command {
        uint8_t op;
        uint16_t arg;
    };
    std::vector<Command> commands;
    for (int i = 0; i < commandCount; ++i) {
        const uint8_t op = in.U8();
        commands.push_back({uint8_t(op % kOpCount), in.U16()});
    }
    const std::vector<uint8_t> file = in.Rest();

    if (host.configureContent) host.configureContent((options & 0x40) != 0, (options & 0x80) != 0);
    hostkit::MemoryStreamOptions streamOptions;
    streamOptions.soundStream = (options & 2) != 0;
    streamOptions.chunk = kChunks[(options >> 2) & 7];
    streamOptions.notify = (options & 0x20) != 0;
    streamOptions.name = "/music/fuzz.ape";
    hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(file, streamOptions);

    // The same script also runs on a twin reader over a plain stream of the same bytes: how
    // the host's stream delivers them (ISoundStream, short reads) must change nothing.
    hostkit::MemoryStreamOptions plainOptions;
    plainOptions.name = streamOptions.name;
    hostkit::MemoryStream* plain = hostkit::MemoryStream::Create(file, plainOptions);
    hostkit::MemoryStream* streams[2] = {stream, plain};
    Session sessions[2];
    const bool decodeMode = (options & 1) != 0;
    HRESULT opened[2];
    for (int i = 0; i < 2; ++i) {
        Session& s = sessions[i];
        FUZZ_CHECK(host.readers->CreateReader(&s.reader) == S_OK && s.reader);
        opened[i] = s.reader->Open(streams[i], decodeMode ? 1 : 0);
        FUZZ_TRACE("Open(%zu bytes, %s) = %08x\n", file.size(), decodeMode ? "decode" : "info", unsigned(opened[i]));
        FUZZ_CHECK(IsOpenResult(opened[i]));
        s.decoding = decodeMode && opened[i] == S_OK;
        s.maybeDecoder = decodeMode && opened[i] != SND_E_DEC_CREATE;
        if (opened[i] == S_OK) DoFormat(s);
    }
    FUZZ_CHECK(opened[0] == opened[1]);

    for (const Command& c : commands) {
        HRESULT results[2] = {S_OK, S_OK};
        ReadResult reads[2];
        LONG durations[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            Session& s = sessions[i];
            HRESULT hr = S_OK;
            switch (c.op) {
                case kRead:
                    reads[i] = DoRead(s, c.arg);
                    break;
                case kReadLarge:
                    // Up to 256 KiB: beyond that a read only decodes more of the same.
                    reads[i] = DoRead(s, DWORD(c.arg) * 4u);
                    break;
                case kSeek: {
                    // Negative times, times within a few minutes, and times far past any end.
                    LONG ms = LONG(int16_t(c.arg)) * ((c.arg & 1) ? 37 : 1);
                    hr = s.reader->Seek(&ms);
                    if (s.decoding) FUZZ_CHECK(hr == S_OK);
                    if (!s.maybeDecoder) FUZZ_CHECK(hr == E_UNEXPECTED);
                    break;
                }
                case kFormat:
                    DoFormat(s);
                    break;
                case kGetters:
                    durations[i] = DoGetters(s);
                    break;
                case kCodecName: {
                    LPWSTR name = nullptr;
                    FUZZ_CHECK(s.reader->GetCodecName(&name) == S_OK && name);
                    CoTaskMemFree(name);
                    break;
                }
                case kForward:
                    FUZZ_CHECK(s.reader->ForwardToStream(c.arg) == S_OK);
                    break;
                case kContent: {
                    IUnknown* part = nullptr;
                    const IID& iid = (c.arg & 1) ? IID_ISoundThumbnail : IID_ISoundContent;
                    if (s.reader->QueryInterface(iid, reinterpret_cast<void**>(&part)) == S_OK) {
                        FUZZ_CHECK(part != nullptr);
                        part->Release();
                    } else {
                        FUZZ_CHECK(part == nullptr);
                    }
                    break;
                }
                case kNullPointers:
                    FUZZ_CHECK(s.reader->Seek(nullptr) == E_POINTER);
                    hr = s.reader->Read(nullptr);
                    FUZZ_CHECK(hr == E_POINTER || hr == E_UNEXPECTED);
                    FUZZ_CHECK(s.reader->GetDuration(nullptr) == E_POINTER);
                    FUZZ_CHECK(s.reader->GetFormat(nullptr) == E_POINTER);
                    break;
                case kReopen: {
                    // A second Open: refused or done afresh, never a leak or a crash.
                    const bool mode = (c.arg & 1) != 0;
                    hr = s.reader->Open(streams[i], mode ? 1 : 0);
                    FUZZ_CHECK(IsOpenResult(hr));
                    if (mode) s.maybeDecoder = true;
                    if (hr == S_OK) {
                        s.decoding = mode;
                        DoFormat(s);
                    } else if (hr != E_UNEXPECTED) {
                        s.decoding = false;
                    }
                    break;
                }
            }
            results[i] = hr;
        }
        FUZZ_CHECK(results[0] == results[1]);
        FUZZ_CHECK(reads[0].hr == reads[1].hr && reads[0].bytes == reads[1].bytes);
        FUZZ_CHECK(durations[0] == durations[1]);
    }

    for (int i = 0; i < 2; ++i) {
        FUZZ_CHECK(sessions[i].reader->Release() == 0);
        FUZZ_CHECK(streams[i]->references() == 1);
        streams[i]->Release();
    }
    if (host.liveContentObjects) FUZZ_CHECK(host.liveContentObjects() == 0);
    return 0;
}
