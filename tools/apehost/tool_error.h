// How a command reports a failure: a ToolError carries the message that main prints, and the
// exit status (1 for a failed job, 2 for a usage error, 3 for an input cut short whose output
// was kept with what was there). Thrown only inside the tool; nothing
// crosses the add-in's interfaces but result codes.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/win32.h"
#include "tools/apehost/result_names.h"

namespace apehost {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitIncomplete = 3 };

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message, int exitCode = kExitFailure)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

// "FILE: WHAT failed: NAME (0xVALUE)".
inline ToolError CallFailed(const std::string& file, const std::string& what, HRESULT hr) {
    return ToolError(file + ": " + what + " failed: " + DescribeResult(hr));
}

// Throws CallFailed when `hr` is a failure code (negative); S_FALSE counts as success.
inline void Check(HRESULT hr, const std::string& file, const std::string& what) {
    if (FAILED(hr)) throw CallFailed(file, what, hr);
}

}  // namespace apehost
