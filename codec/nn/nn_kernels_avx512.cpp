// The NN filter stages built on the AVX-512 kernel set, compiled here for AVX-512F/BW (and the
// AVX2 forms the set uses for its 16-value tails) as a whole. As in nn_kernels_avx2.cpp,
// everything compiled for the set is included inside an anonymous namespace: the AVX2 kernels
// copied here are this file's own, and the only name it gives the program is
// CreateAvx512NNStage.
#include <immintrin.h>

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_kernel_select.h"
#include "codec/nn/nn_stages.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx2")
namespace {
// clang-format off
#include "codec/base/wrapping_math.h"
#include "codec/nn/nn_kernels.h"
#include "codec/nn/nn_kernels_avx512.h"
#include "codec/nn/nn_filter_impl.h"
#include "codec/nn/nn_filter32.h"
// clang-format on
}  // namespace
#pragma GCC pop_options

template <class V>
std::unique_ptr<NNStage<V>> CreateAvx512NNStage(int order, int shift, NNAdaptation rule,
                                                NNRounding rounding) {
    return MakeNNStage<Avx512NNKernels, V>(order, shift, rule, rounding);
}
template std::unique_ptr<NNStage<int32_t>> CreateAvx512NNStage(int, int, NNAdaptation, NNRounding);
template std::unique_ptr<NNStage<int64_t>> CreateAvx512NNStage(int, int, NNAdaptation, NNRounding);
