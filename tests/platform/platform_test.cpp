// The Windows facilities the add-in relies on. On Windows these run against the system's
// own functions, so the same expectations check that the Linux platform layer agrees.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/win32.h"
#include "tests/support/temp_files.h"

namespace {

// Checks the Windows calls the add-in relies on: rounding division, GUID comparison, task memory,
// interlocked counters, ini lookup, file attributes and events. The tests share no state, so they
// can run in any order, and those that need a file make their own in a temporary directory. In
// this table, halves move away from zero whatever the signs: 5 * 1 / -2 is -2.5 and gives -3. A
// zero divisor or a result too large for 32 bits gives -1.
TEST(MulDiv, RoundsHalfAwayFromZeroAndFlagsFailures) {
    struct Case {
        INT a, b, c, expected;
    } cases[] = {
        {441000 * 4, 1000, 176400, 10000},   // 10 s of 16-bit stereo
        {44123 * 4, 1000, 176400, 1001},     // 1000.52 ms rounds up
        {1500, 44100, 1000, 66150},
        {10, 22050, 1000, 221},              // 220.5 rounds away from zero
        {-10, 22050, 1000, -221},
        {3, 1, 2, 2},                        // 1.5
        {-3, 1, 2, -2},
        {5, 1, -2, -3},                      // negative divisor
        {7, 1, 0, -1},                       // zero divisor
        {0x7FFFFFFF, 2, 1, -1},              // overflow
        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},  // the 64-bit product is kept
    };
    // The operands go into the message because a failed comparison would otherwise not tell which
    // row it came from.
    for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(Guid, ComparesAllSixteenBytes) {
    const GUID a = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    GUID b = a;
    EXPECT_TRUE(IsEqualGUID(a, b));
    // Only the last of the sixteen bytes changes, so a comparison that stops early would still
    // call the two equal.
    b.Data4[7] = 9;
    EXPECT_FALSE(IsEqualGUID(a, b));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&a);
    EXPECT_EQ(bytes[0], 0x44);  // the first field is little-endian in memory
    EXPECT_EQ(bytes[4], 0x66);
    // Data4 starts after 4 + 2 + 2 bytes and is a plain byte array, so it keeps its written order.
    EXPECT_EQ(bytes[8], 1);
}

TEST(TaskMemory, AllocatesAndFrees) {
    void* p = CoTaskMemAlloc(2);
    ASSERT_NE(p, nullptr);
    CoTaskMemFree(p);
    // Freeing null must do nothing, which lets callers free without a test.
    CoTaskMemFree(nullptr);
}

TEST(Interlocked, ReturnsTheNewValue) {
    LONG volatile n = 1;
    EXPECT_EQ(InterlockedIncrement(&n), 2);
    EXPECT_EQ(InterlockedDecrement(&n), 1);
    // Reference counting depends on this result: the caller that gets 0 is the one that destroys
    // the object.
    EXPECT_EQ(InterlockedDecrement(&n), 0);
}

TEST(ProfileInt, ReadsSectionAndKeyWithDefault) {
    testsupport::TempDir dir;
    const std::string ini = dir.File("settings.ini");
    // The decoy Level=1000 under another section, the lower-case names and the spaces around key
    // and value make a careless parser return something other than 4000.
    testsupport::WriteText(ini, "; comment\n[Other]\nLevel=1000\n[compress]\n  level = 4000 \n");
    const std::u16string w = testsupport::Wide(ini);
    // The pointer borrows the buffer of w, so w must stay alive and unchanged while file is in
    // use.
    const auto* file = reinterpret_cast<const WCHAR*>(w.c_str());
    EXPECT_EQ(GetPrivateProfileIntW(WIDE("Compress"), WIDE("Level"), 2000, file), 4000u);
    EXPECT_EQ(GetPrivateProfileIntW(WIDE("Compress"), WIDE("Missing"), 2000, file), 2000u);
    EXPECT_EQ(GetPrivateProfileIntW(WIDE("Nowhere"), WIDE("Level"), 2000, file), 2000u);
    const std::u16string missing = testsupport::Wide(dir.File("absent.ini"));
    EXPECT_EQ(GetPrivateProfileIntW(WIDE("Compress"), WIDE("Level"), 2000,
                                    reinterpret_cast<const WCHAR*>(missing.c_str())),
              2000u);
}

TEST(FileAttributes, ReportReadOnlyAndMissingFiles) {
    testsupport::TempDir dir;
    const std::string path = dir.File("a.bin");
    testsupport::WriteText(path, "x");
    const std::u16string w = testsupport::Wide(path);
    const auto* name = reinterpret_cast<const WCHAR*>(w.c_str());
    const DWORD writable = GetFileAttributesW(name);
    // INVALID_FILE_ATTRIBUTES has all its bits set, so it must be ruled out before the read-only
    // bit means anything.
    ASSERT_NE(writable, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(writable & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_TRUE(testsupport::SetReadOnly(path, true));
    EXPECT_NE(GetFileAttributesW(name) & FILE_ATTRIBUTE_READONLY, 0u);
    // Windows refuses to delete a read-only file, so the attribute is cleared again before the
    // test ends.
    ASSERT_TRUE(testsupport::SetReadOnly(path, false));
    const std::u16string gone = testsupport::Wide(dir.File("gone.bin"));
    EXPECT_EQ(GetFileAttributesW(reinterpret_cast<const WCHAR*>(gone.c_str())), INVALID_FILE_ATTRIBUTES);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
    // TRUE asks for manual reset and FALSE for an initially unsignalled event.
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // The second wait shows that the first did not consume the signal, as it would with an
    // auto-reset event.
    EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(ResetEvent(e));
    // A non-zero timeout makes this wait really block before giving up, unlike the polls with 0
    // above.
    EXPECT_EQ(WaitForSingleObject(e, 10), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(CloseHandle(e));
}

}  // namespace
