// The reader as a C host sees it: every slot of its three tables called by number, with the
// host-side rules checked (counts balanced, strings and formats freed with CoTaskMemFree).
#include <gtest/gtest.h>

#include <cstring>

#include "addin/base/module_state.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "host/recording_content.h"
#include "reader/ape_reader.h"
#include "tests/reader/fake_decoder.h"

namespace {

// Drives one reader through raw table slots, from creation to its last Release, with the fake
// codec below it and a recording content object beside it. CallSlot reads the table pointer at the
// start of the object, takes the entry by number and passes the object as the first argument. The
// function type is built from the argument types as passed, with no conversion to the real
// signature, so callers must spell out exact types such as DWORD{1}. The steps depend on each
// other: each expected count includes the references taken before it.
template <class R, class... A>
R CallSlot(void* itf, int slot, A... args) {
    using Fn = R(STDMETHODCALLTYPE*)(void*, A...);
    return reinterpret_cast<Fn>((*reinterpret_cast<void***>(itf))[slot])(itf, args...);
}

// A block handed out by the add-in must come from the COM task allocator.
void ExpectTaskMemory(void* block) {
    // A failed ASSERT here leaves only this helper, not the calling test.
    ASSERT_NE(block, nullptr);
#ifdef _WIN32
    IMalloc* malloc = nullptr;
    ASSERT_EQ(CoGetMalloc(1, &malloc), S_OK);
    // DidAlloc answers 0 for a block that is not the allocator's; -1 means it cannot tell, and
    // that is accepted.
    EXPECT_NE(malloc->DidAlloc(block), 0);
    malloc->Release();
#endif
    // The block is gone after this call, so callers check its contents first.
    CoTaskMemFree(block);
}

TEST(ReaderAbi, EverySlotByNumber) {
    // The creator pointer is module-wide state: it is swapped for the recorder before the reader
    // is made and put back at the end.
    const CreateStdContentFn saved = Module().createStdContent;
    Module().createStdContent = hostkit::RecordingCreateStdContent;
    hostkit::TheStdContentHost().Reset();
    fake::FakeFile file;
    // 2000 blocks of 4 bytes are 8000 bytes, more than one 4096-byte buffer, so the single Read
    // below can fill it.
    file.totalBlocks = 2000;
    fake::FakeFactory factory(file);
    hostkit::MemoryStream* stream = hostkit::MemoryStream::Create(fake::AcceptedStreamBytes());
    hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(4096);

    void* reader = nullptr;
    ASSERT_EQ(CreateAPEReaderWith(&factory, reinterpret_cast<ISoundReader**>(&reader)), S_OK);
    // Slots 0-2.
    void* same = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(reader, 0, &IID_ISoundReader, &same), S_OK);
    EXPECT_EQ(same, reader);
    // Creation gave one reference, QueryInterface the second and this AddRef the third; the two
    // Releases return to one.
    EXPECT_EQ(CallSlot<ULONG>(reader, 1), 3u);
    EXPECT_EQ(CallSlot<ULONG>(reader, 2), 2u);
    EXPECT_EQ(CallSlot<ULONG>(reader, 2), 1u);
    // 3 Open, 4 GetStreamFlags, 5 GetDuration, 6 GetFormat, 7 GetBufferSize, 8 GetCodecName,
    // 9 GetBitrate, 10 GetBitsPerSample, 11 ForwardToStream, 12-13 reserved, 14 Read, 15 Seek.
    EXPECT_EQ(CallSlot<HRESULT>(reader, 3, static_cast<IStream*>(stream), DWORD{1}), S_OK);
    DWORD flags = 0;
    EXPECT_EQ(CallSlot<HRESULT>(reader, 4, &flags), S_OK);
    EXPECT_EQ(flags, static_cast<DWORD>(STREAMFLAG_SEEKABLE));
    LONG duration = 0;
    EXPECT_EQ(CallSlot<HRESULT>(reader, 5, &duration), S_OK);
    EXPECT_EQ(duration, 45);  // 2000 blocks at 44100 Hz
    WAVEFORMATEX* format = nullptr;
    EXPECT_EQ(CallSlot<HRESULT>(reader, 6, &format), S_OK);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->nBlockAlign, 4);
    ExpectTaskMemory(format);
    DWORD size = 0;
    EXPECT_EQ(CallSlot<HRESULT>(reader, 7, &size), S_OK);
    EXPECT_EQ(size, 4096u);
    LPWSTR name = nullptr;
    EXPECT_EQ(CallSlot<HRESULT>(reader, 8, &name), S_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name[0], WCHAR('A'));
    ExpectTaskMemory(name);
    LONG bitrate = 0;
    EXPECT_EQ(CallSlot<HRESULT>(reader, 9, &bitrate), S_OK);
    // The fake states 870 kilobits per second, while the reader answers in bits per second.
    EXPECT_EQ(bitrate, 870000);
    WORD bits = 0;
    EXPECT_EQ(CallSlot<HRESULT>(reader, 10, &bits), S_OK);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(CallSlot<HRESULT>(reader, 11, DWORD{7}), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(reader, 12), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(reader, 13), S_OK);
    EXPECT_EQ(CallSlot<HRESULT>(reader, 14, static_cast<IMediaBuffer*>(buffer)), S_OK);
    // A full buffer: 1024 blocks of 4 bytes.
    EXPECT_EQ(buffer->length(), 4096u);
    LONG ms = 1000;
    EXPECT_EQ(CallSlot<HRESULT>(reader, 15, &ms), S_OK);
    ASSERT_EQ(factory.record.seeks.size(), 1u);
    // 1000 ms at 44100 Hz is block 44100, far past the 2000 blocks. The fake logs requests before
    // clamping, so this is the value the reader passed on.
    EXPECT_EQ(factory.record.seeks[0], 44100);

    // The secondary tables: slots 0-2 adjust to the object, slot 3 onwards pass through.
    void* content = nullptr;
    void* thumbnail = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(reader, 0, &IID_ISoundContent, &content), S_OK);
    ASSERT_EQ(CallSlot<HRESULT>(reader, 0, &IID_ISoundThumbnail, &thumbnail), S_OK);
    void* identity = nullptr;
    // COM identity: asking for IUnknown through a secondary table must give the same pointer as
    // the primary one, or hosts could not tell that both belong to one object.
    ASSERT_EQ(CallSlot<HRESULT>(thumbnail, 0, &IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(identity, reader);
    // The tables share one count: the reader's own reference plus content, thumbnail and identity
    // make 4, and this AddRef makes 5.
    EXPECT_EQ(CallSlot<ULONG>(content, 1), 5u);
    EXPECT_EQ(CallSlot<ULONG>(content, 2), 4u);
    EXPECT_EQ(CallSlot<ULONG>(thumbnail, 2), 3u);
    // Three pointer-sized values are passed whatever the slot; only the forwarding and its result
    // are checked.
    for (int slot = 3; slot <= 6; ++slot)
        EXPECT_EQ(CallSlot<HRESULT>(content, slot, UINT_PTR{1}, UINT_PTR{2}, UINT_PTR{3}), S_OK);
    for (int slot = 3; slot <= 9; ++slot)
        EXPECT_EQ(CallSlot<HRESULT>(thumbnail, slot, UINT_PTR{1}, UINT_PTR{2}, UINT_PTR{3}), S_OK);
    const auto& log = hostkit::TheStdContentHost().log;
    // Exactly one call per slot: two swapped entries would pass this, but an entry forwarding to a
    // neighbour would leave one slot at 0 and another at 2.
    for (int slot = 3; slot <= 6; ++slot)
        EXPECT_EQ(log.Count(hostkit::ContentSide::Content, slot), 1u) << slot;
    for (int slot = 3; slot <= 9; ++slot)
        EXPECT_EQ(log.Count(hostkit::ContentSide::Thumbnail, slot), 1u) << slot;
    // Gives back the reference from QueryInterface on content; the next line gives back the one on
    // identity, leaving only the reference from creation.
    EXPECT_EQ(CallSlot<ULONG>(content, 2), 2u);
    EXPECT_EQ(CallSlot<ULONG>(identity, 2), 1u);

    // Counts balanced: the last Release destroys the reader and everything it held goes.
    EXPECT_EQ(CallSlot<ULONG>(reader, 2), 0u);
    // One reference is the test's own, so the reader has dropped what it took in Open; the same
    // holds for the buffer after Read.
    EXPECT_EQ(stream->references(), 1);
    EXPECT_EQ(buffer->references(), 1);
    EXPECT_EQ(hostkit::LiveContentObjects(), 0);
    // The reader must also have deleted its decompressor, which points into the factory on this
    // stack.
    EXPECT_EQ(factory.record.live, 0);
    buffer->Release();
    stream->Release();
    Module().createStdContent = saved;
    hostkit::TheStdContentHost().Reset();
}

}  // namespace
