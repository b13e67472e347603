// The NN filter stages built on the AVX-512 kernel set. As for the AVX2 set, only the stage
// template is compiled for the wider target, so that the kernels are inlined into it; the
// standard headers and the other kernel sets are included before the target switch and stay
// SSE2-only.
#include "codec/nn/nn_kernels_avx512.h"

#include <cstdint>
#include <memory>
#include <new>

#include "codec/base/alloc.h"
#include "codec/base/wrapping_math.h"
#include "codec/nn/nn_kernels.h"
#include "codec/nn/nn_stages.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx2")
#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_filter32.h"
#pragma GCC pop_options

template <class V>
std::unique_ptr<NNStage<V>> CreateAvx512NNStage(int order, int shift, NNAdaptation rule,
                                                NNRounding rounding) {
    return MakeNNStage<Avx512NNKernels, V>(order, shift, rule, rounding);
}
template std::unique_ptr<NNStage<int32_t>> CreateAvx512NNStage(int, int, NNAdaptation, NNRounding);
template std::unique_ptr<NNStage<int64_t>> CreateAvx512NNStage(int, int, NNAdaptation, NNRounding);
