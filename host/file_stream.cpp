// The file stream: Win32 file handles on Windows, POSIX descriptors elsewhere.
#include "host/file_stream.h"

#include <new>

#include "host/host_string.h"
#include "host/stream_base.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hostkit {
namespace {

// Implements a COM-style stream over one open file, with a Win32 and a POSIX branch inside each
// operation. CreateFileStream builds the object, whose constructor opens the file, and hands it
// out only if ok() confirms the open. From then on Read, Write and Seek share the system's own
// file position, so the class keeps none itself. Failures of writes, seeks and size changes pass
// through Failed, which stores the system code that FileStreamError later fetches through a
// dynamic_cast. The destructor closes the handle.
class FileStream : public StreamBase {
public:
    FileStream(const std::string& path, FileMode mode)
        : name_(ToWide(path)), writable_(mode != FileMode::Read) {
#ifdef _WIN32
        const DWORD access = GENERIC_READ | (writable_ ? GENERIC_WRITE : 0);
        const DWORD disposition = mode == FileMode::Create ? CREATE_ALWAYS : OPEN_EXISTING;
        // The share flags let others read, write, rename or delete the file while this stream
        // holds it open.
        file_ = CreateFileW(name_.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        // O_TRUNC is left out on purpose, since the emptying is done separately below. O_CLOEXEC
        // keeps the descriptor out of programs started with exec.
        int flags = writable_ ? O_RDWR : O_RDONLY;
        if (mode == FileMode::Create) flags |= O_CREAT;
        fd_ = open(path.c_str(), flags | O_CLOEXEC, 0644);
        // Emptied only when it holds something: a truncation, even of an empty file, makes
        // some file systems (ext4) write the whole file out when it is closed, which the
        // thread that closes it then waits for.
        struct stat st;
        // If fstat fails the size is unknown, so the file is truncated anyway. A new or 0-byte
        // file skips ftruncate, a 10-byte one is cut to 0.
        if (fd_ >= 0 && mode == FileMode::Create && (fstat(fd_, &st) != 0 || st.st_size != 0) &&
            ftruncate(fd_, 0) != 0) {
            // A file that could not be emptied counts as not opened: with fd_ back at -1, ok() is
            // false and the destructor closes nothing.
            close(fd_);
            fd_ = -1;
        }
#endif
    }

    // A constructor has no result to return, so CreateFileStream must ask here before using the
    // stream.
    bool ok() const {
#ifdef _WIN32
        return file_ != INVALID_HANDLE_VALUE;
#else
        return fd_ >= 0;
#endif
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* bytesRead) override {
        ULONG done = 0;
        HRESULT hr = S_OK;
        if (bytes && !buffer) return STG_E_INVALIDPOINTER_;
#ifdef _WIN32
        DWORD n = 0;
        if (bytes && !ReadFile(file_, buffer, bytes, &n, nullptr)) hr = STG_E_READFAULT;
        done = n;
#else
        // One read may deliver less than asked, so it repeats until the request is filled or the
        // file ends. With 6 bytes left and 10 asked for, the first pass gives 6, the second 0, and
        // the caller gets 6 with S_OK.
        while (done < bytes) {
            const ssize_t n = read(fd_, static_cast<char*>(buffer) + done, bytes - done);
            if (n < 0) {
                hr = STG_E_READFAULT;
                break;
            }
            if (n == 0) break;
            done += static_cast<ULONG>(n);
        }
#endif
        // Set on failure too, so bytes that arrived before an error are still reported.
        if (bytesRead) *bytesRead = done;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG bytes, ULONG* bytesWritten) override {
        // Zeroed first, so every failing return leaves a count of 0; the real count is stored only
        // on full success.
        if (bytesWritten) *bytesWritten = 0;
        if (!writable_) return STG_E_ACCESSDENIED_;
        if (bytes && !buffer) return STG_E_INVALIDPOINTER_;
        ULONG done = 0;
#ifdef _WIN32
        DWORD n = 0;
        if (bytes && !WriteFile(file_, buffer, bytes, &n, nullptr)) return WriteFailed(GetLastError());
        done = n;
#else
        while (done < bytes) {
            const ssize_t n = write(fd_, static_cast<const char*>(buffer) + done, bytes - done);
            // A write that accepts nothing is treated as a full disk, which also keeps the loop
            // from spinning forever.
            if (n <= 0) return WriteFailed(n < 0 ? static_cast<unsigned long>(errno) : ENOSPC);
            done += static_cast<ULONG>(n);
        }
#endif
        if (bytesWritten) *bytesWritten = done;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        // Also guards the kWhence index below: only 0 (start), 1 (current) and 2 (end) are valid.
        if (origin > 2) return STG_E_INVALIDFUNCTION;
#ifdef _WIN32
        LARGE_INTEGER now;
        now.QuadPart = 0;
        if (!SetFilePointerEx(file_, move, &now, origin)) return Failed(STG_E_SEEKERROR, GetLastError());
        if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(now.QuadPart);
#else
        static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
        const off_t now = lseek(fd_, static_cast<off_t>(move.QuadPart), kWhence[origin]);
        if (now < 0) return Failed(STG_E_SEEKERROR, static_cast<unsigned long>(errno));
        if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(now);
#endif
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        if (!writable_) return STG_E_ACCESSDENIED_;
#ifdef _WIN32
        LARGE_INTEGER here, zero, target;
        zero.QuadPart = 0;
        target.QuadPart = static_cast<LONGLONG>(size.QuadPart);
        if (!SetFilePointerEx(file_, zero, &here, FILE_CURRENT)) return STG_E_SEEKERROR;
        // SetEndOfFile cuts or extends at the file pointer, so the pointer moves to the target and
        // then back. At position 100, a resize to 40 leaves the position at 100. ftruncate never
        // moves it.
        const bool ok = SetFilePointerEx(file_, target, nullptr, FILE_BEGIN) && SetEndOfFile(file_);
        SetFilePointerEx(file_, here, nullptr, FILE_BEGIN);
        return ok ? S_OK : Failed(STG_E_MEDIUMFULL, GetLastError());
#else
        return ftruncate(fd_, static_cast<off_t>(size.QuadPart)) == 0
                   ? S_OK
                   : Failed(STG_E_MEDIUMFULL, static_cast<unsigned long>(errno));
#endif
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER_;
        *stat = STATSTG();
        stat->type = STGTY_STREAM;
#ifdef _WIN32
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file_, &size)) return STG_E_READFAULT;
        stat->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
#else
        struct stat st;
        if (fstat(fd_, &st) != 0) return STG_E_READFAULT;
        stat->cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
#endif
        if (!(flags & STATFLAG_NONAME)) {
            // The copy belongs to the caller, who frees it as task memory; STATFLAG_NONAME avoids
            // the allocation.
            stat->pwcsName = TaskCopy(name_);
            if (!stat->pwcsName) return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    ~FileStream() override {
#ifdef _WIN32
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
#else
        if (fd_ >= 0) close(fd_);
#endif
    }

    // Returns hr unchanged so callers can record and return in one statement. Success never clears
    // error_, so it keeps the latest recorded failure.
    HRESULT Failed(HRESULT hr, unsigned long code) {
        error_ = code;
        return hr;
    }
    // A full disk has its own code (STG_E_MEDIUMFULL); other write failures are faults.
    HRESULT WriteFailed(unsigned long code) {
#ifdef _WIN32
        const bool full = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
#else
        const bool full = code == ENOSPC;
#endif
        return Failed(full ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT, code);
    }

    static constexpr HRESULT STG_E_INVALIDPOINTER_ = static_cast<HRESULT>(0x80030009L);
    static constexpr HRESULT STG_E_ACCESSDENIED_ = static_cast<HRESULT>(0x80030005L);

    WideString name_;
    bool writable_;
    unsigned long error_ = 0;

public:
    unsigned long error() const {
        return error_;
    }

private:
#ifdef _WIN32
    HANDLE file_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

}  // namespace

// A null pointer or another kind of stream makes the cast yield null, and the answer is 0.
unsigned long FileStreamError(IStream* stream) {
    const FileStream* file = dynamic_cast<const FileStream*>(stream);
    return file ? file->error() : 0;
}

HRESULT CreateFileStream(const std::string& utf8Path, FileMode mode, IStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    FileStream* stream = new (std::nothrow) FileStream(utf8Path, mode);
    if (!stream) return E_OUTOFMEMORY;
    if (!stream->ok()) {
        // The destructor is private, so even a stream that never opened is disposed of by dropping
        // its single reference.
        stream->Release();
        return STG_E_FILENOTFOUND;
    }
    *out = stream;
    return S_OK;
}

}  // namespace hostkit
