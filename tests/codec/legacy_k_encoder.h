// The range encoder and the "k scheme" residual coder of the 3.9x versions, forwards, for
// the test-file writer (see legacy_writer.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "codec/entropy/range_tables.h"

namespace codec_test {

// The range encoder: low L below 2^31 between shifts (bit 31 signals a carry), range R, one
// cached byte and a count of pending 0xFF bytes.
class KEncoder {
public:
    explicit KEncoder(std::vector<uint8_t>* out) : out_(out) {}
    void Start() { low_ = 0, range_ = range_coder::kTop, cache_ = 0, pending_ = 0; }
    void Symbol(int s) {
        Normalise();
        const uint32_t q = range_ >> 16;
        low_ += q * range_coder::kCumulative1[s];
        range_ = q * range_coder::Width(range_coder::kCumulative1, s);
    }
    void Bits(uint32_t v, int n) {
        Normalise();
        range_ >>= n;
        low_ += range_ * v;
    }
    // The closing bytes: the cache, the pending bytes, then t and three zero bytes. Decoders
    // of 3.95 and older step back two bytes after a frame, so the frames of those encoders
    // ended two bytes earlier. The 3.90 - 3.92 writer drops them (a decoder that finds frames
    // in sequence needs that); the 3.93 - 3.95 writer keeps them, since a frame located
    // through the seek table reads the same and ffmpeg, the peer there, reads nothing past a
    // frame's own bytes.
    void Flush() {
        Normalise();
        const uint32_t t = (low_ >> 23) + 1;
        if (t > 255) {
            Emit(uint8_t(cache_ + 1), 0x00);
        } else {
            Emit(uint8_t(cache_), 0xFF);
        }
        out_->push_back(uint8_t(t));
        for (int i = 0; i < 3; ++i) out_->push_back(0);
    }

private:
    void Emit(uint8_t first, uint8_t repeat) {
        out_->push_back(first);
        for (; pending_ > 0; --pending_) out_->push_back(repeat);
    }
    void Normalise() {
        while (range_ <= range_coder::kBottom) {
            if (low_ < 0x7F800000u) {
                Emit(uint8_t(cache_), 0xFF);
                cache_ = low_ >> 23;
            } else if (low_ & 0x80000000u) {
                Emit(uint8_t(cache_ + 1), 0x00);
                cache_ = (low_ >> 23) & 0xFF;
            } else {
                ++pending_;
            }
            low_ = (low_ << 8) & 0x7FFFFFFFu;
            range_ <<= 8;
        }
    }
    std::vector<uint8_t>* out_;
    uint32_t low_ = 0, range_ = 0, cache_ = 0, pending_ = 0;
};

// The k scheme forwards: overflow symbol u >> K with K following the running sum, or the
// escape with an explicit bit count when the overflow would not fit a symbol.
class KResidualCoder {
public:
    // Before 3910 the raw bits below the overflow go in one step, however many there are.
    explicit KResidualCoder(int version = 3930) : version_(version) {}
    void Reset() { sum_ = 16384, k_ = 10; }
    void Encode(KEncoder& rc, int32_t residual) {
        const uint32_t u = residual > 0 ? uint32_t(residual) * 2 - 1 : uint32_t(-int64_t(residual)) * 2;
        int bits = k_ >= 1 ? k_ - 1 : 0;
        uint32_t overflow = bits >= 32 ? 0 : u >> bits;
        if (overflow >= 63) {
            rc.Symbol(range_coder::kEscapeSymbol);
            bits = 0;
            while (bits < 31 && (u >> bits) != 0) ++bits;
            rc.Bits(uint32_t(bits), 5);
            overflow = 0;
        } else {
            rc.Symbol(int(overflow));
        }
        const uint32_t value = u - (overflow << bits);
        // One step of more than 23 bits would leave no range: 3.90 cannot code such a value.
        if (bits > 23 && version_ < 3910) throw std::invalid_argument("value too large for a 3.90 frame");
        if (bits <= 16 || version_ < 3910) {
            rc.Bits(value, bits);
        } else {
            rc.Bits(value & 0xFFFF, 16);
            rc.Bits(value >> 16, bits - 16);
        }
        sum_ += (u + 1) / 2 - (sum_ + 16) / 32;
        if (k_ > 0 && sum_ < range_coder::KBound(k_))
            --k_;
        else if (range_coder::KBound(k_ + 1) != 0 && sum_ >= range_coder::KBound(k_ + 1))
            ++k_;
    }

private:
    int version_;
    uint32_t sum_ = 16384;
    int k_ = 10;
};

}  // namespace codec_test
