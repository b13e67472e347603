// The stream bridge: the codec's CIO over a host IStream.
//
// Readers and encoders embed one CAPEIO, attach the host's stream to it in their Open and
// hand its address to the codec. Nothing is buffered: every codec read, write and seek is one
// call on the host stream (SetEOF two). Reads go through the stream's ISoundStream::ReadWait
// when the stream offers it, so that a stream still filling (a download) can make the codec
// wait for data. All state lives in the CStreamHolder; CAPEIO only forwards to it.
//
// Ownership: while attached, the holder keeps exactly one reference on the stream and a
// task-memory copy of the name that the stream's Stat reported. Not locked: the bridge runs
// on the thread that drives its owner.
#pragma once

#include "addin/interfaces/sound_interfaces.h"
#include "codec/cio.h"
#include "platform/win32.h"

// What the bridge passes to ReadWait as the longest wait for data.
constexpr DWORD kReadWaitTimeoutMs = 60000;

class CStreamHolder {
public:
    CStreamHolder();
    ~CStreamHolder();
    CStreamHolder(const CStreamHolder&) = delete;
    CStreamHolder& operator=(const CStreamHolder&) = delete;

    // Makes `stream` (or nothing, for null) the held stream: resets the event, takes a
    // reference on the new stream and drops the old one (none change when it is the same
    // stream), then learns the name (STREAMFLAG_URL) and probes seeking (STREAMFLAG_SEEKABLE)
    // anew. Returns the probing seek's result, S_OK for null.
    HRESULT Attach(IStream* stream);

    // The flags word; for a local file, first refreshes STREAMFLAG_WRITABLE from the file's
    // read-only attribute (kept as it was when the file cannot be asked).
    DWORD GetFlags();

    // Passes `value` to the stream's ISoundStreamNotify::Notify and returns its result;
    // S_FALSE without a stream or without the extension.
    HRESULT Notify(DWORD value);

    // The codec's operations, with CIO's results (0 success, -1 failure). Every one of them
    // fails with -1 (0 bytes) while no stream is attached.
    int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead);
    int Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten);
    int Seek(int distance, unsigned int moveMode);
    int SetEOF();
    int GetPosition();  // low 32 bits of the position; -1 on failure
    int GetSize();      // low 32 bits of the size; 0 without a stream
    // The same in 64 bits, as the host's stream counts: what the codec itself calls.
    int Seek64(int64_t distance, unsigned int moveMode);
    int64_t GetPosition64();  // -1 on failure
    int64_t GetSize64();      // 0 without a stream

    IStream* stream() const { return stream_; }
    // True when reads may wait for data the host does not have yet (the stream answers
    // ISoundStream): a reader then reads no further ahead than it must.
    bool WaitsForData() const;
    const WCHAR* name() const { return name_; }
    HANDLE event() const { return event_; }

private:
    // Seek by 0 from the current position: the position in *position, the stream's result.
    HRESULT CurrentPosition(ULONGLONG* position);

    IStream* stream_ = nullptr;
    WCHAR* name_ = nullptr;
    HANDLE event_ = nullptr;
    DWORD flags_ = 0;
};

class CAPEIO : public CIO {
public:
    CAPEIO() = default;
    ~CAPEIO() override = default;

    // The bridge never names, opens, creates or deletes files: the stream is attached already.
    int Open(const WCHAR* name, bool readOnly = false) override;
    int Close() override;
    int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override;
    int Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) override;
    int Seek(int distance, unsigned int moveMode) override;
    int Create(const WCHAR* name) override;
    int Delete() override;
    int SetEOF() override;
    int GetPosition() override;
    int GetSize() override;
    // Writes an empty string (when `buffer` is not null) and returns 1.
    int GetName(WCHAR* buffer) override;
    // The 64-bit positions, distances and sizes of the host's IStream.
    int Seek64(int64_t distance, unsigned int moveMode) override;
    int64_t GetPosition64() override;
    int64_t GetSize64() override;

    // The owner's operations (see CStreamHolder).
    HRESULT AttachStream(IStream* stream) { return holder_.Attach(stream); }
    DWORD GetFlags() { return holder_.GetFlags(); }
    HRESULT NotifyStream(DWORD value) { return holder_.Notify(value); }

    const CStreamHolder& holder() const { return holder_; }

private:
    CStreamHolder holder_;
};
