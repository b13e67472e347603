// The identical WAV file back: `encode` stores the source's own header and the bytes after its
// audio in the APE file, `decode` writes them back around the samples, so that the decoded file
// is the source byte for byte, for every container shape the tool reads (plain, extensible with
// its channel mask, float, RF64, Wave64, chunks before and after the data, an odd data chunk
// with its pad byte, a last block cut short). --wav-header=new writes a fresh header instead; a
// header past what the format holds keeps the samples and says what was not kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/apehost/tool_runner.h"
#include "tests/apehost/wav_fixtures.h"
#include "tests/support/temp_files.h"

namespace apehosttest {
namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes* b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Append(Bytes* b, const Bytes& more) {
    b->insert(b->end(), more.begin(), more.end());
}
Bytes Id(const char* id) {
    return Bytes(id, id + 4);
}
// A RIFF chunk with its pad byte.
Bytes Chunk(const char* id, const Bytes& body) {
    Bytes c = Id(id);
    Put(&c, body.size(), 4);
    Append(&c, body);
    if (body.size() & 1) c.push_back(0);
    return c;
}
Bytes Text(const char* s) {
    return Bytes(s, s + std::strlen(s));
}

const uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The format chunk's body: plain (tag 1 or 3), or extensible with `mask` (non-zero).
Bytes Fmt(const WavLayout& l, uint32_t mask) {
    const bool isFloat = l.sample == Sample::F32 || l.sample == Sample::F64;
    const int bits = BitsOf(l.sample);
    const int align = l.channels * bits / 8;
    Bytes f;
    Put(&f, mask ? 0xFFFE : isFloat ? 3 : 1, 2);
    Put(&f, l.channels, 2);
    Put(&f, l.rate, 4);
    Put(&f, l.rate * align, 4);
    Put(&f, align, 2);
    Put(&f, bits, 2);
    if (mask) {
        Put(&f, 22, 2);
        Put(&f, bits, 2);
        Put(&f, mask, 4);
        Put(&f, isFloat ? 3 : 1, 2);
        f.insert(f.end(), kSubtypeTail, kSubtypeTail + 14);
    }
    return f;
}

enum class Form { Riff, Rf64, Wave64 };

// A whole file: the format, `before` chunks, the data chunk (`data` bytes, its size as given),
// `after` chunks.
Bytes Container(Form form, const Bytes& fmt, const Bytes& before, const Bytes& data, const Bytes& after) {
    Bytes w;
    if (form == Form::Wave64) {
        static const uint8_t kRiff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                          0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
        static const uint8_t kTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                          0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
        auto guid = [&](const char* id) {
            Bytes g = Id(id);
            g.insert(g.end(), kTail, kTail + 12);
            return g;
        };
        auto chunk = [&](const char* id, const Bytes& body) {
            Bytes c = guid(id);
            Put(&c, 24 + body.size(), 8);
            Append(&c, body);
            while (c.size() % 8) c.push_back(0);
            return c;
        };
        Bytes body = guid("wave");
        Append(&body, chunk("fmt ", fmt));
        Append(&body, chunk("data", data));
        w.assign(kRiff, kRiff + 16);
        Put(&w, 24 + body.size(), 8);
        Append(&w, body);
        return w;
    }
    Bytes body = Id("WAVE");
    if (form == Form::Rf64) {
        Bytes ds64;
        Put(&ds64, 0, 8);  // RIFF size, filled below
        Put(&ds64, data.size(), 8);
        Put(&ds64, data.size() / 4, 8);
        Put(&ds64, 0, 4);
        Append(&body, Chunk("ds64", ds64));
    }
    Append(&body, Chunk("fmt ", fmt));
    Append(&body, before);
    Bytes d = Id("data");
    Put(&d, form == Form::Rf64 ? 0xFFFFFFFFu : data.size(), 4);
    Append(&d, data);
    if (data.size() & 1) d.push_back(0);
    Append(&body, d);
    Append(&body, after);
    w = Id(form == Form::Rf64 ? "RF64" : "RIFF");
    Put(&w, form == Form::Rf64 ? 0xFFFFFFFFu : body.size(), 4);
    Append(&w, body);
    if (form == Form::Rf64) {
        const uint64_t riff = w.size() - 8;
        for (int i = 0; i < 8; ++i) w[20 + i] = static_cast<uint8_t>(riff >> (8 * i));
    }
    return w;
}

struct Shape {
    const char* name;
    WavLayout layout;
    uint32_t mask;
    Form form;
    bool chunks;       // LIST and bext before the data, LIST and id3 after it
    int extraBytes;    // bytes of a last block cut short at the end of the data chunk
    const char* info;  // the format line of `info`
};

class WavContainer : public ::testing::TestWithParam<Shape> {
protected:
    std::string F(const std::string& name) const { return dir_.File(name); }
    testsupport::TempDir dir_;
};

TEST_P(WavContainer, DecodeGivesBackTheSourceFileByteForByte) {
    const Shape& c = GetParam();
    Bytes data = MakeSamples(c.layout, 7001);
    for (int i = 0; i < c.extraBytes; ++i) data.push_back(static_cast<uint8_t>(0xA0 + i));
    const Bytes list =
        Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 5, 0, 0, 0, 'S', 'o', 'n', 'g', 0, 0});
    const Bytes before = c.chunks ? [&] {
        Bytes b = Chunk("bext", Bytes(602, 'b'));
        Append(&b, list);
        return b;
    }()
                                  : Bytes();
    const Bytes after = c.chunks ? [&] {
        Bytes a = list;
        Append(&a, Chunk("id3 ", Text("ID3\x03")));
        return a;
    }()
                                 : Bytes();
    const Bytes source = Container(c.form, Fmt(c.layout, c.mask), before, data, after);
    ASSERT_TRUE(WriteBytes(F("in.wav"), source));

    ToolResult r = RunTool({"encode", F("in.wav"), F("x.ape")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");  // nothing converted, nothing left out
    r = RunTool({"info", F("x.ape")});
    EXPECT_NE(r.out.find(std::string("format        ") + c.info), std::string::npos) << r.out;
    r = RunTool({"verify", F("x.ape")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    r = RunTool({"decode", F("x.ape"), F("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Bytes decoded;
    ASSERT_TRUE(ReadBytes(F("out.wav"), &decoded));
    EXPECT_EQ(decoded.size(), source.size());
    EXPECT_TRUE(decoded == source) << "the decoded file differs from the source";
    // Standard output gets the same bytes.
    r = RunTool({"decode", F("x.ape"), "-"}, F("stdout.wav"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(ReadBytes(F("stdout.wav"), &decoded));
    EXPECT_TRUE(decoded == source);

    // A fresh header: the canonical one around the same samples (a cut last block is no sample).
    r = RunTool({"decode", "--wav-header=new", F("x.ape"), F("new.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(ReadBytes(F("new.wav"), &decoded));
    ASSERT_GE(decoded.size(), 44u);
    const size_t samples = data.size() - c.extraBytes;
    EXPECT_EQ(std::memcmp(decoded.data(), "RIFF", 4), 0);
    EXPECT_TRUE(Bytes(decoded.end() - samples - (samples & 1), decoded.end() - (samples & 1)) ==
                Bytes(data.begin(), data.begin() + samples));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WavContainer,
    ::testing::Values(
        Shape{"plain16",
              {Sample::S16, 2, 44100, false},
              0,
              Form::Riff,
              false,
              0,
              "44100 Hz, 16 bits, 2 channels"},
        Shape{"odd8", {Sample::U8, 1, 8000, false}, 0, Form::Riff, false, 0, "8000 Hz, 8 bits, 1 channel"},
        Shape{"float32",
              {Sample::F32, 2, 48000, false},
              0,
              Form::Riff,
              false,
              0,
              "48000 Hz, 32 bits float, 2 channels"},
        Shape{"side51",
              {Sample::S24, 6, 48000, true},
              0x60F,
              Form::Riff,
              false,
              0,
              "48000 Hz, 24 bits, 6 channels"},
        Shape{"wide71",
              {Sample::S16, 8, 48000, true},
              0xFF,
              Form::Riff,
              false,
              0,
              "48000 Hz, 16 bits, 8 channels"},
        Shape{"two1",
              {Sample::S16, 3, 44100, true},
              0x0B,
              Form::Riff,
              false,
              0,
              "44100 Hz, 16 bits, 3 channels"},
        Shape{
            "rf64", {Sample::S16, 2, 44100, false}, 0, Form::Rf64, true, 0, "44100 Hz, 16 bits, 2 channels"},
        Shape{"wave64",
              {Sample::S24, 2, 96000, false},
              0,
              Form::Wave64,
              false,
              0,
              "96000 Hz, 24 bits, 2 channels"},
        Shape{"chunks",
              {Sample::S16, 2, 44100, false},
              0,
              Form::Riff,
              true,
              0,
              "44100 Hz, 16 bits, 2 channels"},
        Shape{"cutBlock",
              {Sample::S24, 2, 44100, false},
              0,
              Form::Riff,
              true,
              5,
              "44100 Hz, 24 bits, 2 channels"}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

class WavContainerLimits : public ::testing::Test {
protected:
    std::string F(const std::string& name) const { return dir_.File(name); }
    testsupport::TempDir dir_;
};

// A header past the 8 MiB the format stores: the samples are kept, a note says the header is
// not, and decode writes a fresh one.
TEST_F(WavContainerLimits, AHeaderPastTheFormatsRoomKeepsTheSamples) {
    const WavLayout l{Sample::S16, 2, 44100, false};
    const Bytes data = MakeSamples(l, 3000);
    const Bytes junk = Chunk("JUNK", Bytes((8u << 20) + 2, 0));
    ASSERT_TRUE(WriteBytes(F("in.wav"), Container(Form::Riff, Fmt(l, 0), junk, data, Bytes())));
    ToolResult r = RunTool({"encode", F("in.wav"), F("x.ape")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(F("in.wav") + ": its WAV header is more than the 8 MiB an APE file stores: the "
                                       "samples are kept, decode writes a new WAV header"),
              std::string::npos)
        << r.err;
    r = RunTool({"decode", F("x.ape"), F("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Bytes decoded;
    ASSERT_TRUE(ReadBytes(F("out.wav"), &decoded));
    ASSERT_EQ(decoded.size(), 44 + data.size());
    EXPECT_TRUE(Bytes(decoded.begin() + 44, decoded.end()) == data);
}

#ifndef _WIN32
// Through pipes both ways: standard input read as it comes (the header kept as it passes), the
// decoded file written to a pipe at once.
TEST_F(WavContainerLimits, PipesBothWaysGiveTheSameFile) {
    const WavLayout l{Sample::S24, 2, 48000, false};
    const Bytes list = Chunk("LIST", Text("INFOabc"));
    const Bytes source = Container(Form::Riff, Fmt(l, 0), list, MakeSamples(l, 9000), list);
    ASSERT_TRUE(WriteBytes(F("in.wav"), source));
    const std::string tool = "'" + ToolPath() + "'";
    const std::string cmd = "cat '" + F("in.wav") + "' | " + tool + " encode - '" + F("x.ape") + "' && " +
                            tool + " decode '" + F("x.ape") + "' - | cat > '" + F("out.wav") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Bytes decoded;
    ASSERT_TRUE(ReadBytes(F("out.wav"), &decoded));
    EXPECT_TRUE(decoded == source);
}
#endif

}  // namespace
}  // namespace apehosttest
