// Host case: the add-in loaded by path, used with worker threads (an encoder and a reader
// with decode-ahead and a seek, on files of several frames), every object released, and the
// library unloaded (FreeLibrary / dlclose). The pool's threads exist while the objects do
// and are gone once the last one is released; the unload returns and leaves none behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "addin/interfaces/guids.h"
#include "addin/interfaces/sound_interfaces.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "tests/module_load/host_common.h"

#ifdef _WIN32
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

namespace {

// Threads of this process now.
int ThreadCount() {
    int count = 0;
#ifdef _WIN32
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
#else
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* e = readdir(tasks))
        if (e->d_name[0] != '.') ++count;
    closedir(tasks);
#endif
    return count;
}

// The count once it has settled at `expected` (a thread ending is seen a little after its
// join returns on some systems); what it is otherwise.
int ThreadCountSettledAt(int expected) {
    int now = ThreadCount();
    for (int i = 0; i < 200 && now != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = ThreadCount();
    }
    return now;
}

std::vector<uint8_t> Signal(int blocks) {
    std::vector<uint8_t> pcm;
    for (int i = 0; i < blocks; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const int16_t s =
                int16_t(std::lround(8000 * std::sin(0.013 * i * (ch + 1)) + (i * 7919 % 601) - 300));
            pcm.push_back(uint8_t(s));
            pcm.push_back(uint8_t(uint16_t(s) >> 8));
        }
    return pcm;
}

std::string AddInPath() {
#ifdef _WIN32
    return std::string(ADDIN_BIN_DIR) + "/ape_addin.dll";
#else
    return std::string(ADDIN_BIN_DIR) + "/libape_addin.so";
#endif
}

template <class T>
T* CreatorOf(ISoundAddIn* addIn, INT index) {
    GUID iid = {};
    IUnknown* unknown = nullptr;
    T* creator = nullptr;
    if (addIn->GetCreator(index, &iid, &unknown) != S_OK) return nullptr;
    unknown->QueryInterface(iid, reinterpret_cast<void**>(&creator));
    unknown->Release();
    return creator;
}

TEST(ModuleLoad, UsedWithThreadsThenUnloadedLeavesNoThread) {
    const int before = ThreadCount();
    ASSERT_GT(before, 0);
    const std::vector<uint8_t> pcm = Signal(3 * 73728 + 999);
    for (int round = 0; round < 2; ++round) {  // loaded, used and unloaded twice
        AddInLibrary library;
        ASSERT_TRUE(library.Load(AddInPath())) << library.Error();
        ISoundAddIn* addIn = nullptr;
        ASSERT_EQ(library.entry()(&addIn), S_OK);
        IAPEThreads* threads = nullptr;
        ASSERT_EQ(addIn->QueryInterface(IID_IAPEThreads, reinterpret_cast<void**>(&threads)), S_OK);
        EXPECT_EQ(threads->SetThreads(4), S_OK);
        threads->Release();
        EXPECT_EQ(ThreadCount(), before);  // nothing started yet

        // Encode at the fast level (three frames and a bit).
        IEncoderCreatorTable* encoders = CreatorOf<IEncoderCreatorTable>(addIn, 1);
        ASSERT_NE(encoders, nullptr);
        const EncoderConfig fast = {CONFIG_LIST, 0, 0};
        EXPECT_EQ(encoders->SetConfig(&fast), S_OK);
        ISoundEncoder* plain = nullptr;
        ASSERT_EQ(encoders->CreateEncoder(&plain), S_OK);
        ISoundEncoder2* encoder = nullptr;
        ASSERT_EQ(plain->QueryInterface(IID_ISoundEncoder2, reinterpret_cast<void**>(&encoder)), S_OK);
        plain->Release();
        hostkit::MemoryStream* out = hostkit::MemoryStream::Create({});
        WAVEFORMATEX format = {};
        format.wFormatTag = 1;
        format.nChannels = 2;
        format.nSamplesPerSec = 44100;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = 44100 * 4;
        ASSERT_EQ(encoder->Open(out, &format), S_OK);
        ASSERT_EQ(encoder->Start(), S_OK);
        hostkit::MediaBuffer* chunk = hostkit::MediaBuffer::Create(DWORD(100000 * 4));
        for (size_t at = 0; at < pcm.size(); at += 100000 * 4) {
            const size_t n = std::min<size_t>(100000 * 4, pcm.size() - at);
            std::memcpy(chunk->bytes(), pcm.data() + at, n);
            chunk->set_length(DWORD(n));
            ASSERT_EQ(encoder->Write(chunk, 0), S_OK);
        }
        EXPECT_GT(ThreadCount(), before);  // the pool runs while the encoder lives
        ASSERT_EQ(encoder->Finish(), S_OK);
        chunk->Release();
        encoder->Release();
        encoders->Release();
        EXPECT_EQ(ThreadCountSettledAt(before), before);  // the last user released: pool ended

        // Decode with a seek, and release a second reader mid-file.
        IReaderCreator* readers = CreatorOf<IReaderCreator>(addIn, 0);
        ASSERT_NE(readers, nullptr);
        for (int r = 0; r < 2; ++r) {
            hostkit::MemoryStream* in = hostkit::MemoryStream::Create(out->data());
            ISoundReader* reader = nullptr;
            ASSERT_EQ(readers->CreateReader(&reader), S_OK);
            ASSERT_EQ(reader->Open(in, 1), S_OK);
            hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(DWORD(16384 * 4));
            std::vector<uint8_t> got;
            ASSERT_EQ(reader->Read(buffer), S_OK);
            EXPECT_GT(ThreadCount(), before);
            if (r == 0) {
                LONG ms = 2000;
                ASSERT_EQ(reader->Seek(&ms), S_OK);
                HRESULT hr;
                while ((hr = reader->Read(buffer)) == S_OK)
                    got.insert(got.end(), buffer->bytes(), buffer->bytes() + buffer->length());
                EXPECT_EQ(hr, S_FALSE);
                EXPECT_TRUE(got.size() == pcm.size() - 88200 * 4 &&
                            std::memcmp(got.data(), pcm.data() + 88200 * 4, got.size()) == 0);
            }
            buffer->Release();
            EXPECT_EQ(reader->Release(), 0u);
            in->Release();
        }
        readers->Release();
        out->Release();
        EXPECT_EQ(addIn->Release(), 0u);
        EXPECT_EQ(ThreadCountSettledAt(before), before);
        library.Unload();
        EXPECT_EQ(ThreadCountSettledAt(before), before);
    }
}

}  // namespace
