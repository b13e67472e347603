// The range decoder of the 3.9x frames: low L, range R and a byte register, fed by stream
// bytes. Every primitive renormalises first (shifting in a byte while R <= 2^23), so R stays
// above 2^23 and no division by zero can occur. Conditions that only damaged data produces
// (a frequency lookup past the table, a value past its range) set Corrupt() instead of
// reading past a table.
#pragma once

#include <cstdint>

#include "codec/base/exact_division.h"
#include "codec/entropy/range_tables.h"
#include "codec/entropy/stream_reader.h"

class RangeDecoder {
public:
    explicit RangeDecoder(StreamReader* in) : in_(in) {}

    // Segment start: one dummy byte, then the first byte of the register.
    void Start() {
        in_->Next();
        buffer_ = in_->Next();
        low_ = buffer_ >> 1;
        range_ = 1u << 7;
        corrupt_ = false;
    }

    // Overflow symbol of a 65-entry cumulative table whose entries from `linearFrom` on are
    // 65472 + s.
    inline __attribute__((always_inline)) int Symbol(const uint32_t* cumulative, int linearFrom) {
        Normalize();
        range_ >>= 16;
        // The common symbols without a division: v = L / r reaches an entry c exactly when
        // L >= r * c (r < 2^16 and c <= 2^16 keep the product within 32 bits), so below
        // entry kCounted the symbol is the number of entries 1 ... kCounted - 1 that L
        // reaches.
        const uint32_t r = range_;
        if (low_ < r * cumulative[kCounted]) {
            int counted = 0;
            for (int k = 1; k < kCounted; ++k) counted += int(low_ >= r * cumulative[k]);
            low_ -= r * cumulative[counted];
            range_ = r * (cumulative[counted + 1] - cumulative[counted]);
            return counted;
        }
        uint32_t v = low_ / range_;
        if (v >= 65536) {
            corrupt_ = true;
            v = 65535;
        }
        int s;
        if (v >= cumulative[linearFrom]) {
            s = int(v - 65472u);
        } else {
            // The lookup gives the symbol of the bucket's first value; a bucket of the head
            // seldom holds a symbol boundary, so the loop rarely runs.
            s = FirstSymbol(cumulative, v);
            while (v >= cumulative[s + 1]) ++s;
        }
        low_ -= range_ * cumulative[s];
        range_ *= cumulative[s + 1] - cumulative[s];
        return s;
    }

    // n raw bits, 0 <= n <= 16 (up to 23 for the single-step reads of early versions).
    inline __attribute__((always_inline)) uint32_t Bits(int n) {
        Normalize();
        range_ >>= n;
        uint32_t v = low_ / range_;
        low_ -= range_ * v;
        if (v >> n) {
            // Only damaged data gets here; keep the value in range for the callers.
            corrupt_ = true;
            v &= (1u << n) - 1;
        }
        return v;
    }

    // A value uniformly coded in 0 ... m-1, 1 <= m <= 65536.
    inline __attribute__((always_inline)) uint32_t Uniform(uint32_t m) {
        Normalize();
        range_ /= m;
        return UniformBelow(m);
    }

    // The same with the divisor's reciprocal formed ahead (m = d.Divisor()).
    inline __attribute__((always_inline)) uint32_t Uniform(const ExactDivisor& d) {
        Normalize();
        range_ = d.Divide(range_);
        return UniformBelow(d.Divisor());
    }

    // Segment end: the renormalisation that only counts bytes, so that the stream is left at
    // the first byte after the segment.
    void Finish() {
        while (range_ <= range_coder::kBottom) {
            in_->Next();
            range_ <<= 8;
        }
    }

    bool Corrupt() const { return corrupt_; }
    void MarkCorrupt() { corrupt_ = true; }

private:
    // The rest of Uniform once R is divided by m: the value, kept below m for the callers when
    // only damaged data puts it at m or past it.
    inline __attribute__((always_inline)) uint32_t UniformBelow(uint32_t m) {
        uint32_t v = low_ / range_;
        low_ -= range_ * v;
        if (v >= m) {
            corrupt_ = true;
            v = m - 1;
        }
        return v;
    }

    // Symbols below this entry are found by comparisons (see Symbol); the tables give them
    // 99 % (table 2) and 96 % (table 1) of the values.
    static constexpr int kCounted = 8;

    // For each bucket of 64 frequency values, the symbol of its first value.
    struct SymbolLookup {
        uint8_t first[1024];
    };
    static constexpr SymbolLookup MakeLookup(const uint32_t* cumulative) {
        SymbolLookup lookup{};
        int s = 0;
        for (uint32_t b = 0; b < 1024; ++b) {
            while (s + 1 < range_coder::kSymbols && cumulative[s + 1] <= b * 64) ++s;
            lookup.first[b] = uint8_t(s);
        }
        return lookup;
    }
    // The lookup of the table; 0 (search from the start) for any other table. `v` lies below
    // the table's linear part, so v / 64 < 1024.
    static int FirstSymbol(const uint32_t* cumulative, uint32_t v) {
        static constexpr SymbolLookup kFirst1 = MakeLookup(range_coder::kCumulative1);
        static constexpr SymbolLookup kFirst2 = MakeLookup(range_coder::kCumulative2);
        if (cumulative == range_coder::kCumulative2) return kFirst2.first[v >> 6];
        if (cumulative == range_coder::kCumulative1) return kFirst1.first[v >> 6];
        return 0;
    }

    inline __attribute__((always_inline)) void Normalize() {
        while (range_ <= range_coder::kBottom) {
            buffer_ = (buffer_ << 8) | in_->Next();
            low_ = (low_ << 8) | ((buffer_ >> 1) & 0xFF);
            range_ <<= 8;
        }
    }

    StreamReader* in_;
    uint32_t low_ = 0, range_ = 0, buffer_ = 0;
    bool corrupt_ = false;
};
