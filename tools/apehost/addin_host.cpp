// Loading the add-in, reaching its creators, and opening readers on files.
#include "tools/apehost/addin_host.h"

#include "host/file_stream.h"
#include "host/host_string.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/tool_error.h"

namespace apehost {
namespace {
// Loads the add-in library, gets its root object from the entry point and hands out readers and
// encoders through two creators that are fetched on first use and then kept. OpenReader joins a
// host file stream to a new reader, and the last functions copy a reader's format and name into
// plain values. The thread count is shared by the whole process and read only in the AddInHost
// constructor, so RequestThreads has to come before the host is built.
int requestedThreads = -1;
}

void RequestThreads(int threads) {
    requestedThreads = threads;
}
int RequestedThreads() {
    return requestedThreads;
}

AddInHost::AddInHost(const std::string& path) : path_(path) {
    if (!library_.Load(path)) throw ToolError("cannot use the add-in: " + library_.Error());
    const HRESULT hr = library_.entry()(addIn_.Put());
    // A success code without an object also counts as failure and is reported as E_POINTER.
    if (FAILED(hr) || !addIn_) throw CallFailed(path, "kvoGetSoundAddIn", FAILED(hr) ? hr : E_POINTER);
    // Any negative value, such as the initial -1, means no request: the add-in is then not even
    // asked for IAPEThreads. Zero is passed on.
    if (requestedThreads >= 0) {
        ComPtr<IAPEThreads> threads;
        Check(addIn_->QueryInterface(IID_IAPEThreads, reinterpret_cast<void**>(threads.Put())), path_,
              "QueryInterface for the thread setting");
        Check(threads->SetThreads(static_cast<DWORD>(requestedThreads)), path_, "SetThreads");
    }
}

AddInHost::~AddInHost() {
    // The interfaces must go while the library is still loaded, because Release runs code inside
    // it. Members are destroyed only after this body, so resetting here keeps that order however
    // they are declared.
    encoders_.Reset();
    readers_.Reset();
    addIn_.Reset();
}

// The pointer is borrowed: readers_ keeps the reference, so callers must not release it or use it
// after the host is gone.
IReaderCreator* AddInHost::Readers() {
    if (!readers_) {
        GUID iid;
        ComPtr<IUnknown> creator;
        Check(addIn_->GetCreator(0, &iid, creator.Put()), path_, "GetCreator(0)");
        // The add-in names the interface through iid, and the cast relies on that being
        // IReaderCreator.
        Check(creator->QueryInterface(iid, reinterpret_cast<void**>(readers_.Put())), path_,
              "QueryInterface for the reader creator");
    }
    return readers_.get();
}

IEncoderCreator* AddInHost::Encoders() {
    if (!encoders_) {
        GUID iid;
        ComPtr<IUnknown> creator;
        Check(addIn_->GetCreator(1, &iid, creator.Put()), path_, "GetCreator(1)");
        Check(creator->QueryInterface(iid, reinterpret_cast<void**>(encoders_.Put())), path_,
              "QueryInterface for the encoder creator");
    }
    return encoders_.get();
}

ComPtr<ISoundReader> AddInHost::CreateReader() {
    ComPtr<ISoundReader> reader;
    Check(Readers()->CreateReader(reader.Put()), path_, "CreateReader");
    return reader;
}

ComPtr<ISoundEncoder2> AddInHost::CreateEncoder() {
    ComPtr<ISoundEncoder> encoder;
    Check(Encoders()->CreateEncoder(encoder.Put()), path_, "CreateEncoder");
    ComPtr<ISoundEncoder2> encoder2;
    // The second interface holds its own reference, so the first can be dropped on return.
    Check(encoder->QueryInterface(IID_ISoundEncoder2, reinterpret_cast<void**>(encoder2.Put())), path_,
          "QueryInterface for ISoundEncoder2");
    return encoder2;
}

void AddInHost::SetLevelIndex(int index) {
    // The setting goes to the shared encoder creator, not to a single encoder.
    const EncoderConfig config = {CONFIG_LIST, index, 0};
    Check(Encoders()->SetConfig(&config), path_, "SetConfig");
}

// Returns an empty string when there is nothing to report, which includes a settings file that
// can't be opened or has no level; otherwise the full message.
std::string AddInHost::SettingsProblem() const {
    const size_t slash = path_.find_last_of("/\\");
    const size_t dot = path_.find_last_of('.');
    // Only a dot after the last slash starts an extension: "bin/ape.dll" gives "bin/ape.ini",
    // while "v1.2/ape" gives "v1.2/ape.ini".
    const std::string ini =
        (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path_.substr(0, dot)
                                                                                 : path_) +
        ".ini";
    FILE* f = OpenFile(ini, "rb");
    if (!f) return std::string();
    auto trim = [](std::string s) {
        // fgets leaves the line ending in place, so the tail loses CR and LF as well as blanks.
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
            s.pop_back();
        size_t i = 0;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        return s.substr(i);
    };
    auto lower = [](std::string s) {
        for (char& ch : s) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        return s;
    };
    std::string section, value;
    bool found = false;
    char line[1024];
    // Stops at the first level in the section; later duplicates are not looked at.
    while (!found && std::fgets(line, sizeof line, f)) {
        const std::string text = trim(line);
        if (!text.empty() && text[0] == '[') {
            // For "[Compress]" the bracket is at 9, so 8 characters are taken. Without a closing
            // bracket the count is huge and substr takes the rest of the line.
            section = lower(trim(text.substr(1, text.find(']') - 1)));
        } else if (section == "compress") {
            const size_t eq = text.find('=');
            if (eq != std::string::npos && lower(trim(text.substr(0, eq))) == "level") {
                value = trim(text.substr(eq + 1));
                found = true;
            }
        }
    }
    std::fclose(f);
    if (!found) return std::string();
    // Compares text, not numbers, so "02000" or an empty value is reported as well.
    for (const char* level : {"1000", "2000", "3000", "4000", "5000"})
        if (value == level) return std::string();
    return ini + ": [Compress] Level=" + value +
           " is not a compression level (1000, 2000, 3000, 4000 or 5000): correct it, or give --level";
}

OpenedReader OpenReader(AddInHost& host, const std::string& path, bool decode, const std::string& name) {
    // The name only replaces the path in messages; the file opened is still the one at path.
    const std::string& file = name.empty() ? path : name;
    OpenedReader r;
    switch (KindOf(path)) {
        case PathKind::Missing:
            throw ToolError(file + ": no such file");
        case PathKind::Folder:
            throw ToolError(file + ": is a directory");
        default:
            break;
    }
    // The stream reports only that it could not open; the system says why.
    FILE* probe = OpenFile(path, "rb");
    // The error text is fetched at once, before another system call can replace it.
    if (!probe) throw ToolError(file + ": " + LastErrorText());
    std::fclose(probe);
    const HRESULT hs = hostkit::CreateFileStream(path, hostkit::FileMode::Read, r.stream.Put());
    if (FAILED(hs)) throw ToolError(file + ": cannot open: " + DescribeResult(hs));
    r.reader = host.CreateReader();
    const HRESULT ho = r.reader->Open(r.stream.get(), decode ? 1u : 0u);
    if (FAILED(ho))
        throw ToolError(file + ": " + (decode ? "Open for decoding" : "Open for information") +
                        " failed: " + DescribeResult(ho) +
                        (ho == SND_E_DEC_CREATE || ho == SND_E_DEC_INFO ? " (not an APE file, or damaged)"
                         : ho == SND_E_DEC_FORMAT
                             ? " (no usable format: 2^31 blocks or more, or no sample rate)"
                             : ""));
    return r;
}

ReaderFormat GetReaderFormat(ISoundReader* reader, const std::string& file) {
    WAVEFORMATEX* wf = nullptr;
    Check(reader->GetFormat(&wf), file, "GetFormat");
    // Success with a null format would otherwise be dereferenced below.
    if (!wf) throw CallFailed(file, "GetFormat", E_POINTER);
    ReaderFormat f;
    f.channels = wf->nChannels;
    f.sampleRate = wf->nSamplesPerSec;
    f.bits = wf->wBitsPerSample;
    f.blockAlign = wf->nBlockAlign;
    // The caller owns the block GetFormat returned, so the fields are copied out before it is
    // freed.
    CoTaskMemFree(wf);
    return f;
}

std::string GetCodecName(ISoundReader* reader, const std::string& file) {
    LPWSTR name = nullptr;
    Check(reader->GetCodecName(&name), file, "GetCodecName");
    const std::string text = hostkit::ToUtf8(name);
    CoTaskMemFree(name);
    return text;
}

}  // namespace apehost
