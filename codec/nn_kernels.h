// Kernels of the NN filter stage: the dot product of the 16-bit weights with the 16-bit
// history window, and the sign-step adaptation of the weights. The plain scalar versions here
// are the reference that any faster kernel set is tested against; a kernel set is a struct
// with the same static members, plugged into NNFilterImpl as a template parameter.
//
// Arithmetic: products of two 16-bit values are summed modulo 2^32 (unsigned accumulation, so
// that the wrap is defined); weight updates wrap modulo 2^16 (never saturate). The loops are
// written with compile-time lengths and no dependencies between lanes so that the compiler can
// vectorise them (16-bit lanes, widening multiply-add, wrapping adds).
#pragma once

#include <cstdint>

struct ScalarNNKernels {
    // Sum of w[i] * h[i] for i < N, modulo 2^32.
    template <int N>
    static int32_t DotProduct16(const int16_t* w, const int16_t* h) {
        uint32_t sum = 0;
        for (int i = 0; i < N; ++i) sum += static_cast<uint32_t>(int32_t(w[i]) * int32_t(h[i]));
        return static_cast<int32_t>(sum);
    }

    // w[i] -= e[i] when direction > 0, w[i] += e[i] when direction < 0, nothing when 0.
    template <int N>
    static void Adapt16(int16_t* w, const int16_t* e, int direction) {
        if (direction > 0) {
            for (int i = 0; i < N; ++i) w[i] = static_cast<int16_t>(uint16_t(w[i]) - uint16_t(e[i]));
        } else if (direction < 0) {
            for (int i = 0; i < N; ++i) w[i] = static_cast<int16_t>(uint16_t(w[i]) + uint16_t(e[i]));
        }
    }

    // DotProduct16 with the weights as they are, then Adapt16: one pass over the data.
    template <int N>
    static int32_t DotProductAdapt16(int16_t* w, const int16_t* h, const int16_t* e, int direction) {
        uint32_t sum = 0;
        if (direction > 0) {
            for (int i = 0; i < N; ++i) {
                sum += static_cast<uint32_t>(int32_t(w[i]) * int32_t(h[i]));
                w[i] = static_cast<int16_t>(uint16_t(w[i]) - uint16_t(e[i]));
            }
        } else if (direction < 0) {
            for (int i = 0; i < N; ++i) {
                sum += static_cast<uint32_t>(int32_t(w[i]) * int32_t(h[i]));
                w[i] = static_cast<int16_t>(uint16_t(w[i]) + uint16_t(e[i]));
            }
        } else {
            for (int i = 0; i < N; ++i) sum += static_cast<uint32_t>(int32_t(w[i]) * int32_t(h[i]));
        }
        return static_cast<int32_t>(sum);
    }
};
