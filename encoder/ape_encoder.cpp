// The encoder object: Open, Start, Write, Finish and destruction.
#include "encoder/ape_encoder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "addin/base/module_state.h"

namespace {
constexpr WORD kOutputBits = 16;
}  // namespace

CAPEEncoder::CAPEEncoder(const EncoderSeams& seams) : keepFormat_(Module().keepFormat), seams_(seams) {}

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
    if (IsEqualGUID(iid, IID_IEncoderSourceFormat)) return static_cast<IEncoderSourceFormat*>(this);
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

HRESULT CAPEEncoder::Judge(const WAVEFORMATEX* format, bool keep, Conversion* conversion) {
    // A stream format that no decoder opens is refused in either mode, before anything is written.
    if (format->nChannels < 1 || format->nChannels > APE_MAX_CHANNELS ||
        format->nSamplesPerSec < APE_MIN_SAMPLE_RATE || format->nSamplesPerSec > APE_MAX_SAMPLE_RATE)
        return SND_E_ENC_FORMAT;
    const WORD bits = format->wBitsPerSample;
    const bool integerWidth = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    conversion->sampleBytes = bits / 8u;
    conversion->blockBytes = format->nChannels * (bits / 8u);
    if (!keep) {
        if (IsFloatWaveFormat(format)) {
            if (bits != 64) return SND_E_ENC_BITS;
            conversion->converter = &DoubleToPcm;
            conversion->width = kOutputBits;
            return S_OK;
        }
        if (!IsPcmWaveFormat(format) || !integerWidth) return SND_E_ENC_FORMAT;
        conversion->converter = &PcmToPcm16;
        conversion->width = bits;
        return S_OK;
    }
    if (IsFloatWaveFormat(format)) {
        if (bits != 32 && bits != 64) return SND_E_ENC_BITS;
        if (bits == 64) {
            conversion->converter = &DoubleToFloat32;
            conversion->width = 32;
        }
    } else if (!IsPcmWaveFormat(format) || !integerWidth) {
        return SND_E_ENC_FORMAT;
    }
    // The samples are taken as they come: the blocks must be what the width and count say, in
    // a shape the compressor writes.
    const int channels = format->nChannels;
    const int storedBits = bits == 64 ? 32 : bits;
    if (channels < 1 || channels > 32 || format->nBlockAlign != channels * (bits / 8))
        return SND_E_ENC_FORMAT;
    if (channels == 7 && (storedBits == 16 || storedBits == 24)) return SND_E_ENC_FORMAT;
    return S_OK;
}

WAVEFORMATEX* CAPEEncoder::BuildFormatCopy(const WAVEFORMATEX* format, bool keep) const {
    // The copy keeps the whole block (an extensible format's mask and subformat included).
    const size_t bytes = sizeof(WAVEFORMATEX) + format->cbSize;
    WAVEFORMATEX* copy = static_cast<WAVEFORMATEX*>(seams_.allocateTask(bytes));
    if (!copy) return nullptr;
    std::memcpy(copy, format, bytes);
    if (!keep) {
        // From now on it describes plain 16-bit PCM.
        copy->wFormatTag = WAVE_FORMAT_PCM;
        copy->wBitsPerSample = kOutputBits;
        copy->nBlockAlign = static_cast<WORD>(copy->nChannels * kOutputBits / 8);
        copy->nAvgBytesPerSec = static_cast<DWORD>(copy->nBlockAlign) * copy->nSamplesPerSec;
        copy->cbSize = 0;
    } else if (copy->wBitsPerSample == 64) {
        // 64-bit float is stored as 32-bit float.
        copy->wBitsPerSample = 32;
        copy->nBlockAlign = static_cast<WORD>(copy->nChannels * 4);
        copy->nAvgBytesPerSec = static_cast<DWORD>(copy->nBlockAlign) * copy->nSamplesPerSec;
        if (copy->wFormatTag == WAVE_FORMAT_EXTENSIBLE && copy->cbSize >= 22) {
            WAVEFORMATEXTENSIBLE* extensible = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(copy);
            if (extensible->Samples.wValidBitsPerSample > 32) extensible->Samples.wValidBitsPerSample = 32;
        }
    }
    return copy;
}

HRESULT CAPEEncoder::Open(IStream* stream, const WAVEFORMATEX* format) {
    if (!stream || !format) return E_POINTER;
    if (compressor_) return E_UNEXPECTED;  // opened already: nothing changes

    Conversion conversion;
    const HRESULT judged = Judge(format, keepFormat_, &conversion);
    if (FAILED(judged)) return judged;
    conversion_ = conversion;

    delegation_.AttachContent(Module().createStdContent, stream, nullptr);

    const size_t bytes = sizeof(WAVEFORMATEX) + format->cbSize;
    format_.Reset(nullptr);
    try {
        source_.assign(reinterpret_cast<const BYTE*>(format), reinterpret_cast<const BYTE*>(format) + bytes);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    WAVEFORMATEX* copy = BuildFormatCopy(format, keepFormat_);
    if (!copy) return E_OUTOFMEMORY;
    format_.Reset(copy);

    io_.AttachStream(stream);

    compressor_ = seams_.createCompressor(seams_.context);
    return compressor_ ? S_OK : SND_E_ENC_CREATE;
}

HRESULT CAPEEncoder::SetKeepFormat(BOOL keep) {
    if (everStarted_) return E_UNEXPECTED;
    const bool on = keep != 0;
    if (on == keepFormat_) return S_OK;
    // Not opened (or Open could not make the compressor, so it runs again): Open judges.
    if (!compressor_) {
        keepFormat_ = on;
        return S_OK;
    }
    const WAVEFORMATEX* source = reinterpret_cast<const WAVEFORMATEX*>(source_.data());
    Conversion conversion;
    const HRESULT judged = Judge(source, on, &conversion);
    if (FAILED(judged)) return judged;
    WAVEFORMATEX* copy = BuildFormatCopy(source, on);
    if (!copy) return E_OUTOFMEMORY;
    format_.Reset(copy);
    conversion_ = conversion;
    keepFormat_ = on;
    // The source's own bytes describe its own samples only.
    haveWavHeader_ = false;
    wavHeader_.clear();
    wavTrailing_.clear();
    return S_OK;
}

HRESULT CAPEEncoder::GetKeepFormat(BOOL* keep) {
    if (!keep) return E_POINTER;
    *keep = keepFormat_ ? 1 : 0;
    return S_OK;
}

HRESULT CAPEEncoder::SetWavContainer(const BYTE* header, DWORD headerBytes, const BYTE* trailing,
                                     DWORD trailingBytes) {
    if (!compressor_ || finished_) return E_UNEXPECTED;
    if (everStarted_ && (header || headerBytes > 0)) return E_UNEXPECTED;  // the header is written
    if ((headerBytes > 0 && !header) || (trailingBytes > 0 && !trailing)) return E_POINTER;
    if (headerBytes > APE_MAX_WAV_HEADER_BYTES || trailingBytes > APE_MAX_WAV_HEADER_BYTES)
        return E_INVALIDARG;
    // Only samples that reach the file unchanged fit between the source's own bytes.
    if (!keepFormat_ || conversion_.converter) return SND_E_ENC_FORMAT;
    try {
        if (!everStarted_) {
            wavHeader_.assign(header, header + headerBytes);
            haveWavHeader_ = header != nullptr && headerBytes > 0;
        }
        wavTrailing_.assign(trailing, trailing + trailingBytes);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CAPEEncoder::SetExpectedBlocks(LONGLONG blocks) {
    if (everStarted_) return E_UNEXPECTED;
    if (blocks < 0 || blocks > INT32_MAX) return E_INVALIDARG;
    expectedBlocks_ = blocks;
    return S_OK;
}

HRESULT CAPEEncoder::Start() {
    if (!compressor_ || started_) return E_UNEXPECTED;
    const DWORD level = seams_.startLevel(seams_.context);
    // A stored index outside the table or a saved level the codec does not know.
    if (level == 0) return SND_E_ENC_FORMAT;
    // The 16-bit files this encoder writes hold one or two channels (the compressor itself
    // takes more only for the source's own format).
    const WORD channels = format_.get()->nChannels;
    if (!keepFormat_ && channels != 1 && channels != 2) return SND_E_ENC_FORMAT;
    // The seek table's room: the host's count when given (16-bit files still within their
    // 2^31 - 1 bytes), else every block the interface counts for a kept format, and the
    // compressor's own reserve for 16-bit files.
    LONGLONG maxBlocks = keepFormat_ ? INT32_MAX : -1;
    if (expectedBlocks_ >= 0) {
        const LONGLONG limit = keepFormat_ ? INT32_MAX : INT32_MAX / format_.get()->nBlockAlign;
        maxBlocks = expectedBlocks_ < limit ? expectedBlocks_ : limit;
    }
    if (maxBlocks >= 0 && compressor_->SetMaxAudioBlocks(maxBlocks) != 0) return SND_E_ENC_FORMAT;
    const int result = compressor_->StartEx(
        &io_, format_.get(), MAX_AUDIO_BYTES_UNKNOWN, static_cast<int>(level),
        haveWavHeader_ ? wavHeader_.data() : nullptr,
        haveWavHeader_ ? static_cast<int>(wavHeader_.size()) : CREATE_WAV_HEADER_ON_DECOMPRESSION);
    if (result != 0) return SND_E_ENC_FORMAT;
    started_ = true;
    everStarted_ = true;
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
    const HRESULT written = conversion_.converter ? WriteConverted(data, count) : WriteUnchanged(data, count);
    if (written == S_OK) blockFill_ = (blockFill_ + count % conversion_.blockBytes) % conversion_.blockBytes;
    return written;
}

bool CAPEEncoder::GrowBuffer(unsigned long long needed) {
    if (capacity_ >= needed) return true;
    std::free(buffer_);  // contents matter only within one write
    buffer_ = nullptr;
    capacity_ = 0;
    if (needed > static_cast<unsigned long long>(INT_MAX)) return false;
    buffer_ = static_cast<BYTE*>(std::malloc(static_cast<size_t>(needed)));
    if (!buffer_) return false;
    capacity_ = static_cast<DWORD>(needed);
    return true;
}

// The host's bytes converted into the conversion buffer, then handed to the compressor as one
// block. A sample split between two writes is completed by the next one: the bytes carried
// and the first of the new buffer are converted ahead of the rest, so that no sample is lost
// or shifted however the host cuts its buffers.
HRESULT CAPEEncoder::WriteConverted(const BYTE* data, DWORD count) {
    // Twice the input covers the widest expansion (8-bit to 16-bit, which carries nothing);
    // narrowing doubles to floats needs half the input and a float more. The converted block
    // goes to the compressor as an int count, which bounds the buffer.
    const unsigned long long room = keepFormat_ ? count / 2ull + sizeof(double) : 2ull * count;
    if (!GrowBuffer(room)) return E_OUTOFMEMORY;
    if (!started_) return E_FAIL;  // the compressor takes data only once started

    const DWORD size = conversion_.sampleBytes;
    INT produced = 0;
    if (carryBytes_ > 0) {
        const DWORD take = std::min<DWORD>(size - carryBytes_, count);
        std::memcpy(carry_ + carryBytes_, data, take);
        carryBytes_ += take;
        data += take;
        count -= take;
        if (carryBytes_ < size) return S_OK;
        produced = conversion_.converter(carry_, buffer_, size, conversion_.width);
        carryBytes_ = 0;
    }
    const DWORD whole = count - count % size;
    produced += conversion_.converter(data, buffer_ + produced, whole, conversion_.width);
    carryBytes_ = count - whole;
    std::memcpy(carry_, data + whole, carryBytes_);
    if (produced == 0) return S_OK;
    return compressor_->AddData(buffer_, produced) == 0 ? S_OK : E_FAIL;
}

// The host's bytes go to the compressor as they are, in pieces an int can count; it carries
// a block split between two writes itself.
HRESULT CAPEEncoder::WriteUnchanged(BYTE* data, DWORD count) {
    if (!started_) return E_FAIL;  // the compressor takes data only once started
    constexpr DWORD kPiece = 1u << 30;
    for (DWORD done = 0; done < count;) {
        const DWORD n = count - done < kPiece ? count - done : kPiece;
        if (compressor_->AddData(data + done, static_cast<int>(n)) != 0) return E_FAIL;
        done += n;
    }
    return S_OK;
}

HRESULT CAPEEncoder::Finish() {
    if (!compressor_) return E_UNEXPECTED;
    if (!started_) return S_OK;  // nothing was started, nothing is written
    started_ = false;
    finished_ = true;
    // Bytes of a block the input never completed (in the carry or in the compressor) are not
    // audio: the compressor completes the file without them, and the host learns of the loss.
    const bool partialBlock = blockFill_ != 0;
    carryBytes_ = 0;
    blockFill_ = 0;
    // A compressor that could not take all the input (it completes the file with the frames
    // that fit) or cannot complete the file (the stream cannot be sought or read back): the
    // host must know. The trailing bytes are all the source's own (a tag is the host's content
    // object's business).
    const int trailing = static_cast<int>(wavTrailing_.size());
    if (compressor_->Finish(trailing > 0 ? wavTrailing_.data() : nullptr, trailing, trailing) != 0)
        return E_FAIL;
    return partialBlock ? SND_E_ENC_FORMAT : S_OK;
}

HRESULT CreateAPEEncoder(const EncoderSeams& seams, ISoundEncoder** encoder) {
    return CreateComObject<CAPEEncoder>(IID_ISoundEncoder, reinterpret_cast<void**>(encoder), seams);
}
