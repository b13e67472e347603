// The temporary-file-and-rename scheme of the tool's outputs, with removal of the temporary
// file on failure and on Ctrl+C.
#include "tools/apehost/output_file.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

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

// The temporary file being written, for the interrupt handler. The tool writes one output at
// a time; the name is kept in a fixed buffer so that the handler needs no allocation.
#ifdef _WIN32
wchar_t g_pending[32768];
BOOL WINAPI OnConsoleBreak(DWORD) {
    if (g_pending[0]) DeleteFileW(g_pending);
    ExitProcess(130);
    return TRUE;
}
#else
char g_pending[4096];
void OnInterrupt(int sig) {
    if (g_pending[0]) unlink(g_pending);
    signal(sig, SIG_DFL);
    raise(sig);
}
#endif

void SetPending(const std::string& path) {
#ifdef _WIN32
    static bool installed = false;
    if (!installed) installed = SetConsoleCtrlHandler(OnConsoleBreak, TRUE) != 0;
    const hostkit::WideString w = hostkit::ToWide(path);
    const size_t n = w.size() < 32767 ? w.size() : 0;
    for (size_t i = 0; i < n; ++i) g_pending[i] = static_cast<wchar_t>(w[i]);
    g_pending[n] = 0;
#else
    static bool installed = false;
    if (!installed) {
        signal(SIGINT, OnInterrupt);
        signal(SIGTERM, OnInterrupt);
        signal(SIGHUP, OnInterrupt);
        installed = true;
    }
    const size_t n = path.size() < sizeof g_pending - 1 ? path.size() : 0;
    std::memcpy(g_pending, path.data(), n);
    g_pending[n] = 0;
#endif
}

void ClearPending() {
    g_pending[0] = 0;
}

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

}  // namespace

OutputFile::OutputFile(const std::string& target, bool replace, const std::vector<std::string>& inputs)
    : target_(target), replace_(replace) {
    for (const std::string& in : inputs)
        if (SameFile(in, target))
            throw ToolError(target + ": the output is the input file; choose another name");
    if (!replace && FileExists(target))
        throw ToolError(target + ": already exists (use --force to replace it)");
    // Next to the target, so that the final rename stays on one file system.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            target + ".part-" + std::to_string(ProcessId()) + "-" + std::to_string(attempt);
        SetPending(name);
        if (CreateNewFile(name)) {
            temp_ = name;
            return;
        }
        ClearPending();
        if (!FileExists(name)) break;  // not a name clash: the folder refuses
    }
    throw ToolError(target + ": cannot create the output: " + LastErrorText());
}

OutputFile::~OutputFile() {
    if (!committed_ && !temp_.empty()) RemoveFile(temp_);
    ClearPending();
}

void OutputFile::Commit() {
    if (!RenameFile(temp_, target_, replace_)) {
        const std::string why = LastErrorText();
        throw ToolError(target_ + ": cannot move the finished output into place: " + why);
    }
    committed_ = true;
    ClearPending();
}

}  // namespace apehost
