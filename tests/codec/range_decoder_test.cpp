// The range decoder's shortcuts (symbols found by comparisons, divisions by a reciprocal
// formed ahead) against the plain form that divides at every step.
#include "codec/entropy/range_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "codec/base/exact_division.h"
#include "codec/entropy/range_tables.h"
#include "codec/entropy/stream_reader.h"
#include "codec_io/memory_io.h"

namespace {
using Bytes = std::vector<uint8_t>;

// The decoder as the format describes it: one division per step and a linear symbol search.
class PlainRangeDecoder {
public:
    explicit PlainRangeDecoder(const Bytes& stream) : stream_(stream) {}
    void Start() {
        Next();
        buffer_ = Next();
        low_ = buffer_ >> 1;
        range_ = 1u << 7;
    }
    int Symbol(const uint32_t* cumulative) {
        Normalize();
        range_ >>= 16;
        uint32_t v = low_ / range_;
        if (v >= 65536) corrupt_ = true, v = 65535;
        int s = 0;
        while (v >= cumulative[s + 1]) ++s;
        low_ -= range_ * cumulative[s];
        range_ *= cumulative[s + 1] - cumulative[s];
        return s;
    }
    uint32_t Bits(int n) {
        Normalize();
        range_ >>= n;
        uint32_t v = low_ / range_;
        low_ -= range_ * v;
        if (v >> n) corrupt_ = true, v &= (1u << n) - 1;
        return v;
    }
    uint32_t Uniform(uint32_t m) {
        Normalize();
        range_ /= m;
        uint32_t v = low_ / range_;
        low_ -= range_ * v;
        if (v >= m) corrupt_ = true, v = m - 1;
        return v;
    }
    bool Corrupt() const { return corrupt_; }

private:
    uint8_t Next() { return pos_ < stream_.size() ? stream_[pos_++] : 0; }
    void Normalize() {
        while (range_ <= range_coder::kBottom) {
            buffer_ = (buffer_ << 8) | Next();
            low_ = (low_ << 8) | ((buffer_ >> 1) & 0xFF);
            range_ <<= 8;
        }
    }
    const Bytes& stream_;
    size_t pos_ = 0;
    uint32_t low_ = 0, range_ = 0, buffer_ = 0;
    bool corrupt_ = false;
};

// The frame data area for stream bytes in order: each 32-bit word stored with its first byte
// last.
Bytes AsFrameData(const Bytes& stream) {
    Bytes data = stream;
    data.resize((data.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < data.size(); i += 4) {
        std::swap(data[i], data[i + 3]);
        std::swap(data[i + 1], data[i + 2]);
    }
    return data;
}

// The decoder under test and the plain one, both started on the same stream bytes.
struct BothDecoders {
    explicit BothDecoders(const Bytes& stream)
        : plain(stream),
          data(AsFrameData(stream)),
          io(data),
          reader(&io, 0, uint32_t(stream.size())),
          rc(&reader) {
        plain.Start();
        rc.Start();
    }
    PlainRangeDecoder plain;
    Bytes data;
    CMemoryIO io;
    StreamReader reader;
    RangeDecoder rc;
};

const uint32_t* const kTables[] = {range_coder::kCumulative1, range_coder::kCumulative2};
const int kLinearFrom[] = {range_coder::kLinearFrom1, range_coder::kLinearFrom2};

// Divisors of the uniform values: the ends, powers of two and their neighbours, and values
// from a running sum of ordinary audio.
uint32_t PickDivisor(std::mt19937& random) {
    static const uint32_t kEdges[] = {1,   2,   3,    4,    5,    7,     8,     9,     255,
                                      256, 257, 4095, 4096, 4097, 32767, 32768, 65535, 65536};
    if (random() % 2) return kEdges[random() % (sizeof kEdges / sizeof kEdges[0])];
    return 1 + random() % (random() % 2 ? 2000u : 65536u);
}
}  // namespace

TEST(ExactDivisor, EveryDivisorOfSixteenBitsAtTheEdgesOfItsQuotients) {
    // For each d, the dividends at and around multiples of d (where an off-by-one in the
    // quotient shows) near 0, 2^16, 2^24 and the top of the 32-bit range.
    for (uint32_t d = 1; d <= 65536; ++d) {
        const ExactDivisor divisor(d);
        const uint64_t top = uint64_t(0xFFFFFFFFu) / d;
        for (uint64_t q : {uint64_t(0), uint64_t(1), uint64_t(2), (uint64_t(1) << 16) / d,
                           (uint64_t(1) << 24) / d, top - 1, top}) {
            for (int delta = -1; delta <= 1; ++delta) {
                const int64_t n = int64_t(q * d) + delta;
                if (n < 0 || n > 0xFFFFFFFFll) continue;
                const uint32_t value = uint32_t(n);
                ASSERT_EQ(divisor.Divide(value), value / d) << value << " / " << d;
                ASSERT_EQ(divisor.DivideWithCorrection(value), value / d) << value << " / " << d;
            }
        }
        ASSERT_EQ(divisor.Divide(0xFFFFFFFFu), 0xFFFFFFFFu / d) << d;
        ASSERT_EQ(divisor.DivideWithCorrection(0xFFFFFFFFu), 0xFFFFFFFFu / d) << d;
    }
}

TEST(ExactDivisor, RandomDividendsAndDivisorsOfThirtyTwoBits) {
    std::mt19937 random(17);
    for (int i = 0; i < 2000000; ++i) {
        const uint32_t n = random();
        uint32_t d = random() >> (random() % 32);
        if (d == 0) d = 1;
        const ExactDivisor divisor(d);
        ASSERT_EQ(divisor.Divide(n), n / d) << n << " / " << d;
        ASSERT_EQ(divisor.DivideWithCorrection(n), n / d) << n << " / " << d;
    }
    for (uint32_t d : {1u, 2u, 3u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        const ExactDivisor divisor(d);
        for (uint32_t n : {0u, 1u, d - 1, d, d + 1, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
            EXPECT_EQ(divisor.Divide(n), n / d) << n << " / " << d;
            EXPECT_EQ(divisor.DivideWithCorrection(n), n / d) << n << " / " << d;
        }
    }
}

TEST(RangeDecoder, FirstSymbolAtEveryEntryBoundaryOfBothTables) {
    // After Start the first symbol sees R = 2^31 (r = 2^15) and L = the first four bytes after
    // the dummy shifted right by one, so L can be set to r * c - 1, r * c and r * c + 1 for
    // every entry c: the values where the comparisons and the division must agree.
    for (int t = 0; t < 2; ++t) {
        for (int k = 1; k <= range_coder::kSymbols; ++k) {
            for (int delta = -1; delta <= 1; ++delta) {
                const uint64_t low = (uint64_t(1) << 15) * kTables[t][k] + uint64_t(int64_t(delta));
                if (low >= (uint64_t(1) << 31)) continue;
                const uint32_t word = uint32_t(low << 1);
                Bytes stream = {0,
                                uint8_t(word >> 24),
                                uint8_t(word >> 16),
                                uint8_t(word >> 8),
                                uint8_t(word),
                                0x5A,
                                0xC3,
                                0x99,
                                0x10,
                                0xEE,
                                0x01,
                                0x77,
                                0x42};
                BothDecoders both(stream);
                RangeDecoder& rc = both.rc;
                PlainRangeDecoder& plain = both.plain;
                ASSERT_EQ(rc.Symbol(kTables[t], kLinearFrom[t]), plain.Symbol(kTables[t]))
                    << "table " << t + 1 << " entry " << k << " delta " << delta;
                // The state after it: the values that follow come out the same.
                EXPECT_EQ(rc.Uniform(ExactDivisor(3)), plain.Uniform(3));
                EXPECT_EQ(rc.Bits(16), plain.Bits(16));
                EXPECT_EQ(rc.Symbol(kTables[t], kLinearFrom[t]), plain.Symbol(kTables[t]));
                EXPECT_EQ(rc.Corrupt(), plain.Corrupt());
            }
        }
    }
}

TEST(RangeDecoder, MixedStepsOverRandomStreamsMatchThePlainForm) {
    // Random bytes are mostly not a valid stream, so the runs also reach the states only
    // damaged data gives (L at or past R), where both forms must still agree and flag them.
    std::mt19937 random(5);
    for (int run = 0; run < 300; ++run) {
        Bytes stream(4096);
        for (auto& b : stream) b = uint8_t(random());
        // Streams of low bytes keep L small against R, as a sound stream of quiet audio does.
        if (run % 3 == 0)
            for (auto& b : stream) b &= 0x0F;
        BothDecoders both(stream);
        RangeDecoder& rc = both.rc;
        PlainRangeDecoder& plain = both.plain;
        for (int step = 0; step < 1000; ++step) {
            const int kind = int(random() % 5);
            if (kind < 2) {
                ASSERT_EQ(rc.Symbol(kTables[kind], kLinearFrom[kind]), plain.Symbol(kTables[kind]))
                    << "run " << run << " step " << step;
            } else if (kind == 2) {
                const uint32_t m = PickDivisor(random);
                ASSERT_EQ(rc.Uniform(ExactDivisor(m)), plain.Uniform(m))
                    << "run " << run << " step " << step << " m " << m;
            } else if (kind == 3) {
                const uint32_t m = PickDivisor(random);
                ASSERT_EQ(rc.Uniform(m), plain.Uniform(m)) << "run " << run << " step " << step << " m " << m;
            } else {
                const int n = int(random() % 17);
                ASSERT_EQ(rc.Bits(n), plain.Bits(n)) << "run " << run << " step " << step << " n " << n;
            }
            ASSERT_EQ(rc.Corrupt(), plain.Corrupt()) << "run " << run << " step " << step;
        }
    }
}
