// Loads an add-in library by file name and resolves its entry export, as a player does.
#pragma once

#include <string>

#include "addin/interfaces/sound_interfaces.h"
#include "platform/win32.h"

class AddInLibrary {
public:
    AddInLibrary() = default;
    ~AddInLibrary() { Unload(); }
    AddInLibrary(const AddInLibrary&) = delete;
    AddInLibrary& operator=(const AddInLibrary&) = delete;

    // Loads the library at `path` (UTF-8) and resolves kvoGetSoundAddIn. False, with
    // Error() telling why, when either fails.
    bool Load(const std::string& path);
    void Unload();

    bool loaded() const { return module_ != nullptr; }
    const std::string& Error() const { return error_; }

    // Any export by name (null when absent).
    void* Export(const char* name) const;
    GetSoundAddInFn entry() const { return entry_; }

    // The library's file name next to the running executable: ape_addin.dll on Windows,
    // libape_addin.so elsewhere.
    static std::string DefaultPath();
    static std::string ExecutableDirectory();

private:
    void* module_ = nullptr;
    GetSoundAddInFn entry_ = nullptr;
    std::string error_;
};
