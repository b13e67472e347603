// The encoder object: Open, Start, Write, Finish and destruction.
#include "encoder/ape_encoder.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "addin/base/module_state.h"

namespace {
constexpr WORD kOutputBits = 16;
}  // namespace

CAPEEncoder::CAPEEncoder(const EncoderSeams& seams) : seams_(seams) {}

CAPEEncoder::~CAPEEncoder() {
    io_.AttachStream(nullptr);  // releases the stream
    delete compressor_;         // the file is not finished here
    compressor_ = nullptr;
    std::free(buffer_);
    buffer_ = nullptr;
    delegation_.ReleaseContent();  // thumbnail, then content
    // io_ is torn down next and the format copy freed last, by the members' destructors.
}

void* CAPEEncoder::FindInterface(REFIID iid) {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISoundEncoder) ||
        IsEqualGUID(iid, IID_ISoundEncoder2))
        return static_cast<ISoundEncoder2*>(this);
    if (IsEqualGUID(iid, IID_ISoundContent) && delegation_.content())
        return static_cast<ISoundContent*>(this);
    if (IsEqualGUID(iid, IID_ISoundThumbnail)) return static_cast<ISoundThumbnail*>(this);
    return nullptr;  // IEncoderConfig has no identifier and is never handed out
}

HRESULT CAPEEncoder::Reserved1(DWORD, DWORD) {
    return E_NOTIMPL;
}
HRESULT CAPEEncoder::Reserved2(DWORD) {
    return E_NOTIMPL;
}

HRESULT CAPEEncoder::SetConfig(const EncoderConfig* config) {
    return seams_.setConfig(seams_.context, config);
}

HRESULT CAPEEncoder::Open(IStream* stream, const WAVEFORMATEX* format) {
    if (!stream || !format) return E_POINTER;
    if (compressor_) return E_UNEXPECTED;  // opened already: nothing changes

    SampleConverter converter;
    WORD inputBits = 0;
    if (IsFloatWaveFormat(format)) {
        if (format->wBitsPerSample != 64) return SND_E_ENC_BITS;
        converter = &DoubleToPcm;
    } else if (IsPcmWaveFormat(format)) {
        const WORD bits = format->wBitsPerSample;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return SND_E_ENC_FORMAT;
        converter = &PcmToPcm16;
        inputBits = bits;
    } else {
        return SND_E_ENC_FORMAT;
    }
    // A stream format that no decoder opens is refused before anything is written.
    if (format->nChannels < 1 || format->nChannels > APE_MAX_CHANNELS ||
        format->nSamplesPerSec < APE_MIN_SAMPLE_RATE || format->nSamplesPerSec > APE_MAX_SAMPLE_RATE)
        return SND_E_ENC_FORMAT;
    converter_ = converter;
    inputBits_ = inputBits;

    delegation_.AttachContent(Module().createStdContent, stream, nullptr);

    // The copy keeps the whole block (an extensible format's mask and subformat included) but
    // describes plain 16-bit PCM from now on.
    const size_t bytes = sizeof(WAVEFORMATEX) + format->cbSize;
    format_.Reset(nullptr);
    WAVEFORMATEX* copy = static_cast<WAVEFORMATEX*>(seams_.allocateTask(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, format, bytes);
    copy->wFormatTag = WAVE_FORMAT_PCM;
    copy->wBitsPerSample = kOutputBits;
    copy->nBlockAlign = static_cast<WORD>(copy->nChannels * kOutputBits / 8);
    copy->nAvgBytesPerSec = static_cast<DWORD>(copy->nBlockAlign) * copy->nSamplesPerSec;
    copy->cbSize = 0;
    format_.Reset(copy);

    io_.AttachStream(stream);

    compressor_ = seams_.createCompressor(seams_.context);
    return compressor_ ? S_OK : SND_E_ENC_CREATE;
}

HRESULT CAPEEncoder::Start() {
    if (!compressor_ || started_) return E_UNEXPECTED;
    const DWORD level = seams_.startLevel(seams_.context);
    // A stored index outside the table or a saved level the codec does not know.
    if (level == 0) return SND_E_ENC_FORMAT;
    const int result =
        compressor_->StartEx(&io_, format_.get(), MAX_AUDIO_BYTES_UNKNOWN, static_cast<int>(level), nullptr,
                             CREATE_WAV_HEADER_ON_DECOMPRESSION);
    if (result != 0) return SND_E_ENC_FORMAT;
    started_ = true;
    return S_OK;
}

HRESULT CAPEEncoder::Write(IMediaBuffer* buffer, DWORD) {
    if (!buffer) return E_POINTER;
    if (!compressor_) return E_UNEXPECTED;
    BYTE* data = nullptr;
    DWORD count = 0;
    const HRESULT hr = buffer->GetBufferAndLength(&data, &count);
    if (FAILED(hr)) return hr;
    if (!data || count == 0) return S_OK;

    // Twice the input covers the widest expansion (8-bit to 16-bit). The converted block goes
    // to the compressor as an int count, which bounds the buffer.
    const unsigned long long needed = 2ull * count;
    if (capacity_ < needed) {
        std::free(buffer_);  // contents matter only within one write
        buffer_ = nullptr;
        capacity_ = 0;
        if (needed > static_cast<unsigned long long>(INT_MAX)) return E_OUTOFMEMORY;
        buffer_ = static_cast<BYTE*>(std::malloc(static_cast<size_t>(needed)));
        if (!buffer_) return E_OUTOFMEMORY;
        capacity_ = static_cast<DWORD>(needed);
    }

    const INT width =
        converter_ == &PcmToPcm16 ? static_cast<INT>(inputBits_) : static_cast<INT>(kOutputBits);
    const INT converted = converter_(data, buffer_, count, width);
    if (!started_) return E_FAIL;  // the compressor takes data only once started
    return compressor_->AddData(buffer_, converted) == 0 ? S_OK : E_FAIL;
}

HRESULT CAPEEncoder::Finish() {
    if (!compressor_) return E_UNEXPECTED;
    if (!started_) return S_OK;  // nothing was started, nothing is written
    started_ = false;
    // A compressor that cannot complete the file (the stream cannot be sought or read back,
    // or the input outgrew the seek table) leaves a broken file: the host must know.
    return compressor_->Finish(nullptr, 0, 0) == 0 ? S_OK : E_FAIL;
}

HRESULT CreateAPEEncoder(const EncoderSeams& seams, ISoundEncoder** encoder) {
    return CreateComObject<CAPEEncoder>(IID_ISoundEncoder, reinterpret_cast<void**>(encoder), seams);
}
