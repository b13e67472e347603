// Tags written and edited by the tool, read back through `info --json`: encode's --tag,
// --tag-file and --cover, `tag --set/--set-file/--cover/--remove/--list` in place with the
// audio untouched, an ID3v2 tag before the audio shown by its text frames, the stored MD5
// itself; and an edit that cannot be completed (a full file system of the test's own) leaves
// the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/apehost/tool_runner.h"
#include "tests/apehost/wav_fixtures.h"
#include "tests/support/temp_files.h"

namespace apehosttest {
namespace {

// Standard output without the carriage returns of the Windows build's text mode.
std::string Text(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

class ToolTags : public ::testing::Test {
protected:
    void SetUp() override {
        const WavLayout layout{Sample::S24, 2, 48000, false};
        wav_ = MakeWav(layout, MakeSamples(layout, 20000));
        ASSERT_TRUE(WriteBytes(F("in.wav"), wav_));
        cover_ = {0xFF, 0xD8, 0xFF, 0xE0, 'J', 'F', 'I', 'F', 0, 1, 2, 3};
        ASSERT_TRUE(WriteBytes(F("cover.jpg"), cover_));
        ASSERT_TRUE(WriteBytes(F("notes.txt"), {'n', 'o', 't', 'e', 's'}));
    }
    std::string F(const std::string& name) const { return dir_.File(name); }
    nlohmann::json Info(const std::string& file) {
        const ToolResult r = RunTool({"info", "--json", file});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }
    // Decoding gives the source WAV back, whatever the tag.
    void ExpectAudioIntact(const std::string& ape) {
        const ToolResult r = RunTool({"decode", "-f", ape, F("back.wav")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<uint8_t> back;
        ASSERT_TRUE(ReadBytes(F("back.wav"), &back));
        EXPECT_TRUE(back == wav_);
        EXPECT_EQ(RunTool({"verify", ape}).exitCode, 0);
    }
    testsupport::TempDir dir_;
    std::vector<uint8_t> wav_, cover_;
};

TEST_F(ToolTags, EncodeWritesTheItemsAndTagEditsThemInPlace) {
    ToolResult r = RunTool({"encode", F("in.wav"), F("x.ape"), "--tag", "Title=Caf\xC3\xA9", "--tag",
                            "Artist=Band", "--tag", "Artist=Other Band", "--tag-file",
                            "Notes=" + F("notes.txt"), "--cover", F("cover.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json j = Info(F("x.ape"));
    const nlohmann::json written = nlohmann::json::parse(R"j([
        {"key":"Title","value":"Café"},
        {"key":"Artist","value":"Other Band"},
        {"key":"Notes","binary_bytes":5,"type":null},
        {"key":"Cover Art (Front)","binary_bytes":12,"type":"image/jpeg"
}])j");
    EXPECT_EQ(j["ape_items"], written);
    EXPECT_EQ(j["ape_tag"]["picture_bytes"], 12);
    ASSERT_TRUE(j["md5"].is_string());
    EXPECT_EQ(j["md5"].get<std::string>().size(), 32u);
    ExpectAudioIntact(F("x.ape"));

#ifndef _WIN32
    ASSERT_EQ(chmod(F("x.ape").c_str(), 0640), 0);
#endif
    r = RunTool({"tag", F("x.ape"), "--set", "title=New", "--remove", "ARTIST", "--remove", "Notes", "--set",
                 "Year=1999"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(F("x.ape").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the new file has the old one's permissions
#endif
    EXPECT_EQ(Text(r.out), "");  // edits without --list say nothing
    j = Info(F("x.ape"));
    const nlohmann::json edited = nlohmann::json::parse(R"j([
        {"key":"Cover Art (Front)","binary_bytes":12,"type":"image/jpeg"
    },
        {"key":"title","value":"New"},
        {"key":"Year","value":"1999"}])j");
    EXPECT_EQ(j["ape_items"], edited);
    ExpectAudioIntact(F("x.ape"));

    r = RunTool({"tag", F("x.ape"), "--list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(Text(r.out).find("    Cover Art (Front)    image/jpeg, 12 bytes (cover.jpg)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(Text(r.out).find("    title                New\n"), std::string::npos) << r.out;

    // Every item removed: no tag at all, the file as encode left it without one.
    r = RunTool(
        {"tag", F("x.ape"), "--remove", "title", "--remove", "year", "--remove", "cover art (front)"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Info(F("x.ape"))["ape_tag"].is_null());
    r = RunTool({"encode", F("in.wav"), F("plain.ape")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(ReadBytes(F("x.ape"), &a));
    ASSERT_TRUE(ReadBytes(F("plain.ape"), &b));
    EXPECT_TRUE(a == b);

    // Bad keys and arguments are usage errors; nothing changes.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tag", F("x.ape"), "--set", "x=1"},
          {"tag", F("x.ape"), "--set", "TAG=1"},
          {"tag", F("x.ape"), "--set", "novalue"},
          {"encode", "-f", F("in.wav"), F("x.ape"), "--tag", "ID3=1"}}) {
        EXPECT_EQ(RunTool(args).exitCode, 2) << args[3];
        ASSERT_TRUE(ReadBytes(F("x.ape"), &b));
        EXPECT_TRUE(a == b);
    }
}

// An ID3v2 tag before the audio (leading junk to the codec): its text frames are shown, the
// audio decodes as before.
TEST_F(ToolTags, InfoShowsTheTextFramesOfAnId3v2TagBeforeTheAudio) {
    ASSERT_EQ(RunTool({"encode", F("in.wav"), F("x.ape")}).exitCode, 0);
    std::vector<uint8_t> ape;
    ASSERT_TRUE(ReadBytes(F("x.ape"), &ape));
    // Built as a string: the frames (ID3v2.3: 4-byte big-endian sizes), then the header with
    // its sync-safe size in front.
    auto frame = [](const char* id, const std::string& body) {
        const size_t n = body.size();
        return std::string(id, 4) + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) +
               std::string(2, '\0') + body;
    };
    std::string frames = frame("TIT2", std::string("\0Title", 6)) +
                         frame("TPE1", std::string("\1\xFF\xFE"
                                                   "B\0\xE4\0n\0d\0",
                                                   11)) +
                         frame("APIC", std::string("\0image\0\3\0\1\2", 11)) + std::string(10, '\0');
    const size_t n = frames.size();
    const std::string header = std::string("ID3\3\0\0", 6) + char(n >> 21 & 0x7F) + char(n >> 14 & 0x7F) +
                               char(n >> 7 & 0x7F) + char(n & 0x7F);
    std::vector<uint8_t> tagged(header.begin(), header.end());
    for (char c : frames) tagged.push_back(static_cast<uint8_t>(c));
    for (uint8_t c : ape) tagged.push_back(c);
    ASSERT_TRUE(WriteBytes(F("id3.ape"), tagged));
    const nlohmann::json j = Info(F("id3.ape"));
    EXPECT_EQ(j["id3v2_tag"], nlohmann::json::parse(R"j({"version":3,"frames":[
        {"id":"TIT2","text":"Title"},{"id":"TPE1","text":"Bänd"}]})j"));
    const ToolResult r = RunTool({"info", F("id3.ape")});
    EXPECT_NE(Text(r.out).find("  ID3v2.3 tag (before the audio)\n    TIT2                 Title\n"),
              std::string::npos)
        << r.out;
    ExpectAudioIntact(F("id3.ape"));
}

#ifndef _WIN32
// An edit that runs out of room (the file on a tmpfs of 128 KiB of the test's own, which cannot
// hold a second copy; needs root) fails with the system's words and leaves the file as it was.
TEST_F(ToolTags, AnEditThatCannotCompleteLeavesTheFileAsItWas) {
    const std::string small = F("small");
    ASSERT_TRUE(std::filesystem::create_directory(small));
    if (std::system(("mount -t tmpfs -o size=128k tmpfs '" + small + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    struct Unmount {
        std::string path;
        ~Unmount() { std::system(("umount '" + path + "'").c_str()); }
    } unmount{small};
    const std::string ape = small + "/x.ape";
    ToolResult r = RunTool({"encode", F("in.wav"), ape, "--tag", "Title=Old"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> before, after;
    ASSERT_TRUE(ReadBytes(ape, &before));
    ASSERT_GT(before.size(), 64u << 10);
    r = RunTool({"tag", ape, "--set", "Title=New"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    ASSERT_TRUE(ReadBytes(ape, &after));
    EXPECT_TRUE(after == before);
    EXPECT_EQ(ListFolder(small), std::vector<std::string>{"x.ape"});
}
#endif

}  // namespace
}  // namespace apehosttest
