// The whole-file digest and the frame checksum against their published values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/base/crc32.h"
#include "codec/base/md5.h"

namespace {
// Hashes the message in a single Update, which makes it the reference for the split-update test.
std::string Md5Of(const std::string& s) {
    Md5 md5;
    md5.Update(s.data(), s.size());
    uint8_t d[16];
    md5.Final(d);
    return Md5Hex(d);
}

struct Md5Case {
    const char* message;
    const char* digest;
};

TEST(Md5, Rfc1321TestSuite) {
    const Md5Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5Of(c.message), c.digest) << '"' << c.message << '"';
}

// The steps surround MD5's 64-byte block: 63 and 65 make pieces straddle block boundaries, 64
// fills blocks exactly, and 200 spans several blocks in one call.
TEST(Md5, SplitUpdatesGiveTheSameDigest) {
    std::string msg;
    for (int i = 0; i < 1000; ++i) msg += char('a' + (i * 7) % 26);
    // 7 and 26 share no factor, so the text runs through all 26 letters before repeating, and
    // neighbouring 64-byte blocks differ.
    const std::string whole = Md5Of(msg);
    for (size_t step : {1u, 3u, 63u, 64u, 65u, 200u}) {
        Md5 md5;
        // The last piece is cut to what remains: step 63 ends with 55 bytes after 15 full pieces.
        for (size_t pos = 0; pos < msg.size(); pos += step)
            md5.Update(msg.data() + pos, std::min(step, msg.size() - pos));
        uint8_t d[16];
        md5.Final(d);
        EXPECT_EQ(Md5Hex(d), whole) << "step " << step;
    }
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    // A frame of 1000 silent 16-bit stereo blocks (4000 zero bytes).
    std::vector<uint8_t> zeros(4000, 0);
    EXPECT_EQ(Crc32(zeros.data(), zeros.size()), 0x3A8B93BEu);
    // Incremental updates continue the same checksum.
    uint32_t crc = Crc32Update(0, zeros.data(), 1234);
    // The split at 1234 is not a multiple of four, so the second call starts in the middle of a
    // word and takes the remaining 2766 bytes.
    crc = Crc32Update(crc, zeros.data() + 1234, 4000 - 1234);
    EXPECT_EQ(crc, 0x3A8B93BEu);
}
}  // namespace
