// The module-wide compression setting: the host's choice, the saved level and the option
// description.
#include "addin/settings_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "addin/base/module_state.h"

namespace {

// Works on the one settings record that the whole module shares, so the fixture brackets each
// test: it remembers the saved level, stores a CONFIG_DEFAULT record, and afterwards puts the
// level back and stores the default record again. A test can therefore change both without
// affecting the next one. The tests set the saved level directly and the host's choice through
// SetConfig, then read the outcome through CurrentLevel, StoredConfig or GetConfigInfo.
class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        savedBefore_ = Module().savedLevel;
        const EncoderConfig initial = {CONFIG_DEFAULT, 0, 0};
        ASSERT_EQ(SetConfig(&initial), S_OK);
    }
    void TearDown() override {
        Module().savedLevel = savedBefore_;
        const EncoderConfig initial = {CONFIG_DEFAULT, 0, 0};
        SetConfig(&initial);
    }
    DWORD savedBefore_ = 0;
};

TEST_F(SettingsStore, TableHoldsTheFiveLevelsInOrder) {
    const char16_t* names[] = {u"Fast", u"Normal", u"High", u"Extra High", u"Insane"};
    for (int i = 0; i < kLevelCount; ++i) {
        // Levels are 1000 times the one-based position, so index 2 must hold 3000, "High".
        EXPECT_EQ(LevelTable[i].level, static_cast<DWORD>(1000 * (i + 1)));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(LevelTable[i].name)), names[i]);
    }
    EXPECT_TRUE(IsTableLevel(3000));
    // 2500 lies between two entries, so a mere check against the lowest and highest level would
    // wrongly accept it.
    EXPECT_FALSE(IsTableLevel(2500));
    EXPECT_FALSE(IsTableLevel(0));
}

// CurrentLevel turns a list index into a level as the table does: index 4 gives 5000, while 5 and
// -1 give 0. The index 0x7FFFFFFF would overflow if it were incremented before the range check.
TEST_F(SettingsStore, CurrentLevelFollowsTheSavedLevelUntilAChoiceIsMade) {
    struct Case {
        DWORD saved;
        EncoderConfig config;
        DWORD expected;
    } cases[] = {
        {2000, {CONFIG_DEFAULT, 0, 0}, 2000},  // no settings file
        {4000, {CONFIG_DEFAULT, 0, 0}, 4000},  // the file says 4000
        {4000, {CONFIG_DEFAULT, 3, 0}, 4000},  // mode 16: the index is ignored
        {2000, {CONFIG_LIST, 4, 0}, 5000},     // a choice from the list
        {4000, {0, 0, 0}, 1000},               // only 16 selects the saved level
        {2000, {CONFIG_LIST, 5, 0}, 0},        // outside the table: no level
        {2000, {CONFIG_LIST, -1, 0}, 0},
        {2000, {7, 0x7FFFFFFF, 0}, 0},
        {1234, {CONFIG_DEFAULT, 0, 0}, 1234},  // the saved level passes unchecked
    };
    for (const Case& c : cases) {
        Module().savedLevel = c.saved;
        ASSERT_EQ(SetConfig(&c.config), S_OK);
        EXPECT_EQ(CurrentLevel(), c.expected)
            << "saved " << c.saved << " mode " << c.config.mode << " index " << c.config.index;
    }
}

TEST_F(SettingsStore, SetConfigStoresTheWholeRecordAndRefusesNull) {
    const EncoderConfig config = {CONFIG_LIST, 2, 0x5A5A};
    ASSERT_EQ(SetConfig(&config), S_OK);
    EncoderConfig stored = StoredConfig();
    EXPECT_EQ(stored.mode, CONFIG_LIST);
    EXPECT_EQ(stored.index, 2);
    EXPECT_EQ(stored.reserved, 0x5A5A);
    // The refused call must leave the earlier record alone: index 2 is still stored and still
    // selects 3000.
    EXPECT_EQ(SetConfig(nullptr), E_POINTER);
    stored = StoredConfig();
    EXPECT_EQ(stored.index, 2);
    EXPECT_EQ(CurrentLevel(), 3000u);
}

TEST_F(SettingsStore, ConfigInfoWritesOnlyItsFields) {
    // The fill value 0xCD marks bytes nobody wrote, and the 16 extra bytes catch a write past the
    // end of the structure.
    std::vector<BYTE> raw(sizeof(EncoderConfigInfo) + 16, 0xCD);
    EncoderConfigInfo* info = reinterpret_cast<EncoderConfigInfo*>(raw.data());
    EncoderConfig current = {0xAAAAAAAA, 0x55, 0x66};
    ASSERT_EQ(GetConfigInfo(info, nullptr), S_OK);
    EXPECT_EQ(current.mode, 0xAAAAAAAAu);  // untouched

    DWORD kind, count;
    // Fixed byte offsets pin the layout itself: 20 name slots of 64 bytes start at 3856 and end at
    // 5136, where the count begins.
    std::memcpy(&kind, &raw[0], 4);
    std::memcpy(&count, &raw[5136], 4);
    EXPECT_EQ(kind, CONFIG_LIST);
    EXPECT_EQ(count, 5u);
    const char16_t* names[] = {u"Fast", u"Normal", u"High", u"Extra High", u"Insane"};
    for (int slot = 0; slot < 20; ++slot) {
        const size_t at = 3856 + 64 * static_cast<size_t>(slot);
        size_t written = 0;
        if (slot < 5) {
            const std::u16string name = names[slot];
            std::u16string got(name.size(), u'\0');
            std::memcpy(&got[0], &raw[at], 2 * name.size());
            EXPECT_EQ(got, name) << slot;
            EXPECT_EQ(raw[at + 2 * name.size()], 0);
            EXPECT_EQ(raw[at + 2 * name.size() + 1], 0);
            // The name and its two-byte terminator: "Fast" takes 10 bytes, so the other 54 of its
            // slot must keep the fill. Unused slots leave this at 0 and are checked whole.
            written = 2 * name.size() + 2;
        }
        for (size_t i = at + written; i < at + 64; ++i)
            ASSERT_EQ(raw[i], 0xCD) << "slot " << slot << " byte " << i;
    }
    // Everything outside the three fields stays as the host gave it.
    for (size_t i = 4; i < 3856; ++i) ASSERT_EQ(raw[i], 0xCD) << i;
    for (size_t i = 5140; i < raw.size(); ++i) ASSERT_EQ(raw[i], 0xCD) << i;
}

TEST_F(SettingsStore, ConfigInfoReportsTheSavedLevelNeverTheStoredChoice) {
    EXPECT_EQ(GetConfigInfo(nullptr, nullptr), E_POINTER);

    struct Case {
        DWORD saved;
        LONG index;
    } cases[] = {{2000, 1}, {4000, 3}, {1000, 0}, {5000, 4}};
    // The stored choice has index 4 throughout, so the cases expecting 1, 3 and 0 would fail if it
    // were reported in place of the saved level.
    const EncoderConfig choice = {CONFIG_LIST, 4, 0};
    ASSERT_EQ(SetConfig(&choice), S_OK);
    for (const Case& c : cases) {
        Module().savedLevel = c.saved;
        // Neither start value is an expected result, so a match shows that both fields were
        // written.
        EncoderConfig current = {0, -7, 0};
        ASSERT_EQ(GetConfigInfo(nullptr, &current), S_OK);
        EXPECT_EQ(current.mode, CONFIG_LIST);
        EXPECT_EQ(current.index, c.index) << c.saved;
    }
    EXPECT_EQ(CurrentLevel(), 5000u);  // the stored choice still rules the encoders
}

TEST_F(SettingsStore, ConcurrentWritersAndReadersSeeOnlyLevelsOrNone) {
    // Writers switch between two complete records; a reader may see either or a mixture,
    // which here is always a table level (modes 8/16, indexes 0 and 4, saved level 2000).
    Module().savedLevel = 2000;
    std::thread writer([] {
        for (int i = 0; i < 20000; ++i) {
            const EncoderConfig c =
                (i & 1) ? EncoderConfig{CONFIG_LIST, 4, 0} : EncoderConfig{CONFIG_DEFAULT, 0, 0};
            SetConfig(&c);
        }
    });
    int bad = 0;
    for (int i = 0; i < 20000; ++i) {
        const DWORD level = CurrentLevel();
        // 1000 comes from a mixture: list mode read from one record and index 0 from the other.
        if (level != 2000 && level != 5000 && level != 1000) ++bad;
    }
    writer.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
