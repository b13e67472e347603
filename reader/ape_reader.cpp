// CAPEReader: the reader object, its two open modes, Read, Seek and the getters.
#include "reader/ape_reader.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "addin/base/com_object.h"
#include "addin/base/module_state.h"
#include "addin/base/task_memory.h"
#include "bridge/ape_io.h"
#include "bridge/content_delegation.h"

class CAPEReader;

namespace {

constexpr DWORD kDecodeMode = 1;  // Open's flag bit 0
constexpr size_t kCodecNameChars = 128;

// number × numerator ÷ denominator, rounded to the nearest integer with halves away from
// zero, formed without overflow for any 64-bit number and 32-bit factors; -1 when the
// denominator is 0 or the result does not fit in 32 bits (as MulDiv answers).
LONG MulDiv64(LONGLONG number, DWORD numerator, DWORD denominator) {
    if (denominator == 0) return -1;
    const bool negative = number < 0;
    const ULONGLONG magnitude =
        negative ? 0ull - static_cast<ULONGLONG>(number) : static_cast<ULONGLONG>(number);
    // magnitude × numerator = (q × denominator + r) × numerator, each part without overflow.
    const ULONGLONG q = magnitude / denominator;
    const ULONGLONG r = magnitude % denominator;
    if (numerator != 0 && q > 0xFFFFFFFFull) return -1;  // the result is at least q
    const ULONGLONG whole = q * numerator;               // < 2^64: q < 2^32
    const ULONGLONG part = r * numerator;                // < 2^64: r, numerator < 2^32
    ULONGLONG result = whole + part / denominator;
    if ((part % denominator) * 2 >= denominator) ++result;
    if (result > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return -1;
    return negative ? static_cast<LONG>(0ull - result) : static_cast<LONG>(result);
}

// kilobits per second to bits per second, held within 32 bits.
LONG KilobitsToBits(LONGLONG kilobits) {
    const LONGLONG bits = kilobits * 1000;
    if (bits > INT32_MAX) return INT32_MAX;
    if (bits < INT32_MIN) return INT32_MIN;
    return static_cast<LONG>(bits);
}

using ReaderBase = ContentForwarding<ComObject<CAPEReader, ISoundReader, ISoundContent, ISoundThumbnail>,
                                     ContentOps::PassAll>;

}  // namespace

class CAPEReader : public ReaderBase {
public:
    CAPEReader(const DecoderFactory* factory, int threads) : factory_(factory), threads_(threads) {}

    void* FindInterface(REFIID iid) {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISoundReader))
            return static_cast<ISoundReader*>(this);
        if (IsEqualGUID(iid, IID_ISoundContent))
            return delegation_.content() ? static_cast<ISoundContent*>(this) : nullptr;
        if (IsEqualGUID(iid, IID_ISoundThumbnail)) return static_cast<ISoundThumbnail*>(this);
        return nullptr;
    }

    HRESULT STDMETHODCALLTYPE Open(IStream* stream, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetStreamFlags(DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE GetDuration(LONG* milliseconds) override;
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX** format) override;
    HRESULT STDMETHODCALLTYPE GetBufferSize(DWORD* bytes) override;
    HRESULT STDMETHODCALLTYPE GetCodecName(LPWSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetBitrate(LONG* bitsPerSecond) override;
    HRESULT STDMETHODCALLTYPE GetBitsPerSample(WORD* bits) override;
    HRESULT STDMETHODCALLTYPE ForwardToStream(DWORD value) override;
    HRESULT STDMETHODCALLTYPE Reserved1() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved2() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Read(IMediaBuffer* buffer) override;
    HRESULT STDMETHODCALLTYPE Seek(LONG* milliseconds) override;

    virtual ~CAPEReader();

private:
    HRESULT OpenForDecoding();
    HRESULT OpenForInformation();
    void DeleteDecompressor() {
        delete decompressor_;
        decompressor_ = nullptr;
        decodable_ = false;
    }

    // Declared so that the format block goes last and the bridge just before it (the members
    // are destroyed in reverse order, after the destructor's own steps).
    TaskFormatBlock format_;  // the PCM format delivered: 18 bytes, cbSize 0
    LONG duration_ = -1;
    LONG bitrate_ = 0;
    CAPEIO io_;
    LONG version_ = 0;
    IAPEDecompress* decompressor_ = nullptr;
    // True while the decompressor delivers a format with a sample rate and a block size: only
    // then do Read and Seek use it.
    bool decodable_ = false;
    const DecoderFactory* factory_;
    const int threads_;
};

CAPEReader::~CAPEReader() {
    DeleteDecompressor();
    io_.AttachStream(nullptr);
    delegation_.ReleaseContent();  // thumbnail, then content
    // Then io_ is torn down and the format block freed, as members.
}

HRESULT CAPEReader::Open(IStream* stream, DWORD flags) {
    if (!stream) return E_POINTER;
    // A second Open starts afresh: the old decompressor reads through the bridge, so it goes
    // before the bridge takes the new stream.
    DeleteDecompressor();
    io_.AttachStream(stream);
    ULONGLONG extra = 0;
    delegation_.AttachContent(Module().createStdContent, stream, &extra);
    format_.Reset(static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX))));
    if (!format_.get()) return E_OUTOFMEMORY;
    std::memset(format_.get(), 0, sizeof(WAVEFORMATEX));
    return (flags & kDecodeMode) ? OpenForDecoding() : OpenForInformation();
}

HRESULT CAPEReader::OpenForDecoding() {
    // Decode-ahead reads the frames after the current one at once; from a stream that waits
    // for its data (a download in progress) that would hold up the frame being played.
    int error = 0;
    decompressor_ = factory_->CreateDecompressor(&io_, io_.holder().WaitsForData() ? 1 : threads_, &error);
    // A file longer than the 32-bit block counts reach is an APE file whose length the
    // interface cannot give.
    if (!decompressor_) return error == ERROR_UNSUPPORTED_FILE_LENGTH ? SND_E_DEC_FORMAT : SND_E_DEC_CREATE;
    WAVEFORMATEX* format = format_.get();
    if (decompressor_->GetInfo(APE_INFO_WAVEFORMATEX, reinterpret_cast<intptr_t>(format), 0) != 0 ||
        format->nSamplesPerSec == 0 || format->nBlockAlign == 0)
        return SND_E_DEC_FORMAT;
    version_ = static_cast<LONG>(decompressor_->GetInfo(APE_INFO_FILE_VERSION));
    // The PCM bytes in 64 bits: long files (2^31 bytes and more) keep their true length.
    const LONGLONG totalBlocks = static_cast<LONG>(decompressor_->GetInfo(APE_INFO_TOTAL_BLOCKS));
    const LONGLONG blockAlign = static_cast<LONG>(decompressor_->GetInfo(APE_INFO_BLOCK_ALIGN));
    duration_ = MulDiv64(totalBlocks * blockAlign, 1000, format->nAvgBytesPerSec);
    bitrate_ = KilobitsToBits(static_cast<LONG>(decompressor_->GetInfo(APE_INFO_AVERAGE_BITRATE)));
    decodable_ = true;
    return S_OK;
}

HRESULT CAPEReader::OpenForInformation() {
    APE_FILE_INFO info;
    const int analysed = factory_->AnalyzeHeader(&io_, &info);
    if (analysed == ERROR_UNSUPPORTED_FILE_LENGTH) return SND_E_DEC_FORMAT;
    if (analysed != 0) return SND_E_DEC_INFO;
    WAVEFORMATEX* format = format_.get();
    // Float files code their samples as integers, but what they hold, and what decoding
    // delivers, is IEEE float.
    format->wFormatTag =
        (info.nFormatFlags & MAC_FORMAT_FLAG_FLOATING_POINT) ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    format->nChannels = static_cast<WORD>(info.nChannels);
    format->wBitsPerSample = static_cast<WORD>(info.nBitsPerSample);
    format->nSamplesPerSec = static_cast<DWORD>(info.nSampleRate);
    format->nBlockAlign =
        static_cast<WORD>(static_cast<DWORD>(format->nChannels) * format->wBitsPerSample / 8);
    format->nAvgBytesPerSec = static_cast<DWORD>(format->nBlockAlign) * format->nSamplesPerSec;
    format->cbSize = 0;
    version_ = info.nVersion;
    duration_ = info.nLengthMS;
    bitrate_ = KilobitsToBits(info.nAverageBitrate);
    return S_OK;
}

HRESULT CAPEReader::GetStreamFlags(DWORD* flags) {
    if (!flags) return E_POINTER;
    *flags = io_.GetFlags();
    return S_OK;
}

HRESULT CAPEReader::GetDuration(LONG* milliseconds) {
    if (!milliseconds) return E_POINTER;
    *milliseconds = duration_;
    return S_OK;
}

HRESULT CAPEReader::GetFormat(WAVEFORMATEX** format) {
    if (!format) return E_POINTER;
    if (!format_.get()) return E_UNEXPECTED;
    *format = format_.CopyOut();
    return *format ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAPEReader::GetBufferSize(DWORD* bytes) {
    if (!bytes) return E_POINTER;
    if (!format_.get()) return E_UNEXPECTED;
    *bytes = static_cast<DWORD>(format_.get()->nBlockAlign) << 10;  // 1024 blocks
    return S_OK;
}

HRESULT CAPEReader::GetCodecName(LPWSTR* name) {
    if (!name) return E_POINTER;
    char text[kCodecNameChars];
    const LONG v = version_;
    if (v % 10 == 0)
        std::snprintf(text, sizeof text, "APE|Monkey's Audio %d.%02d", static_cast<int>(v / 10 / 100),
                      static_cast<int>(v / 10 % 100));
    else
        std::snprintf(text, sizeof text, "APE|Monkey's Audio %d.%03d", static_cast<int>(v / 1000),
                      static_cast<int>(v % 1000));
    WCHAR wide[kCodecNameChars];
    size_t i = 0;
    for (; text[i] && i + 1 < kCodecNameChars; ++i)
        wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    wide[i] = 0;
    return HandOutTaskString(wide, name);
}

HRESULT CAPEReader::GetBitrate(LONG* bitsPerSecond) {
    if (!bitsPerSecond) return E_POINTER;
    *bitsPerSecond = bitrate_;
    return S_OK;
}

HRESULT CAPEReader::GetBitsPerSample(WORD* bits) {
    if (!bits) return E_POINTER;
    if (!format_.get()) return E_UNEXPECTED;
    *bits = format_.get()->wBitsPerSample;
    return S_OK;
}

HRESULT CAPEReader::ForwardToStream(DWORD value) {
    io_.NotifyStream(value);
    return S_OK;
}

HRESULT CAPEReader::Read(IMediaBuffer* buffer) {
    if (!decompressor_ || !decodable_) return E_UNEXPECTED;
    if (!buffer) return E_POINTER;
    BYTE* bytes = nullptr;
    DWORD length = 0;  // the buffer's current length: overwritten, not appended to
    HRESULT hr = buffer->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    DWORD capacity = 0;
    hr = buffer->GetMaxLength(&capacity);
    if (FAILED(hr)) return hr;
    const DWORD blockAlign = format_.get()->nBlockAlign;
    DWORD request = capacity / blockAlign;
    if (request > static_cast<DWORD>(INT_MAX)) request = INT_MAX;
    // Less than one block of room, or no bytes at all behind the buffer: nothing to decode into.
    if (request == 0) return S_FALSE;
    if (!bytes) return E_POINTER;
    int delivered = 0;
    if (decompressor_->GetData(reinterpret_cast<char*>(bytes), static_cast<int>(request), &delivered) != 0 ||
        delivered <= 0)
        return S_FALSE;
    // Never report more than was asked for, whatever the decompressor claims.
    if (static_cast<DWORD>(delivered) > request) delivered = static_cast<int>(request);
    buffer->SetLength(blockAlign * static_cast<DWORD>(delivered));
    return S_OK;
}

HRESULT CAPEReader::Seek(LONG* milliseconds) {
    if (!milliseconds) return E_POINTER;
    if (!decompressor_ || !decodable_) return E_UNEXPECTED;
    // Formed in 64 bits and held within 32: a time far past the end still seeks to the end
    // (the decompressor keeps the last block), never back to the start.
    const LONGLONG scaled = static_cast<LONGLONG>(*milliseconds) * format_.get()->nSamplesPerSec;
    LONGLONG block = (scaled >= 0 ? scaled + 500 : scaled - 500) / 1000;
    if (block > INT_MAX) block = INT_MAX;
    if (block < INT_MIN) block = INT_MIN;
    decompressor_->Seek(static_cast<int>(block));
    return S_OK;
}

HRESULT CreateAPEReaderWith(const DecoderFactory* factory, ISoundReader** out, int threads) {
    if (!out) return E_POINTER;
    if (!factory) return E_INVALIDARG;
    return CreateComObject<CAPEReader>(IID_ISoundReader, reinterpret_cast<void**>(out), factory, threads);
}
