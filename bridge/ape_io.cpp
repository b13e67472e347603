// The stream bridge: CStreamHolder does the work, CAPEIO forwards the codec's calls to it.
#include "bridge/ape_io.h"

#include "addin/base/task_memory.h"

namespace {

// True when `name` contains "://" anywhere: the stream is not a local file.
bool LooksLikeUrl(const WCHAR* name) {
    for (size_t i = 0; name[i]; ++i) {
        if (name[i] == WIDE(':') && name[i + 1] == WIDE('/') && name[i + 2] == WIDE('/')) return true;
    }
    return false;
}

}  // namespace

CStreamHolder::CStreamHolder() {
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CStreamHolder::~CStreamHolder() {
    if (event_) CloseHandle(event_);
    CoTaskMemFree(name_);
    if (stream_) stream_->Release();
}

HRESULT CStreamHolder::Attach(IStream* stream) {
    if (event_) ResetEvent(event_);
    if (stream != stream_) {
        if (stream) stream->AddRef();
        if (stream_) stream_->Release();
        stream_ = stream;
    }
    CoTaskMemFree(name_);
    name_ = nullptr;
    flags_ = 0;
    if (!stream) return S_OK;

    // Only S_OK itself counts for both probes: a stream that answers S_FALSE is not trusted
    // with a name or with seeking.
    STATSTG stat = {};
    const HRESULT statResult = stream->Stat(&stat, STATFLAG_DEFAULT);
    if (statResult == S_OK && stat.pwcsName) {
        if (LooksLikeUrl(stat.pwcsName)) flags_ |= STREAMFLAG_URL;
        name_ = CopyTaskString(stat.pwcsName);
    }
    // Any success code hands the name over to us, also the untrusted S_FALSE.
    if (SUCCEEDED(statResult) && stat.pwcsName) CoTaskMemFree(stat.pwcsName);
    ULONGLONG position = 0;
    const HRESULT hr = CurrentPosition(&position);
    if (hr == S_OK) flags_ |= STREAMFLAG_SEEKABLE;
    return hr;
}

DWORD CStreamHolder::GetFlags() {
    // A stream that is not a local file has no attributes to ask for.
    if (flags_ & STREAMFLAG_URL) return flags_;
    if (!name_) return flags_;
    const DWORD attributes = GetFileAttributesW(name_);
    if (attributes == INVALID_FILE_ATTRIBUTES) return flags_;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        flags_ &= ~STREAMFLAG_WRITABLE;
    else
        flags_ |= STREAMFLAG_WRITABLE;
    return flags_;
}

HRESULT CStreamHolder::Notify(DWORD value) {
    if (!stream_) return S_FALSE;
    ISoundStreamNotify* notify = nullptr;
    if (FAILED(stream_->QueryInterface(IID_ISoundStreamNotify, reinterpret_cast<void**>(&notify))) || !notify)
        return S_FALSE;
    const HRESULT hr = notify->Notify(value);
    notify->Release();
    return hr;
}

HRESULT CStreamHolder::CurrentPosition(ULONGLONG* position) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER now;
    now.QuadPart = 0;
    const HRESULT hr = stream_->Seek(zero, STREAM_SEEK_CUR, &now);
    *position = now.QuadPart;
    return hr;
}

bool CStreamHolder::WaitsForData() const {
    if (!stream_) return false;
    ISoundStream* waiting = nullptr;
    if (FAILED(stream_->QueryInterface(IID_ISoundStream, reinterpret_cast<void**>(&waiting))) || !waiting)
        return false;
    waiting->Release();
    return true;
}

int CStreamHolder::Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) {
    unsigned int ignored = 0;
    if (!bytesRead) bytesRead = &ignored;
    *bytesRead = 0;
    if (!buffer || bytes == 0) return 0;
    if (!stream_) return -1;

    // A stream that succeeds without writing the count has delivered everything asked for.
    ULONG got = bytes;
    HRESULT hr;
    ISoundStream* waiting = nullptr;
    if (SUCCEEDED(stream_->QueryInterface(IID_ISoundStream, reinterpret_cast<void**>(&waiting))) && waiting) {
        hr = waiting->ReadWait(buffer, bytes, &got, event_, kReadWaitTimeoutMs);
        waiting->Release();
    } else {
        hr = stream_->Read(buffer, bytes, &got);
    }
    if (FAILED(hr)) return -1;
    // Never report more than the buffer holds: the codec would read past what was filled.
    *bytesRead = got > bytes ? bytes : got;
    return 0;
}

int CStreamHolder::Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) {
    unsigned int ignored = 0;
    if (!bytesWritten) bytesWritten = &ignored;
    *bytesWritten = 0;
    if (!buffer || bytes == 0) return 0;
    if (!stream_) return -1;
    ULONG put = bytes;
    if (FAILED(stream_->Write(buffer, bytes, &put))) return -1;
    *bytesWritten = put > bytes ? bytes : put;
    return 0;
}

int CStreamHolder::Seek(int distance, unsigned int moveMode) {
    return Seek64(distance, moveMode);  // widened with its sign
}

int CStreamHolder::Seek64(int64_t distance, unsigned int moveMode) {
    if (!stream_) return -1;
    LARGE_INTEGER move;
    move.QuadPart = distance;
    ULARGE_INTEGER now;
    now.QuadPart = 0;
    return FAILED(stream_->Seek(move, moveMode, &now)) ? -1 : 0;
}

int CStreamHolder::SetEOF() {
    if (!stream_) return -1;
    ULONGLONG position = 0;
    // Without a position there is nothing sensible to cut the stream at.
    if (FAILED(CurrentPosition(&position))) return -1;
    ULARGE_INTEGER size;
    size.QuadPart = position;
    return FAILED(stream_->SetSize(size)) ? -1 : 0;
}

int CStreamHolder::GetPosition() {
    const int64_t position = GetPosition64();
    return position < 0 ? -1 : static_cast<int>(static_cast<DWORD>(position));
}

int CStreamHolder::GetSize() {
    return static_cast<int>(static_cast<DWORD>(GetSize64()));
}

int64_t CStreamHolder::GetPosition64() {
    if (!stream_) return -1;
    ULONGLONG position = 0;
    if (FAILED(CurrentPosition(&position))) return -1;
    // Positions past 2^63 exist on no stream.
    return position > ULONGLONG(INT64_MAX) ? -1 : static_cast<int64_t>(position);
}

int64_t CStreamHolder::GetSize64() {
    if (!stream_) return 0;
    STATSTG stat = {};
    stream_->Stat(&stat, STATFLAG_NONAME);  // a failing Stat leaves the size 0
    // A stream that names itself although asked not to still hands over task memory.
    if (stat.pwcsName) CoTaskMemFree(stat.pwcsName);
    return stat.cbSize.QuadPart > ULONGLONG(INT64_MAX) ? 0 : static_cast<int64_t>(stat.cbSize.QuadPart);
}

int CAPEIO::Open(const WCHAR*, bool) {
    return 0;
}
int CAPEIO::Close() {
    return 0;
}
int CAPEIO::Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) {
    return holder_.Read(buffer, bytes, bytesRead);
}
int CAPEIO::Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) {
    return holder_.Write(buffer, bytes, bytesWritten);
}
int CAPEIO::Seek(int distance, unsigned int moveMode) {
    return holder_.Seek(distance, moveMode);
}
int CAPEIO::Create(const WCHAR*) {
    return 0;
}
int CAPEIO::Delete() {
    return 0;
}
int CAPEIO::SetEOF() {
    return holder_.SetEOF();
}
int CAPEIO::GetPosition() {
    return holder_.GetPosition();
}
int CAPEIO::GetSize() {
    return holder_.GetSize();
}
int CAPEIO::Seek64(int64_t distance, unsigned int moveMode) {
    return holder_.Seek64(distance, moveMode);
}
int64_t CAPEIO::GetPosition64() {
    return holder_.GetPosition64();
}
int64_t CAPEIO::GetSize64() {
    return holder_.GetSize64();
}
int CAPEIO::GetName(WCHAR* buffer) {
    if (buffer) buffer[0] = 0;
    return 1;
}
