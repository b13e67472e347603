// Running the apehost executable from a test: arguments in UTF-8, standard output and error
// captured through files, the exit status returned.
#pragma once

#include <string>
#include <vector>

namespace apehosttest {

struct ToolResult {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// The apehost executable beside the test executable.
std::string ToolPath();
// The add-in library beside the tool copied into the folder `dir`, whose settings file (read
// from beside the library) is then the test's own: the copy's path in *library and its
// settings file's path in *settings; false when it could not be copied.
bool CopyAddIn(const std::string& dir, std::string* library, std::string* settings);
// Runs apehost with `args`; when `stdoutFile` is given, standard output goes there instead of
// into the result. Standard input is `stdinFile`, or an empty file of the test's own.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& stdoutFile = "",
                   const std::string& stdinFile = "");

}  // namespace apehosttest
