// Where the tool writes: special files (a null device, a full device, a FIFO made in the
// test's folder) written in place and left what they were, symbolic links written through,
// folders and missing folders refused before any work, write errors ending the command with
// the system's message, also on standard output. Native build: the nodes are POSIX ones.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/apehost/tool_runner.h"
#include "tests/apehost/wav_fixtures.h"
#include "tests/support/temp_files.h"

namespace apehosttest {
namespace {

#ifndef _WIN32

struct Node {
    bool ok = false;
    mode_t type = 0;
    dev_t rdev = 0;
};

Node StatOf(const std::string& path, bool followLinks = false) {
    struct stat st;
    Node n;
    if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return n;
    n.ok = true;
    n.type = st.st_mode & S_IFMT;
    n.rdev = st.st_rdev;
    return n;
}

class ToolOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        const WavLayout layout{Sample::S16, 2, 44100, false};
        samples_ = MakeSamples(layout, 30000);
        wav_ = MakeWav(layout, samples_);
        ASSERT_TRUE(WriteBytes(F("in.wav"), wav_));
        const ToolResult r = RunTool({"encode", F("in.wav"), F("in.ape")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(ReadBytes(F("in.ape"), &ape_));
    }
    std::string F(const std::string& name) const { return dir_.File(name); }
    // A character device of our own: 1,3 is the null device, 1,7 the full one. Needs root.
    bool MakeDevice(const std::string& name, unsigned minor) {
        return mknod(F(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
    }
    // Names in the folder other than the fixtures: a temporary file left behind shows here.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> extra;
        for (const std::string& n : ListFolder(dir_.path()))
            if (n.find(".part-") != std::string::npos) extra.push_back(n);
        return extra;
    }

    testsupport::TempDir dir_;
    std::vector<uint8_t> samples_, wav_, ape_;
};

// Both commands into a null device, with and without --force: it stays a character device.
TEST_F(ToolOutputs, ANullDeviceIsWrittenInPlaceAndStaysADevice) {
    if (!MakeDevice("null", 3)) GTEST_SKIP() << "mknod needs root";
    const Node before = StatOf(F("null"));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"decode", F("in.ape"), F("null")},
                                                 {"decode", "-f", F("in.ape"), F("null")},
                                                 {"decode", "--raw", F("in.ape"), F("null")},
                                                 {"encode", F("in.wav"), F("null")},
                                                 {"encode", "--force", F("in.wav"), F("null")}}) {
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
        const Node after = StatOf(F("null"));
        EXPECT_EQ(after.type, static_cast<mode_t>(S_IFCHR)) << args[0] << " replaced the device";
        EXPECT_EQ(after.rdev, before.rdev);
    }
    EXPECT_TRUE(Leftovers().empty());
}

// A FIFO gets the whole output through its reader and stays a FIFO.
TEST_F(ToolOutputs, AFifoIsWrittenInPlaceAndItsReaderGetsTheOutput) {
    ASSERT_EQ(mkfifo(F("fifo").c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> args;
        std::vector<uint8_t> expected;
    };
    ASSERT_EQ(symlink("fifo", F("fifo-link").c_str()), 0);  // as /dev/stdout leads to a pipe
    const std::vector<Case> cases = {{{"decode", "-f", F("in.ape"), F("fifo")}, wav_},
                                     {{"encode", "-f", F("in.wav"), F("fifo")}, ape_},
                                     {{"decode", F("in.ape"), F("fifo-link")}, wav_}};
    for (const Case& c : cases) {
        std::vector<uint8_t> got;
        std::thread reader([&] {
            const int fd = open(F("fifo").c_str(), O_RDONLY);
            uint8_t buffer[65536];
            for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
                got.insert(got.end(), buffer, buffer + n);
            if (fd >= 0) close(fd);
        });
        const ToolResult r = RunTool(c.args);
        reader.join();
        EXPECT_EQ(r.exitCode, 0) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(got == c.expected) << c.args[0] << ": " << got.size() << " bytes through the FIFO";
        EXPECT_EQ(StatOf(F("fifo")).type, static_cast<mode_t>(S_IFIFO));
    }
    EXPECT_EQ(StatOf(F("fifo-link")).type, static_cast<mode_t>(S_IFLNK));
    EXPECT_TRUE(Leftovers().empty());
}

// A symbolic link is written through: the link stays, its target gets the output (and needs
// --force when it exists); a dangling link creates its target.
TEST_F(ToolOutputs, ASymbolicLinkIsWrittenThrough) {
    ASSERT_TRUE(WriteBytes(F("target.wav"), {'o', 'l', 'd'}));
    ASSERT_EQ(symlink("target.wav", F("link.wav").c_str()), 0);
    ASSERT_EQ(symlink("new.wav", F("dangling.wav").c_str()), 0);
    ToolResult r = RunTool({"decode", F("in.ape"), F("link.wav")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    r = RunTool({"decode", "-f", F("in.ape"), F("link.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(StatOf(F("link.wav")).type, static_cast<mode_t>(S_IFLNK));
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadBytes(F("target.wav"), &got));
    EXPECT_TRUE(got == wav_);
    r = RunTool({"decode", F("in.ape"), F("dangling.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(StatOf(F("dangling.wav")).type, static_cast<mode_t>(S_IFLNK));
    ASSERT_TRUE(ReadBytes(F("new.wav"), &got));
    EXPECT_TRUE(got == wav_);
    EXPECT_TRUE(Leftovers().empty());
}

// A name that leads to the tool's own standard output (as /dev/stdout does; here a link of
// the test's own to /proc/self/fd/1) is written in place: the output lands where standard
// output was sent, without --force although that is an existing regular file.
TEST_F(ToolOutputs, ANameOfStandardOutputIsWrittenInPlace) {
    if (symlink("/proc/self/fd/1", F("stdout-link").c_str()) != 0) GTEST_SKIP() << "no /proc";
    ASSERT_TRUE(WriteBytes(F("redirect.wav"), {'o', 'l', 'd'}));
    const ToolResult r = RunTool({"decode", F("in.ape"), F("stdout-link")}, F("redirect.wav"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadBytes(F("redirect.wav"), &got));
    EXPECT_TRUE(got == wav_);
    EXPECT_EQ(StatOf(F("stdout-link")).type, static_cast<mode_t>(S_IFLNK));
    EXPECT_TRUE(Leftovers().empty());
}

// A folder (also through a link) or a missing folder is refused at once, with nothing left.
TEST_F(ToolOutputs, FoldersAreRefusedBeforeAnyWork) {
    ASSERT_TRUE(std::filesystem::create_directory(F("folder")));
    ASSERT_EQ(symlink("folder", F("folder-link").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"encode", "-f", F("in.wav"), F("folder")}, F("folder") + ": is a directory"},
        {{"decode", "-f", F("in.ape"), F("folder-link")}, F("folder-link") + ": is a directory"},
        {{"encode", "-f", F("in.wav"), F("folder-link")}, F("folder-link") + ": is a directory"},
        {{"decode", F("in.ape"), F("missing/out.wav")},
         "cannot create the output: No such file or directory"},
        {{"encode", F("in.wav"), F("in.wav/out.ape")}, "cannot create the output: Not a directory"},
    };
    for (const Case& c : cases) {
        const ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[3];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(StatOf(F("folder-link")).type, static_cast<mode_t>(S_IFLNK));
    EXPECT_TRUE(ListFolder(F("folder")).empty());
    EXPECT_TRUE(Leftovers().empty());
}

// A full disk (a full device of our own) ends every command with the system's message and
// status 1: outputs written to it, and reports on standard output.
TEST_F(ToolOutputs, WriteErrorsEndTheCommandWithTheSystemsMessage) {
    if (!MakeDevice("full", 7)) GTEST_SKIP() << "mknod needs root";
    struct Case {
        std::vector<std::string> args;
        bool toStdout;
        std::string message;
    };
    const std::string noSpace = "write error: No space left on device";
    const Case cases[] = {
        {{"decode", F("in.ape"), F("full")}, false, F("full") + ": " + noSpace},
        {{"decode", "--raw", F("in.ape"), F("full")}, false, F("full") + ": " + noSpace},
        {{"encode", F("in.wav"), F("full")}, false, F("full") + ": " + noSpace},
        {{"decode", F("in.ape"), "-"}, true, "standard output: " + noSpace},
        {{"encode", F("in.wav"), "-"}, true, "standard output: " + noSpace},
        {{"info", F("in.ape")}, true, "standard output: " + noSpace},
        {{"info", "--json", F("in.ape")}, true, "standard output: " + noSpace},
        {{"verify", F("in.ape")}, true, "standard output: " + noSpace},
        {{"encode", "-f", F("in.wav"), F("again.ape")}, true, "standard output: " + noSpace},
    };
    for (const Case& c : cases) {
        const ToolResult r = RunTool(c.args, c.toStdout ? F("full") : "");
        EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(StatOf(F("full")).type, static_cast<mode_t>(S_IFCHR));
    }
}

// A small file system of the test's own (a tmpfs of 64 KiB, mounted in its folder; needs
// root) filling up: encode's output, decode's output and the spool of standard input each end
// with the system's words, and nothing is left on it.
TEST_F(ToolOutputs, AFullFileSystemEndsTheCommandAndLeavesNothingBehind) {
    const std::string small = F("small");
    ASSERT_TRUE(std::filesystem::create_directory(small));
    if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + small + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    struct Unmount {
        std::string path;
        ~Unmount() { std::system(("umount '" + path + "'").c_str()); }
    } unmount{small};
    ASSERT_GT(ape_.size(), 64u << 10);  // the spool cannot fit either
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool tempHere;  // the temporary folder is the small one
    };
    const std::string noSpace = "No space left on device";
    const Case cases[] = {
        {{"encode", F("in.wav"), small + "/x.ape"}, small + "/x.ape: write error: " + noSpace, false},
        {{"decode", F("in.ape"), small + "/x.wav"}, small + "/x.wav: write error: " + noSpace, false},
        {{"decode", "-", F("spooled.wav")},
         "standard input: cannot write a temporary file: " + noSpace,
         true},
    };
    const char* saved = std::getenv("TMPDIR");
    const std::string before = saved ? saved : "";
    for (const Case& c : cases) {
        if (c.tempHere) setenv("TMPDIR", small.c_str(), 1);
        const ToolResult r = RunTool(c.args, "", c.tempHere ? F("in.ape") : "");
        if (saved)
            setenv("TMPDIR", before.c_str(), 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(r.exitCode, 1) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(ListFolder(small).empty()) << c.args[0] << " left " << ListFolder(small).front();
    }
    EXPECT_FALSE(Exists(F("spooled.wav")));
}

#endif  // !_WIN32

}  // namespace
}  // namespace apehosttest
