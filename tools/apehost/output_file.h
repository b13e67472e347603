// Writing an output file safely: the data goes to a temporary file next to the target, which
// is renamed into place only when the command has succeeded. A failure (or an interrupt)
// leaves no partial file; an existing target is replaced only when asked to.
#pragma once

#include <string>
#include <vector>

namespace apehost {

class OutputFile {
public:
    // Checks the target and creates the (empty) temporary file. Throws ToolError when the
    // target exists and `replace` is false, when it is one of `inputs`, or when nothing can be
    // created next to it.
    OutputFile(const std::string& target, bool replace, const std::vector<std::string>& inputs);
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The file to write; it exists (empty) when the constructor returns.
    const std::string& temporaryPath() const { return temp_; }
    const std::string& target() const { return target_; }
    // Moves the temporary file into place. Throws ToolError when that fails.
    void Commit();

private:
    std::string target_;
    std::string temp_;
    bool replace_;
    bool committed_ = false;
};

}  // namespace apehost
