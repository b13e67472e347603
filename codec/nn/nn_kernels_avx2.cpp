// The NN filter stages built on the AVX2 kernel set. The stage template is compiled here for
// AVX2 as a whole, so that the kernels are inlined into Decompress and Compress rather than
// called once per sample.
//
// Only the stage template is compiled for AVX2: the standard headers and the scalar kernels
// are included before the target switch, so the inline functions they define stay SSE2-only
// (the linker keeps one copy of each inline function, and it must run on any processor). What
// is compiled for AVX2 is NNFilterImpl<N, D, Avx2NNKernels>, used by nobody else, and the
// empty destructor of the NNFilter interface.
#include "codec/nn/nn_kernels_avx2.h"

#include <cstdint>
#include <memory>
#include <new>

#include "codec/base/alloc.h"
#include "codec/base/wrapping_math.h"
#include "codec/nn/nn_kernels.h"
#include "codec/nn/nn_stages.h"

#pragma GCC push_options
#pragma GCC target("avx2")
#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_filter32.h"
#pragma GCC pop_options

template <class V>
std::unique_ptr<NNStage<V>> CreateAvx2NNStage(int order, int shift, NNAdaptation rule, NNRounding rounding) {
    return MakeNNStage<Avx2NNKernels, V>(order, shift, rule, rounding);
}
template std::unique_ptr<NNStage<int32_t>> CreateAvx2NNStage(int, int, NNAdaptation, NNRounding);
template std::unique_ptr<NNStage<int64_t>> CreateAvx2NNStage(int, int, NNAdaptation, NNRounding);
