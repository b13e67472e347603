// Writing an output safely. A regular file is written as a temporary file next to it, renamed
// into place only when the command has succeeded, so that a failure (or an interrupt) leaves
// no partial file and an existing file is replaced only when asked to. Anything else is
// written in place and never replaced: standard output ("-"), devices, FIFOs and sockets
// (NUL and CON on Windows). A symbolic link is written through to the file it names. A
// folder, a folder that does not exist or one that refuses files is found out before any work.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace apehost {

class OutputFile {
public:
    // What the writer needs: a stream written front to back, or a file it can seek in (the
    // encoder completes its header at the end; such an output written in place is spooled
    // through a temporary file and copied at Commit).
    enum class Access { Stream, Seekable };

    // Checks the target and creates the (empty) temporary file. Throws ToolError when the
    // target is a folder, exists and `replace` is false, is one of `inputs`, or when nothing
    // can be created next to it.
    OutputFile(const std::string& target, bool replace, const std::vector<std::string>& inputs,
               Access access);
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The name the user gave, for messages ("standard output" for "-").
    const std::string& name() const { return name_; }
    // The regular file to write for Access::Seekable; it exists (empty).
    const std::string& workPath() const { return temp_; }
    // For Access::Stream: the stream to write (the temporary file, the special file opened
    // in place, or stdout), opened on first use and owned here. Throws ToolError.
    FILE* Stream();
    // Whether Stream() can seek back (only a temporary file can).
    bool seekable() const { return !temp_.empty(); }
    // Completes the output: closes the stream, copies the spooled file in place, or moves
    // the temporary file into place. Every write error throws ToolError with the system's
    // message; after a failure nothing partial is left where a regular file was asked for.
    void Commit();

private:
    void CopySpoolInPlace();

    std::string name_;
    std::string target_;  // symbolic links resolved
    bool toStdout_ = false;
    bool inPlace_ = false;  // a special file or stdout: never renamed over
    std::string temp_;      // next to the target, or in the temporary folder for a spool
    bool replace_;
    FILE* stream_ = nullptr;
    int slot_ = -1;  // where the interrupt handler finds the temporary file
    bool committed_ = false;
};

// Flushes stdout, remembering the system's reason for the first failure: a report written to
// a full disk or a closed pipe must not end with success.
void FlushStdout();
// Empty while every write to stdout has succeeded; the system's message otherwise.
std::string StdoutFailure();

// A regular file in the temporary folder holding all of standard input, for inputs that must
// seek (APE files). Removed at the end, also on an interrupt.
class StdinSpool {
public:
    // Throws ToolError when the temporary file cannot be written.
    StdinSpool();
    ~StdinSpool();
    StdinSpool(const StdinSpool&) = delete;
    StdinSpool& operator=(const StdinSpool&) = delete;
    const std::string& path() const { return path_; }

private:
    // Copies all of standard input into the file. Throws ToolError.
    void Fill();
    std::string path_;
    int slot_ = -1;
};

// Writes all of `bytes` to `file`; throws ToolError "NAME: write error: REASON" otherwise.
void WriteAll(FILE* file, const void* data, size_t bytes, const std::string& name);

}  // namespace apehost
