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
#pragma GCC pop_options

std::unique_ptr<NNFilter> CreateAvx512NNFilter(int order, int shift, NNAdaptation rule) {
    if (!apealloc::Permitted()) return nullptr;
    return WithNNStage(order, shift, [rule](auto n, auto d) {
        return std::unique_ptr<NNFilter>(
            new (std::nothrow) NNFilterImpl<decltype(n)::value, decltype(d)::value, Avx512NNKernels>(rule));
    });
}
