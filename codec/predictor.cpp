// The per-channel prediction chain of versions 3930 and later (see predictor.h).
#include "codec/predictor.h"

namespace {
inline int32_t Add(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) + uint32_t(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) - uint32_t(b));
}
inline int32_t Mul(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) * uint32_t(b));
}
inline int Sgn(int32_t v) {
    return (v > 0) - (v < 0);
}
// (v * 31) >> 5 with the product wrapping at 32 bits.
inline int32_t Decay(int32_t v) {
    return Mul(v, 31) >> 5;
}
}  // namespace

int Predictor::StagesForLevel(int level, int orders[3], int shifts[3]) {
    switch (level) {
        case 1000:
            return 0;
        case 2000:
            orders[0] = 16, shifts[0] = 11;
            return 1;
        case 3000:
            orders[0] = 64, shifts[0] = 11;
            return 1;
        case 4000:
            orders[0] = 32, shifts[0] = 10;
            orders[1] = 256, shifts[1] = 13;
            return 2;
        case 5000:
            orders[0] = 16, shifts[0] = 11;
            orders[1] = 256, shifts[1] = 13;
            orders[2] = 1280, shifts[2] = 15;
            return 3;
        default:
            return -1;
    }
}

Predictor::Predictor(int version, int level) {
    int orders[3], shifts[3];
    const int count = StagesForLevel(level, orders, shifts);
    if (count < 0 || version < 3930 || (level == 5000 && version < 3950)) return;
    crossChannel_ = version >= 3950;
    stageCount_ = count;
    for (int i = 0; i < count; ++i) {
        stages_[i] = NNFilter::Create(orders[i], shifts[i], version);
        if (!stages_[i]) return;
    }
    valid_ = true;
    Reset();
}

void Predictor::Reset() {
    for (int i = 0; i < stageCount_; ++i) stages_[i]->Reset();
    a_[0] = 360, a_[1] = 317, a_[2] = -109, a_[3] = 98;
    for (int i = 0; i < 5; ++i) b_[i] = 0, c_[i] = 0;
    for (int i = 0; i < 4; ++i) s_[i] = 0;
    q_ = 0;
    last_ = 0;
}

// Forms the regressors of the value about to be processed and returns the stage-2
// prediction: (pa + (pb >> 1)) >> 10 with 3950+, (pa) >> 9 for the 4-tap variant.
int Predictor::Stage2Predict(int side) {
    A_[0] = s_[0];
    A_[1] = Sub(s_[0], s_[1]);
    A_[2] = Sub(s_[1], s_[2]);
    A_[3] = Sub(s_[2], s_[3]);
    uint32_t pa = 0;
    for (int i = 0; i < 4; ++i) pa += uint32_t(a_[i]) * uint32_t(A_[i]);
    if (!crossChannel_) return int32_t(pa) >> 9;

    for (int i = 4; i > 0; --i) c_[i] = c_[i - 1];
    c_[0] = Sub(side, Decay(q_));
    q_ = side;
    B_[0] = c_[0];
    for (int j = 1; j < 5; ++j) B_[j] = Sub(c_[j - 1], c_[j]);
    uint32_t pb = 0;
    for (int j = 0; j < 5; ++j) pb += uint32_t(b_[j]) * uint32_t(B_[j]);
    return Add(int32_t(pa), int32_t(pb) >> 1) >> 10;
}

// Sign-sign adaptation with the sign of the stage-2 input (the NN output).
void Predictor::Stage2Adapt(int input) {
    if (crossChannel_) {
        const int g = Sgn(input);
        if (g == 0) return;
        for (int i = 0; i < 4; ++i) a_[i] = Add(a_[i], g * Sgn(A_[i]));
        for (int j = 0; j < 5; ++j) b_[j] = Add(b_[j], g * Sgn(B_[j]));
    } else {
        // A regressor of 0 counts as non-negative here and still moves its coefficient.
        if (input > 0) {
            for (int i = 0; i < 4; ++i) a_[i] = Add(a_[i], A_[i] >= 0 ? 1 : -1);
        } else if (input < 0) {
            for (int i = 0; i < 4; ++i) a_[i] = Add(a_[i], A_[i] >= 0 ? -1 : 1);
        }
    }
}

void Predictor::Stage2Push(int value) {
    s_[3] = s_[2];
    s_[2] = s_[1];
    s_[1] = s_[0];
    s_[0] = value;
}

int Predictor::Decompress(int residual, int side) {
    int32_t x = residual;
    for (int i = 0; i < stageCount_; ++i) x = stages_[i]->Decompress(x);
    const int32_t s = Add(x, Stage2Predict(side));
    Stage2Adapt(x);
    Stage2Push(s);
    last_ = Add(s, Decay(last_));
    return last_;
}

int Predictor::Compress(int value, int side) {
    const int32_t s = Sub(value, Decay(last_));
    last_ = value;
    int32_t x = Sub(s, Stage2Predict(side));
    Stage2Adapt(x);
    Stage2Push(s);
    for (int i = stageCount_ - 1; i >= 0; --i) x = stages_[i]->Compress(x);
    return x;
}
