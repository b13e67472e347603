// The temporary-file-and-rename scheme of the tool's outputs, with removal of the temporary
// file on failure and on Ctrl+C.
#include "tools/apehost/output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tools/apehost/file_system.h"
#include "tools/apehost/tool_error.h"

#ifdef _WIN32
#include <process.h>

#include "host/host_string.h"
#include "platform/win32.h"
#else
#include <unistd.h>
#endif

namespace apehost {
namespace {

// The temporary files being written, for the interrupt handler. Several files are worked on
// at once; the names are kept in fixed slots so that the handler needs no allocation.
constexpr int kPendingSlots = 64;
// Guards the search for a free slot and the freeing of one. The interrupt handlers don't take it,
// since the interrupted thread may be the one holding it.
std::mutex g_slotLock;
#ifdef _WIN32
// A slot is free when its first character is 0, so no separate list of used slots is needed.
wchar_t g_pending[kPendingSlots][1024];
BOOL WINAPI OnConsoleBreak(DWORD) {
    for (auto& name : g_pending)
        if (name[0]) DeleteFileW(name);
    ExitProcess(130);
    return TRUE;
}
#else
char g_pending[kPendingSlots][4096];
// Uses only the fixed slots and calls that are allowed in a signal handler: no allocation, no
// lock, no stdio.
void OnInterrupt(int sig) {
    for (auto& name : g_pending)
        if (name[0]) unlink(name);
    // With the default action back in place, raising the signal again ends the process by that
    // signal, so the parent process sees an interruption and not a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}
#endif

// Takes a free slot for `path` (none when all are taken or the name is too long); -1 for none.
int SetPending(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_slotLock);
    static bool installed = false;
#ifdef _WIN32
    if (!installed) installed = SetConsoleCtrlHandler(OnConsoleBreak, TRUE) != 0;
    const hostkit::WideString w = hostkit::ToWide(path);
    // The terminating 0 needs a place too: 1023 characters fit, 1024 do not.
    if (w.size() >= 1024) return -1;
#else
    if (!installed) {
        signal(SIGINT, OnInterrupt);
        signal(SIGTERM, OnInterrupt);
        signal(SIGHUP, OnInterrupt);
        installed = true;
    }
    if (path.size() >= sizeof g_pending[0]) return -1;
#endif
    // A caller that gets -1 carries on. Its file is then removed by the destructors only, not on
    // an interrupt.
    for (int slot = 0; slot < kPendingSlots; ++slot) {
        if (g_pending[slot][0]) continue;
#ifdef _WIN32
        for (size_t i = 0; i < w.size(); ++i) g_pending[slot][i] = static_cast<wchar_t>(w[i]);
        g_pending[slot][w.size()] = 0;
#else
        std::memcpy(g_pending[slot], path.c_str(), path.size() + 1);
#endif
        return slot;
    }
    return -1;
}

// Accepts the -1 of SetPending, so callers need not check whether they got a slot.
void ClearPending(int slot) {
    if (slot < 0) return;
    std::lock_guard<std::mutex> lock(g_slotLock);
    g_pending[slot][0] = 0;
}

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

}  // namespace

namespace {
// The errno of the first failed write to standard output; 0 while there was none.
int g_stdoutError = 0;
}  // namespace

void FlushStdout() {
    errno = 0;
    // The stream's error flag stays set after a failed write, so later calls come here again,
    // often with errno 0. Keeping the first code preserves the real reason, such as a full disk,
    // where EIO would replace it.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && g_stdoutError == 0)
        g_stdoutError = errno ? errno : EIO;
}

std::string StdoutFailure() {
    // Buffered text may fail only when it is flushed, so the answer is valid only after this.
    FlushStdout();
    return g_stdoutError ? ErrnoText(g_stdoutError) : std::string();
}

// Success means that stdio took the bytes, not that they reached the file: the last ones may still
// sit in the buffer, and their failure shows up in OutputFile::Commit.
void WriteAll(FILE* file, const void* data, size_t bytes, const std::string& name) {
    if (bytes == 0) return;
    errno = 0;
    if (std::fwrite(data, 1, bytes, file) != bytes)
        throw ToolError(name + ": write error: " + ErrnoText(errno ? errno : EIO));
}

StdinSpool::StdinSpool() {
    path_ = CreateTemporaryFile("apehost-stdin");
    if (path_.empty()) throw ToolError("standard input: cannot create a temporary file: " + LastErrorText());
    slot_ = SetPending(path_);
    try {
        Fill();
    } catch (...) {
        // No destructor runs for a constructor that throws: the file goes here.
        RemoveFile(path_);
        ClearPending(slot_);
        throw;
    }
}

void StdinSpool::Fill() {
    SetStdinBinary();
    FILE* out = OpenFile(path_, "wb");
    if (!out) throw ToolError("standard input: cannot write a temporary file: " + LastErrorText());
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), stdin);
        // Zero means the end of the input or a read error; ferror tells them apart after the loop.
        // An input of 150000 bytes comes as 65536, 65536 and 18928, then 0.
        if (n == 0) break;
        errno = 0;
        if (std::fwrite(buffer.data(), 1, n, out) != n) {
            const int error = errno ? errno : EIO;
            std::fclose(out);
            throw ToolError("standard input: cannot write a temporary file: " + ErrnoText(error));
        }
    }
    const bool readError = std::ferror(stdin) != 0;
    errno = 0;
    // Closing writes the last buffered bytes, so a full disk may be noticed only here.
    if (std::fclose(out) != 0)
        throw ToolError("standard input: cannot write a temporary file: " + ErrnoText(errno ? errno : EIO));
    if (readError) throw ToolError("standard input: read error");
}

StdinSpool::~StdinSpool() {
    if (!path_.empty()) RemoveFile(path_);
    ClearPending(slot_);
}

OutputFile::OutputFile(const std::string& target, bool replace, const std::vector<std::string>& inputs,
                       Access access)
    : name_(target == "-" ? "standard output" : target), replace_(replace) {
    if (target == "-") {
        toStdout_ = inPlace_ = true;
        SetStdoutBinary();
    } else {
        // A special file is opened by the name given (/dev/stdout leads to a pipe that has no
        // name); a regular one is replaced where its links lead.
        const PathKind kind = NamesADescriptor(target) ? PathKind::Special : KindOf(target);
        target_ = kind == PathKind::Special ? target : FollowLinks(target);
        switch (kind == PathKind::Special ? kind : KindOf(target_)) {
            case PathKind::Folder:
                throw ToolError(target + ": is a directory");
            case PathKind::Special:
                inPlace_ = true;
                break;
            case PathKind::Regular:
                for (const std::string& in : inputs)
                    if (in != "-" && SameFile(in, target_))
                        throw ToolError(target + ": the output is the input file; choose another name");
                if (!replace) throw ToolError(target + ": already exists (use --force to replace it)");
                break;
            case PathKind::Missing:
                break;
        }
    }
    if (inPlace_) {
        // Stream access writes straight to the target as data comes. Otherwise the output is
        // collected in a temporary file, and Commit copies it to the target.
        if (access == Access::Stream) return;
        temp_ = CreateTemporaryFile("apehost-spool");
        if (temp_.empty()) throw ToolError(name_ + ": cannot create a temporary file: " + LastErrorText());
        slot_ = SetPending(temp_);
        return;
    }
    // Next to the target, so that the final rename stays on one file system.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For out.wav in process 1234 the names tried are out.wav.part-1234-0, out.wav.part-1234-1
        // and so on.
        const std::string name =
            target_ + ".part-" + std::to_string(ProcessId()) + "-" + std::to_string(attempt);
        // Registered before the file is created, so that an interrupt right after the creation
        // already finds the name.
        slot_ = SetPending(name);
        if (CreateNewFile(name)) {
            temp_ = name;
            return;
        }
        ClearPending(slot_);
        slot_ = -1;
        slot_ = -1;
        if (!FileExists(name)) break;  // not a name clash: the folder refuses
    }
    throw ToolError(target + ": cannot create the output: " + LastErrorText());
}

// Without a successful Commit the temporary file goes and a regular target stays as it was. After
// one, only the spool of an in-place output is left to remove; in the other case the rename has
// used up the temporary name. The stream is closed first because Windows may refuse to delete an
// open file.
OutputFile::~OutputFile() {
    if (stream_ && stream_ != stdout) std::fclose(stream_);
    if (!committed_ && !temp_.empty()) RemoveFile(temp_);
    if (committed_ && inPlace_ && !temp_.empty()) RemoveFile(temp_);
    ClearPending(slot_);
    slot_ = -1;
}

// Opens on the first call and returns the same stream afterwards; opening again with "wb" would
// empty the file.
FILE* OutputFile::Stream() {
    if (stream_) return stream_;
    if (toStdout_ && temp_.empty()) return stream_ = stdout;
    const std::string& path = temp_.empty() ? target_ : temp_;
    stream_ = OpenFile(path, "wb");
    if (!stream_) throw ToolError(name_ + ": cannot write: " + LastErrorText());
    return stream_;
}

// Needs the spool's write stream closed, as Commit does before the call, so that all bytes are in
// the file when it is read back.
void OutputFile::CopySpoolInPlace() {
    FILE* in = OpenFile(temp_, "rb");
    if (!in) throw ToolError(name_ + ": cannot read the temporary file back: " + LastErrorText());
    FILE* out = toStdout_ ? stdout : OpenFile(target_, "wb");
    if (!out) {
        std::fclose(in);
        throw ToolError(name_ + ": cannot write: " + LastErrorText());
    }
    std::vector<char> buffer(1 << 16);
    std::string failure;
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) break;
        errno = 0;
        if (std::fwrite(buffer.data(), 1, n, out) != n) {
            failure = ErrnoText(errno ? errno : EIO);
            break;
        }
    }
    std::fclose(in);
    errno = 0;
    // The first failure is the one reported; later steps still run so that both streams are dealt
    // with.
    if (std::fflush(out) != 0 && failure.empty()) failure = ErrnoText(errno ? errno : EIO);
    // Standard output stays open, since reports and StdoutFailure still use it.
    if (out != stdout && std::fclose(out) != 0 && failure.empty()) failure = ErrnoText(errno ? errno : EIO);
    if (!failure.empty()) throw ToolError(name_ + ": write error: " + failure);
}

void OutputFile::Commit() {
    if (stream_) {
        FILE* s = stream_;
        // Cleared before closing, so that the destructor doesn't close the stream a second time
        // when this throws.
        stream_ = nullptr;
        errno = 0;
        const bool flushed = std::fflush(s) == 0;
        const int flushError = errno;
        const bool closed = s == stdout || std::fclose(s) == 0;
        if (!flushed || !closed)
            throw ToolError(name_ + ": write error: " +
                            ErrnoText(flushError ? flushError
                                      : errno    ? errno
                                                 : EIO));
    }
    if (inPlace_) {
        if (!temp_.empty()) CopySpoolInPlace();
        committed_ = true;
        ClearPending(slot_);
        slot_ = -1;
        return;
    }
    // The constructor checked for an existing target long before. Passing replace_ makes the move
    // fail when one has appeared since and replacing wasn't allowed. committed_ is then still
    // false, so the destructor removes the temporary file.
    if (!RenameFile(temp_, target_, replace_)) {
        const std::string why = LastErrorText();
        throw ToolError(target_ + ": cannot move the finished output into place: " + why);
    }
    committed_ = true;
    ClearPending(slot_);
    slot_ = -1;
}

}  // namespace apehost
