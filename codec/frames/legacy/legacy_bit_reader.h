// The plain bit reader of the frames before 3.90: bits taken most significant first from the
// stream's words (the StreamReader already delivers each word's bytes high byte first).
//
// Every read counts against a budget of bits (the frame's stored length plus a little): a
// damaged code that would run past it, such as an endless run of zero bits, stops there and
// marks the reader overrun, so a frame always ends after a bounded amount of work.
#pragma once

#include <cstdint>

#include "codec/entropy/stream_reader.h"

class LegacyBitReader {
public:
    explicit LegacyBitReader(StreamReader* in) : in_(in) {}

    // Starts at the reader's position, dropping the first `skipBits` bits (0 ... 31).
    void Start(int skipBits, uint64_t budgetBits) {
        acc_ = 0, count_ = 0, used_ = 0, budget_ = budgetBits, overrun_ = false;
        Bits(skipBits);
        used_ = 0;
    }

    // n bits, 0 <= n <= 32, the first one most significant.
    uint32_t Bits(int n) {
        if (n == 0 || overrun_) return 0;
        if (!Spend(uint64_t(n))) return 0;
        if (count_ < n) Fill();
        count_ -= n;
        return uint32_t((acc_ >> count_) & ((uint64_t(1) << n) - 1));
    }

    // The number of zero bits before the next one bit; the one bit is consumed too.
    uint32_t ZeroRun() {
        uint32_t zeros = 0;
        for (;;) {
            if (overrun_) return 0;
            if (count_ == 0) Fill();
            const uint64_t bits = acc_ & ((uint64_t(1) << count_) - 1);
            if (bits == 0) {
                if (!Spend(uint64_t(count_))) return 0;
                zeros += uint32_t(count_);
                count_ = 0;
                // Far past the data only zeros are left: the run would end only at the
                // budget. Stopping here keeps a damaged frame that claims gigabytes from
                // costing time for each.
                if (in_->FarPastData()) {
                    overrun_ = true;
                    return 0;
                }
                continue;
            }
            const int length = 64 - __builtin_clzll(bits);  // the one bit is bit length-1
            const int run = count_ - length;
            if (!Spend(uint64_t(run) + 1)) return 0;
            count_ = length - 1;
            return zeros + uint32_t(run);
        }
    }

    bool Overrun() const { return overrun_; }

private:
    // Tops the accumulator up to 49 ... 56 bits (so that masks never shift by 64).
    void Fill() {
        while (count_ <= 48) {
            acc_ = (acc_ << 8) | in_->Next();
            count_ += 8;
        }
    }
    bool Spend(uint64_t n) {
        used_ += n;
        if (used_ > budget_) overrun_ = true;
        return !overrun_;
    }

    StreamReader* in_;
    uint64_t acc_ = 0;  // the low count_ bits are unread, oldest highest
    int count_ = 0;
    uint64_t used_ = 0, budget_ = 0;
    bool overrun_ = false;
};
