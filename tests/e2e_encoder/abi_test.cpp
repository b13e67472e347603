// Every slot of the add-in's tables called by number through the loaded library, as a C host
// does: the add-in object, both creators (the encoder creator's ten slots), the encoder's
// primary table and its content and thumbnail tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "addin/interfaces/guids.h"
#include "addin/interfaces/sound_interfaces.h"
#include "host/media_buffer.h"
#include "host/memory_stream.h"
#include "tests/e2e_encoder/addin_host.h"

namespace {

using e2e::AddRef;
using e2e::Call;
using e2e::Query;
using e2e::Release;
using e2e::TakeString;

// Drives the loaded add-in from outside through raw interface pointers: a call picks a table entry
// by number and passes the pointer itself first, so slot order, argument types and reference
// counts are what is checked. Each test gets its own fixture, which loads the library, configures
// the core library and afterwards resets the encoder choice. From there a test goes from add-in
// object to creator to reader or encoder, and an encoder is taken through Open (slot 8), Start
// (4), Write (6) and Finish (5) in that order. Counts are compared after nearly every step, so an
// added Query or Release shifts the numbers that follow.
const IID kUnknownIid = {0x0BADF00D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// The language the platform's resource loader picks for this process.
bool ProcessIsChinese() {
#ifdef _WIN32
    // Just this one language id counts here, while the other branch also accepts Singapore's
    // locale name.
    return GetUserDefaultUILanguage() == 0x0804;
#else
    // The POSIX order of precedence: the first variable that is set and not empty decides, even
    // against Chinese. With LC_ALL=en_US.UTF-8 and LANG=zh_CN.UTF-8 the answer is false.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !v[0]) continue;
        // Five characters are compared so that an encoding suffix does not matter: zh_CN.UTF-8
        // matches, zh_TW.UTF-8 does not.
        return std::strncmp(v, "zh_CN", 5) == 0 || std::strncmp(v, "zh_SG", 5) == 0;
    }
    return false;
#endif
}

// The Chinese run of this suite says so, so that a run that silently fell back to English
// cannot pass for it.
bool ExpectChinese() {
    const bool chinese = ProcessIsChinese();
    // The variable's presence is enough, whatever its value. The check is non-fatal, so the caller
    // still gets an answer and compares its text.
    if (std::getenv("E2E_EXPECT_CHINESE")) {
        EXPECT_TRUE(chinese) << "the process language is not Chinese (PRC)";
    }
    return chinese;
}

// Fixture for tests that need the add-in and the core library together. Pointers obtained through
// host_ must be released before the fixture is destroyed, which is why each test ends by giving up
// its references.
class Abi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.Load()) << host_.library().Error();
        using Configure = void(WINAPI*)(int, int);
        // The core library is reached by export name, and the result is checked before the call
        // because a missing export would otherwise be called through null.
        configure_ = reinterpret_cast<Configure>(host_.CoreSymbol("TonebaseConfigure"));
        ASSERT_NE(configure_, nullptr);
        configure_(1, 1);
    }
    void TearDown() override {
        // Back to the saved level for the suites that follow in this process.
        if (void* creator = host_.EncoderCreator()) {
            // The level chosen through slot 7 outlives the creator it was set on, so a fresh
            // creator can undo what the test chose. GoogleTest runs this even after a fatal
            // failure in SetUp, hence the null test above.
            const EncoderConfig initial = {CONFIG_DEFAULT, 0, 0};
            Call<HRESULT>(creator, 7, &initial);
            Release(creator);
        }
    }
    e2e::LoadedAddIn host_;
    // Points into the core library, so it is valid only while host_ keeps that library loaded.
    void(WINAPI* configure_)(int, int) = nullptr;
};

TEST_F(Abi, AddInObjectSlots) {
    void* addIn = host_.AddIn();
    ASSERT_NE(addIn, nullptr);
    void* other = host_.AddIn();
    // Both objects are alive at this point, so different addresses prove two objects and not one
    // address used again.
    EXPECT_NE(addIn, other);
    EXPECT_EQ(AddRef(other), 2u);  // each new object has exactly one reference
    EXPECT_EQ(Release(other), 1u);
    EXPECT_EQ(Release(other), 0u);

    void* p = nullptr;
    ASSERT_EQ(Query(addIn, IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, addIn);
    ASSERT_EQ(Query(addIn, IID_ISoundAddIn, &p), S_OK);
    EXPECT_EQ(p, addIn);
    // Preset to a non-null value so that the null found afterwards must have been written by the
    // refused Query.
    p = addIn;
    EXPECT_EQ(Query(addIn, kUnknownIid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // One reference from creation, one from each of the two successful queries and this one make
    // 4; the refused query added none.
    EXPECT_EQ(AddRef(addIn), 4u);
    EXPECT_EQ(Release(addIn), 3u);
    EXPECT_EQ(Release(addIn), 2u);
    EXPECT_EQ(Release(addIn), 1u);

    const IID* expected[] = {&IID_IReaderCreator, &IID_IEncoderCreator};
    for (INT index = 0; index < 2; ++index) {
        GUID iid = {};
        void* creator = nullptr;
        // Call builds the function type from the deduced argument types, so each argument must
        // have exactly the type the slot expects. That is why literals and nulls elsewhere are
        // written as INT{2} or cast.
        ASSERT_EQ(Call<HRESULT>(addIn, 3, index, &iid, &creator), S_OK);
        EXPECT_TRUE(IsEqualGUID(iid, *expected[index]));
        void* typed = nullptr;
        EXPECT_EQ(Query(creator, iid, &typed), S_OK);
        // The query raised the count to 2. Falling to 1 and then 0 shows that the creator was
        // handed out with a single reference.
        EXPECT_EQ(Release(typed), 1u);
        EXPECT_EQ(Release(creator), 0u);
    }
    // Both outputs are preset to recognisable values: an index past the last creator must leave
    // them alone, unlike a refused Query, which clears its output.
    GUID iid = kUnknownIid;
    void* creator = addIn;
    EXPECT_EQ(Call<HRESULT>(addIn, 3, INT{2}, &iid, &creator), E_INVALIDARG);
    EXPECT_TRUE(IsEqualGUID(iid, kUnknownIid));
    EXPECT_EQ(creator, addIn);
    EXPECT_EQ(Call<HRESULT>(addIn, 3, INT{0}, static_cast<GUID*>(nullptr), &creator), E_POINTER);
    EXPECT_EQ(Call<HRESULT>(addIn, 3, INT{1}, &iid, static_cast<void**>(nullptr)), E_POINTER);
    EXPECT_EQ(Release(addIn), 0u);
}

TEST_F(Abi, ReaderCreatorSlots) {
    void* creator = host_.ReaderCreator();
    ASSERT_NE(creator, nullptr);
    void* p = creator;
    EXPECT_EQ(Query(creator, IID_IEncoderCreator, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    void* reader = nullptr;
    ASSERT_EQ(Call<HRESULT>(creator, 3, &reader), S_OK);
    void* second = nullptr;
    ASSERT_EQ(Call<HRESULT>(creator, 3, &second), S_OK);
    EXPECT_NE(reader, second);
    WCHAR* s = nullptr;
    ASSERT_EQ(Call<HRESULT>(creator, 4, &s), S_OK);
    EXPECT_EQ(TakeString(s), u"APE Reader");
    ASSERT_EQ(Call<HRESULT>(creator, 5, &s), S_OK);
    EXPECT_EQ(TakeString(s),
              ExpectChinese() ? u"Monkey's Audio 音频文件(*.ape;*.mac)" : u"Monkey's Audio(*.ape;*.mac)");
    // Reaching 0 while two readers are alive shows that they hold no counted reference to their
    // creator.
    EXPECT_EQ(Release(creator), 0u);

    // Readers outlive their creator.
    ASSERT_EQ(Query(reader, IID_ISoundReader, &p), S_OK);
    EXPECT_EQ(p, reader);
    EXPECT_EQ(Release(p), 1u);
    EXPECT_EQ(Release(reader), 0u);
    EXPECT_EQ(Release(second), 0u);
}

TEST_F(Abi, EncoderCreatorSlots) {
    void* creator = host_.EncoderCreator();
    ASSERT_NE(creator, nullptr);
    void* p = creator;
    EXPECT_EQ(Query(creator, IID_IReaderCreator, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(Query(creator, IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, creator);
    EXPECT_EQ(AddRef(creator), 3u);
    EXPECT_EQ(Release(creator), 2u);
    EXPECT_EQ(Release(creator), 1u);

    void* encoder = nullptr;
    ASSERT_EQ(Call<HRESULT>(creator, 3, &encoder), S_OK);
    WCHAR* s = nullptr;
    ASSERT_EQ(Call<HRESULT>(creator, 4, &s), S_OK);
    // The expected text is chosen at run time, since the library answers in the language of the
    // process.
    EXPECT_EQ(TakeString(s), ExpectChinese() ? u"Monkey's Audio(APE) 编码器(mac v4.11)"
                                             : u"Monkey's Audio(APE) Encoder(mac v4.11)");
    ASSERT_EQ(Call<HRESULT>(creator, 5, &s), S_OK);
    EXPECT_EQ(TakeString(s), u"ape");
    EXPECT_EQ(Call<HRESULT>(creator, 6), E_FAIL);
    EXPECT_EQ(Call<HRESULT>(creator, 7, static_cast<const EncoderConfig*>(nullptr)), E_POINTER);
    // The index is a position in the level list, level / 1000 - 1, so 2 selects 3000.
    const EncoderConfig high = {CONFIG_LIST, 2, 0};
    EXPECT_EQ(Call<HRESULT>(creator, 7, &high), S_OK);
    // Both ends of the DWORD range are accepted.
    EXPECT_EQ(Call<HRESULT>(creator, 8, DWORD{0}), S_OK);
    EXPECT_EQ(Call<HRESULT>(creator, 8, DWORD{0xFFFFFFFF}), S_OK);

    // Filled with 0xEE so that bytes the call did not write can be told from bytes it did.
    std::vector<BYTE> raw(sizeof(EncoderConfigInfo), 0xEE);
    EncoderConfig current = {0, 99, 0};
    ASSERT_EQ(Call<HRESULT>(creator, 9, reinterpret_cast<EncoderConfigInfo*>(raw.data()), &current), S_OK);
    const EncoderConfigInfo* info = reinterpret_cast<const EncoderConfigInfo*>(raw.data());
    EXPECT_EQ(info->kind, CONFIG_LIST);
    EXPECT_EQ(info->count, 5u);
    // The text is read up to its terminator, which has to come from the call because the filler
    // holds no zero.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info->names[3])), u"Extra High");
    // Five names fill entries 0 to 4; the next one begins at 3856 + 320 = 4176.
    EXPECT_EQ(raw[3856 + 5 * 64], 0xEE);  // the sixth slot stays as it was
    EXPECT_EQ(current.mode, CONFIG_LIST);
    // The choice of index 2 made above does not show here: slot 9 reports the saved level, and
    // 2000 / 1000 - 1 is 1.
    EXPECT_EQ(current.index, 1);  // no settings file next to the library: 2000
    // Refused because both outputs are null; a null info alone is accepted when a config is
    // supplied.
    EXPECT_EQ(Call<HRESULT>(creator, 9, static_cast<EncoderConfigInfo*>(nullptr),
                            static_cast<EncoderConfig*>(nullptr)),
              E_POINTER);
    EXPECT_EQ(Release(creator), 0u);

    // The encoder outlives its creator.
    EXPECT_EQ(Call<HRESULT>(encoder, 3, DWORD{0}, DWORD{0}), E_NOTIMPL);
    EXPECT_EQ(Release(encoder), 0u);
}

TEST_F(Abi, EncoderSlotsAndSecondaryTables) {
    void* creator = host_.EncoderCreator();
    ASSERT_NE(creator, nullptr);
    void* encoder = nullptr;
    ASSERT_EQ(Call<HRESULT>(creator, 3, &encoder), S_OK);
    Release(creator);

    void* e2 = nullptr;
    ASSERT_EQ(Query(encoder, IID_ISoundEncoder2, &e2), S_OK);
    EXPECT_EQ(e2, encoder);
    EXPECT_EQ(Release(e2), 1u);
    void* p = encoder;
    EXPECT_EQ(Query(encoder, IID_ISoundContent, &p), E_NOINTERFACE);  // not opened: no content yet
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Query(encoder, kUnknownIid, &p), E_NOINTERFACE);

    // Slots 3-8 before Open.
    EXPECT_EQ(Call<HRESULT>(encoder, 3, DWORD{1}, DWORD{2}), E_NOTIMPL);
    EXPECT_EQ(Call<HRESULT>(encoder, 4), E_UNEXPECTED);
    EXPECT_EQ(Call<HRESULT>(encoder, 5), E_UNEXPECTED);
    // The null buffer is reported even though the encoder is not open, so the argument is tested
    // before the state.
    EXPECT_EQ(Call<HRESULT>(encoder, 6, static_cast<IMediaBuffer*>(nullptr), DWORD{0}), E_POINTER);
    EXPECT_EQ(Call<HRESULT>(encoder, 7, DWORD{3}), E_NOTIMPL);
    EXPECT_EQ(
        Call<HRESULT>(encoder, 8, static_cast<IStream*>(nullptr), static_cast<const WAVEFORMATEX*>(nullptr)),
        E_POINTER);

    hostkit::MemoryStream* stream = hostkit::MemoryStream::Create({});
    // The derived fields must agree: 2 channels of 16 bits give a block of 4 bytes, and 44100 * 4
    // is 176400 bytes a second.
    WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    ASSERT_EQ(Call<HRESULT>(encoder, 8, static_cast<IStream*>(stream), static_cast<const WAVEFORMATEX*>(&f)),
              S_OK);
    // An encoder is opened once; a second Open is refused even with the same stream and format.
    EXPECT_EQ(Call<HRESULT>(encoder, 8, static_cast<IStream*>(stream), static_cast<const WAVEFORMATEX*>(&f)),
              E_UNEXPECTED);
    ASSERT_EQ(Call<HRESULT>(encoder, 4), S_OK);
    hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(4096);
    for (DWORD i = 0; i < 4096; ++i) buffer->bytes()[i] = static_cast<BYTE>(i * 7);
    buffer->set_length(4096);
    EXPECT_EQ(Call<HRESULT>(encoder, 6, static_cast<IMediaBuffer*>(buffer), DWORD{0}), S_OK);
    // From here the buffer fails when asked for its bytes, and Write must hand that code back
    // unchanged. The encoder stays usable: Finish below still succeeds.
    buffer->bufferAndLengthResult = STG_E_READFAULT;
    EXPECT_EQ(Call<HRESULT>(encoder, 6, static_cast<IMediaBuffer*>(buffer), DWORD{0}), STG_E_READFAULT);

    // The content table: slots 3-5 refused by the encoder itself, 6 passed on.
    void* content = nullptr;
    ASSERT_EQ(Query(encoder, IID_ISoundContent, &content), S_OK);
    EXPECT_NE(content, encoder);
    // COM identity: IUnknown asked of a secondary table must give the encoder's primary pointer.
    ASSERT_EQ(Query(content, IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, encoder);
    Release(p);
    using SetResult = void(WINAPI*)(int, int, HRESULT);
    SetResult setResult = reinterpret_cast<SetResult>(host_.CoreSymbol("TonebaseSetResult"));
    ASSERT_NE(setResult, nullptr);
    // The first argument selects the object (0 content, 1 thumbnail), the second the slot and the
    // third what it returns. A distinctive code shows that the call really arrived there.
    setResult(0, 6, static_cast<HRESULT>(0x80041234));
    EXPECT_EQ(Call<HRESULT>(content, 3, UINT_PTR{1}), E_NOTIMPL);
    EXPECT_EQ(Call<HRESULT>(content, 4, UINT_PTR{1}, UINT_PTR{2}, UINT_PTR{3}), E_NOTIMPL);
    EXPECT_EQ(Call<HRESULT>(content, 5, UINT_PTR{1}, UINT_PTR{2}), E_NOTIMPL);
    EXPECT_EQ(Call<HRESULT>(content, 6, UINT_PTR{0}, UINT_PTR{0}), static_cast<HRESULT>(0x80041234));

    // The thumbnail table: every slot reaches the host's thumbnail; the tested null arguments
    // are refused with E_FAIL.
    void* thumb = nullptr;
    ASSERT_EQ(Query(content, IID_ISoundThumbnail, &thumb), S_OK);
    // Each slot gets its own success code, such as 0x00040006 for slot 6, so a call that lands in
    // a neighbouring slot is noticed.
    for (int slot = 3; slot <= 9; ++slot) setResult(1, slot, static_cast<HRESULT>(0x00040000 + slot));
    EXPECT_EQ(Call<HRESULT>(thumb, 3, UINT_PTR{5}), 0x00040003);
    EXPECT_EQ(Call<HRESULT>(thumb, 4, UINT_PTR{5}), 0x00040004);
    EXPECT_EQ(Call<HRESULT>(thumb, 5, UINT_PTR{5}), 0x00040005);
    EXPECT_EQ(Call<HRESULT>(thumb, 6, UINT_PTR{0}, UINT_PTR{5}), 0x00040006);
    // Only the second argument is tested for null; the call above passed with a null first one.
    EXPECT_EQ(Call<HRESULT>(thumb, 6, UINT_PTR{5}, UINT_PTR{0}), E_FAIL);
    EXPECT_EQ(Call<HRESULT>(thumb, 7, UINT_PTR{0}, UINT_PTR{5}, UINT_PTR{0}), 0x00040007);
    // Here too the second argument decides: the call above got through with the first and third
    // null.
    EXPECT_EQ(Call<HRESULT>(thumb, 7, UINT_PTR{5}, UINT_PTR{0}, UINT_PTR{5}), E_FAIL);
    EXPECT_EQ(Call<HRESULT>(thumb, 8, UINT_PTR{5}), 0x00040008);
    EXPECT_EQ(Call<HRESULT>(thumb, 8, UINT_PTR{0}), E_FAIL);
    EXPECT_EQ(Call<HRESULT>(thumb, 9, UINT_PTR{0}), 0x00040009);
    ASSERT_EQ(Query(thumb, IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, encoder);
    Release(p);

    // One count through every table.
    EXPECT_EQ(AddRef(thumb), 4u);
    EXPECT_EQ(AddRef(content), 5u);
    EXPECT_EQ(Release(thumb), 4u);
    EXPECT_EQ(Release(content), 3u);
    EXPECT_EQ(Release(thumb), 2u);
    EXPECT_EQ(Release(content), 1u);

    EXPECT_EQ(Call<HRESULT>(encoder, 5), S_OK);  // Finish
    EXPECT_EQ(Release(encoder), 0u);
    // Reaching 0 shows that the encoder kept no reference to the buffer after the writes.
    EXPECT_EQ(buffer->Release(), 0u);
    const std::vector<uint8_t> file = stream->data();
    ASSERT_GE(file.size(), 76u);
    EXPECT_EQ(std::memcmp(file.data(), "MAC ", 4), 0);
    // The level is stored low byte first: 0xD0 + 0x07 * 256 = 208 + 1792 = 2000.
    EXPECT_EQ(file[52] | (file[53] << 8), 2000);  // no settings file and no choice: the default
    EXPECT_EQ(stream->Release(), 0u);             // the encoder and the content object let go of it
}

// The encoder's source-format table, slot by slot: 0-2 on the object's one count, 3 the
// switch (refused once started), 4 its state. Only the encoder hands it out.
TEST_F(Abi, EncoderSourceFormatSlots) {
    void* creator = host_.EncoderCreator();
    ASSERT_NE(creator, nullptr);
    void* p = creator;
    EXPECT_EQ(Query(creator, IID_IEncoderSourceFormat, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    void* encoder = nullptr;
    ASSERT_EQ(Call<HRESULT>(creator, 3, &encoder), S_OK);
    Release(creator);

    void* option = nullptr;
    ASSERT_EQ(Query(encoder, IID_IEncoderSourceFormat, &option), S_OK);
    ASSERT_NE(option, nullptr);
    EXPECT_NE(option, encoder);  // a table of its own
    // Slots 0-2: back to the identity, one count for all tables.
    ASSERT_EQ(Query(option, IID_ISoundEncoder2, &p), S_OK);
    EXPECT_EQ(p, encoder);
    // Encoder and option hold one reference each, so the count returns to 2 here and again after
    // the next group.
    EXPECT_EQ(Release(p), 2u);
    ASSERT_EQ(Query(option, IID_IEncoderSourceFormat, &p), S_OK);
    EXPECT_EQ(p, option);
    EXPECT_EQ(AddRef(option), 4u);
    EXPECT_EQ(Release(p), 3u);
    EXPECT_EQ(Release(option), 2u);
    // Slot 4 then 3: off by default (no settings file), switched on, read back.
    BOOL on = 7;
    EXPECT_EQ(Call<HRESULT>(option, 4, &on), S_OK);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(Call<HRESULT>(option, 4, static_cast<BOOL*>(nullptr)), E_POINTER);
    EXPECT_EQ(Call<HRESULT>(option, 3, BOOL{1}), S_OK);
    EXPECT_EQ(Call<HRESULT>(option, 4, &on), S_OK);
    EXPECT_EQ(on, 1);

    // On, 32-bit float opens and starts; then the switch is fixed.
    hostkit::MemoryStream* stream = hostkit::MemoryStream::Create({});
    // With the switch off, Open refuses this format with SND_E_ENC_BITS. A block is 2 * 32 / 8 = 8
    // bytes.
    WAVEFORMATEX f = {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 352800, 8, 32, 0};
    ASSERT_EQ(Call<HRESULT>(encoder, 8, static_cast<IStream*>(stream), static_cast<const WAVEFORMATEX*>(&f)),
              S_OK);
    EXPECT_EQ(Call<HRESULT>(option, 3, BOOL{0}), SND_E_ENC_BITS);  // off could not take it: unchanged
    ASSERT_EQ(Call<HRESULT>(encoder, 4), S_OK);
    EXPECT_EQ(Call<HRESULT>(option, 3, BOOL{0}), E_UNEXPECTED);
    // Even the value already in force is refused, so it is the state that counts and not whether
    // anything would change.
    EXPECT_EQ(Call<HRESULT>(option, 3, BOOL{1}), E_UNEXPECTED);
    // Finishing without a single Write still gives a file with full headers.
    EXPECT_EQ(Call<HRESULT>(encoder, 5), S_OK);
    EXPECT_EQ(Release(option), 1u);
    EXPECT_EQ(Release(encoder), 0u);
    const std::vector<uint8_t> file = stream->data();
    ASSERT_GE(file.size(), 76u);
    // Float samples stored as they are carry this signature in place of the "MAC " of integer
    // files.
    EXPECT_EQ(std::memcmp(file.data(), "MACF", 4), 0);
    EXPECT_EQ(stream->Release(), 0u);
}

// Slot 5: the source file's bytes around the samples. Refused where they cannot describe the
// stored samples; taken before Start (header and trailing bytes) and after it (trailing bytes
// only); the header lands after the seek table, the trailing bytes at the end, each counted in
// the descriptor.
TEST_F(Abi, EncoderSourceFormatContainerSlot) {
    void* creator = host_.EncoderCreator();
    ASSERT_NE(creator, nullptr);
    void* encoder = nullptr;
    ASSERT_EQ(Call<HRESULT>(creator, 3, &encoder), S_OK);
    Release(creator);
    void* option = nullptr;
    ASSERT_EQ(Query(encoder, IID_IEncoderSourceFormat, &option), S_OK);
    // 20 bytes whose last field, 8, matches the sample bytes written below. There is no format
    // chunk and the RIFF size is arbitrary, so acceptance shows that the contents are not parsed.
    const std::vector<BYTE> header = {'R', 'I', 'F', 'F', 1,   2,   3, 4, 'W', 'A',
                                      'V', 'E', 'd', 'a', 't', 'a', 8, 0, 0,   0};
    const std::vector<BYTE> early = {'e', 'a', 'r', 'l', 'y'};
    // A chunk of 3 bytes plus the pad byte RIFF requires after an odd length: 4 + 4 + 3 + 1 = 12.
    const std::vector<BYTE> trailing = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    const BYTE* none = nullptr;
    // Captures option by reference, so after option is reassigned near the end the same lambda
    // addresses the second encoder.
    auto set = [&](const BYTE* h, DWORD hn, const BYTE* t, DWORD tn) {
        return Call<HRESULT>(option, 5, h, hn, t, tn);
    };
    EXPECT_EQ(set(header.data(), DWORD(header.size()), none, 0), E_UNEXPECTED);  // not opened

    hostkit::MemoryStream* stream = hostkit::MemoryStream::Create({});
    WAVEFORMATEX f64 = {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 705600, 16, 64, 0};
    WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    ASSERT_EQ(
        Call<HRESULT>(encoder, 8, static_cast<IStream*>(stream), static_cast<const WAVEFORMATEX*>(&pcm)),
        S_OK);
    EXPECT_EQ(set(header.data(), DWORD(header.size()), none, 0), SND_E_ENC_FORMAT);  // converted to 16-bit
    ASSERT_EQ(Call<HRESULT>(option, 3, BOOL{1}), S_OK);
    // A null pointer is accepted with length 0 but not with a length, for the header here and for
    // the trailing bytes next.
    EXPECT_EQ(set(none, 4, none, 0), E_POINTER);
    EXPECT_EQ(set(header.data(), DWORD(header.size()), none, 3), E_POINTER);
    // One byte over 8 MiB. The vector holds just 20 bytes, so the length has to be refused before
    // anything is read.
    EXPECT_EQ(set(header.data(), (8u << 20) + 1, none, 0), E_INVALIDARG);
    EXPECT_EQ(set(header.data(), DWORD(header.size()), early.data(), DWORD(early.size())), S_OK);
    ASSERT_EQ(Call<HRESULT>(encoder, 4), S_OK);                                  // Start
    EXPECT_EQ(set(header.data(), DWORD(header.size()), none, 0), E_UNEXPECTED);  // the header is written
    hostkit::MediaBuffer* buffer = hostkit::MediaBuffer::Create(8);
    // Two stereo blocks of 16-bit samples, low byte first: 1, 2, 3, 4.
    std::memcpy(buffer->bytes(), "\x01\x00\x02\x00\x03\x00\x04\x00", 8);
    buffer->set_length(8);
    ASSERT_EQ(Call<HRESULT>(encoder, 6, static_cast<IMediaBuffer*>(buffer), DWORD{0}), S_OK);
    EXPECT_EQ(set(none, 0, trailing.data(), DWORD(trailing.size())), S_OK);  // replaces "early"
    EXPECT_EQ(Call<HRESULT>(encoder, 5), S_OK);                              // Finish
    EXPECT_EQ(set(none, 0, trailing.data(), DWORD(trailing.size())), E_UNEXPECTED);
    EXPECT_EQ(Release(option), 1u);
    EXPECT_EQ(Release(encoder), 0u);
    EXPECT_EQ(buffer->Release(), 0u);

    const std::vector<uint8_t> file = stream->data();
    EXPECT_EQ(stream->Release(), 0u);
    // Reads a little-endian value, so 14 00 00 00 in hex gives 20. The top byte is widened to
    // unsigned before the shift because shifting it as an int could reach the sign bit.
    auto u32 = [&](size_t at) {
        return uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24);
    };
    ASSERT_GE(file.size(), 76u);
    // The seek table's length in bytes. It varies with the file, so the header's position has to
    // be computed from it.
    const uint32_t seekTable = u32(16);
    EXPECT_EQ(u32(20), header.size());    // header-data length
    // 12 and not 17: the later trailing bytes took the place of the 5 early ones and were not
    // appended to them.
    EXPECT_EQ(u32(32), trailing.size());  // terminating length
    EXPECT_EQ(file[54] & 32, 0);          // header flags: no header made on decoding
    // Must precede the two comparisons, which would otherwise read outside a file that is too
    // short.
    ASSERT_GE(file.size(), 76u + seekTable + header.size() + trailing.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin() + 76 + seekTable));
    EXPECT_TRUE(std::equal(trailing.begin(), trailing.end(), file.end() - trailing.size()));

    // 64-bit float is narrowed: the source's bytes would not describe the stored samples.
    creator = host_.EncoderCreator();
    ASSERT_EQ(Call<HRESULT>(creator, 3, &encoder), S_OK);
    Release(creator);
    ASSERT_EQ(Query(encoder, IID_IEncoderSourceFormat, &option), S_OK);
    ASSERT_EQ(Call<HRESULT>(option, 3, BOOL{1}), S_OK);
    hostkit::MemoryStream* other = hostkit::MemoryStream::Create({});
    // Open accepts this format, so the refusal below comes from the conversion and not from a
    // closed encoder.
    ASSERT_EQ(Call<HRESULT>(encoder, 8, static_cast<IStream*>(other), static_cast<const WAVEFORMATEX*>(&f64)),
              S_OK);
    EXPECT_EQ(set(header.data(), DWORD(header.size()), none, 0), SND_E_ENC_FORMAT);
    Release(option);
    Release(encoder);
    other->Release();
}

#ifndef _WIN32
// The native build follows the locale of the moment; both languages in one process.
TEST_F(Abi, TextsInBothLanguages) {
    const char* old = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards old serves just
    // to tell unset from empty.
    const std::string saved = old ? old : "";
    // Both creators are made before the locale changes, so the test also shows that texts are
    // looked up at each call and not fixed at creation.
    void* reader = host_.ReaderCreator();
    void* encoder = host_.EncoderCreator();
    struct Case {
        const char* locale;
        const char16_t* name;
        const char16_t* filter;
    } cases[] = {
        {"zh_CN.UTF-8", u"Monkey's Audio(APE) 编码器(mac v4.11)", u"Monkey's Audio 音频文件(*.ape;*.mac)"},
        {"en_US.UTF-8", u"Monkey's Audio(APE) Encoder(mac v4.11)", u"Monkey's Audio(*.ape;*.mac)"},
    };
    for (const Case& c : cases) {
        // LC_ALL outranks the other locale variables, so setting it alone decides the language.
        setenv("LC_ALL", c.locale, 1);
        WCHAR* s = nullptr;
        ASSERT_EQ(Call<HRESULT>(encoder, 4, &s), S_OK);
        EXPECT_EQ(TakeString(s), c.name);
        ASSERT_EQ(Call<HRESULT>(reader, 5, &s), S_OK);
        EXPECT_EQ(TakeString(s), c.filter);
        // This name is the same in both languages.
        ASSERT_EQ(Call<HRESULT>(reader, 4, &s), S_OK);
        EXPECT_EQ(TakeString(s), u"APE Reader");
    }
    if (old)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    Release(reader);
    Release(encoder);
}
#endif

}  // namespace
