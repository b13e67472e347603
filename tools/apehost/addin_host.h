// The add-in as the tool sees it: the library loaded by file name, the add-in object from its
// entry export, and the two creators, reached only through their interfaces as a player
// reaches them.
#pragma once

#include <string>

#include "addin/interfaces/sound_interfaces.h"
#include "host/addin_loader.h"
#include "tools/apehost/com_ptr.h"

namespace apehost {

class AddInHost {
public:
    // Loads the library at `path` and asks its entry export for the add-in object. Throws
    // ToolError naming the library when either fails.
    explicit AddInHost(const std::string& path);
    ~AddInHost();
    AddInHost(const AddInHost&) = delete;
    AddInHost& operator=(const AddInHost&) = delete;

    const std::string& path() const { return path_; }

    // A new reader / encoder from the creators (made on first use). Throw ToolError.
    ComPtr<ISoundReader> CreateReader();
    ComPtr<ISoundEncoder2> CreateEncoder();
    // Chooses the compression level for encoders started afterwards: entry 0-4 of the
    // add-in's level list (fast ... insane), through the encoder creator's SetConfig.
    void SetLevelIndex(int index);
    // When the add-in's settings file (the library's name with .ini) holds a [Compress] Level
    // that is not a compression level: a message naming the file, the key and the value.
    // Empty otherwise.
    std::string SettingsProblem() const;

private:
    IReaderCreator* Readers();
    IEncoderCreator* Encoders();

    std::string path_;
    // Declared first, so that it is unloaded after every object of the library is released.
    AddInLibrary library_;
    ComPtr<ISoundAddIn> addIn_;
    ComPtr<IReaderCreator> readers_;
    ComPtr<IEncoderCreator> encoders_;
};

// Threads for the add-ins loaded afterwards (their IAPEThreads): 0 one per processor, 1 none;
// -1 (the start) leaves the add-in's own setting.
void RequestThreads(int threads);
int RequestedThreads();

// A reader opened on a file in one of the two modes (true: decode, false: information only),
// with the file stream it reads. Throws ToolError naming the file (`name`, when given, stands
// for `path` in messages) and the failing call, or the system's reason it cannot be read.
struct OpenedReader {
    ComPtr<IStream> stream;
    ComPtr<ISoundReader> reader;
};
OpenedReader OpenReader(AddInHost& host, const std::string& path, bool decode, const std::string& name = "");

// The reader's format (a copy, freed here) and codec name, with failures as ToolError.
struct ReaderFormat {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bits = 0;
    uint16_t blockAlign = 0;
};
ReaderFormat GetReaderFormat(ISoundReader* reader, const std::string& file);
std::string GetCodecName(ISoundReader* reader, const std::string& file);

}  // namespace apehost
