// Starting the tool: posix_spawn natively, CreateProcessW on Windows (a wide command line, so
// that non-ASCII arguments arrive intact).
#include "tests/apehost/tool_runner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/addin_loader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace apehosttest {
namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

fs::path ScratchFile(const char* what) {
    static int counter = 0;
    return fs::temp_directory_path() / ("apehost-run-" +
                                        std::to_string(
#ifdef _WIN32
                                            GetCurrentProcessId()
#else
                                            getpid()
#endif
                                                ) +
                                        "-" + std::to_string(counter++) + "." + what);
}

#ifdef _WIN32
std::wstring Wide(const std::string& s) {
    return fs::u8path(s).wstring();
}

// One argument quoted by the rules that CommandLineToArgvW and the C run-time's parser undo.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            q.append(backslashes * 2 + 1, L'\\');
        else
            q.append(backslashes, L'\\');
        backslashes = 0;
        q.push_back(c);
    }
    q.append(backslashes * 2, L'\\');
    q.push_back(L'"');
    return q;
}
#endif

// In the sanitizer build the tool's leak check at exit reads the thread-local blocks of the
// loaded add-in, and that runtime now and then finds a damaged record of one and crashes the
// check ("Tracer caught signal 11"), failing a tool run that did nothing wrong. Leaving
// thread-local storage out of the check's roots only makes it stricter (a block reachable
// from there alone is then reported; the runtime's own thread-local block is suppressed by
// its built-in list, quietly), so the tool runs with it; a setting of the caller's own is kept. Set before
// any tool starts, also for those started through a shell.
void LeakCheckWithoutThreadLocalRoots() {
#ifndef _WIN32
    static const bool once = [] {
        const char* current = std::getenv("LSAN_OPTIONS");
        std::string options = current ? current : "";
        if (options.find("use_tls") == std::string::npos)
            setenv("LSAN_OPTIONS",
                   (options.empty() ? "use_tls=0:print_suppressions=0"
                                    : options + ":use_tls=0:print_suppressions=0")
                       .c_str(),
                   1);
        return true;
    }();
    (void)once;
#endif
}

}  // namespace

std::string ToolPath() {
    LeakCheckWithoutThreadLocalRoots();
#ifdef _WIN32
    return AddInLibrary::ExecutableDirectory() + "\\apehost.exe";
#else
    return AddInLibrary::ExecutableDirectory() + "/apehost";
#endif
}

bool CopyAddIn(const std::string& dir, std::string* library, std::string* settings) {
#ifdef _WIN32
    const std::string name = "ape_addin.dll", settingsName = "ape_addin.ini";
#else
    const std::string name = "libape_addin.so", settingsName = "libape_addin.ini";
#endif
    const fs::path to = fs::u8path(dir) / name;
    std::error_code error;
    if (!fs::copy_file(fs::u8path(ToolPath()).parent_path() / name, to, error)) return false;
    *library = to.u8string();
    *settings = (fs::u8path(dir) / settingsName).u8string();
    return true;
}

ToolResult RunTool(const std::vector<std::string>& args, const std::string& stdoutFile,
                   const std::string& stdinFile) {
    LeakCheckWithoutThreadLocalRoots();
    ToolResult result;
    const fs::path outPath = stdoutFile.empty() ? ScratchFile("out") : fs::u8path(stdoutFile);
    const fs::path errPath = ScratchFile("err");
    // Never the system's null device: an empty file of our own stands for "no input".
    const fs::path inPath = stdinFile.empty() ? ScratchFile("in") : fs::u8path(stdinFile);
    if (stdinFile.empty()) std::ofstream(inPath, std::ios::binary).flush();
#ifdef _WIN32
    std::wstring line = Quote(Wide(ToolPath()));
    for (const std::string& a : args) line += L" " + Quote(Wide(a));
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileW(errPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = CreateFileW(inPath.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    std::vector<wchar_t> cmd(line.begin(), line.end());
    cmd.push_back(0);
    if (CreateProcessW(Wide(ToolPath()).c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                       &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result.exitCode = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(in);
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string tool = ToolPath();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid)
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
#endif
    std::error_code ec;
    if (stdoutFile.empty()) {
        result.out = Slurp(outPath);
        fs::remove(outPath, ec);
    }
    result.err = Slurp(errPath);
    fs::remove(errPath, ec);
    if (stdinFile.empty()) fs::remove(inPath, ec);
    return result;
}

}  // namespace apehosttest
