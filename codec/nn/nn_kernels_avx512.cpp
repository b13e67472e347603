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

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx2")
#include "codec/nn/nn_filter.h"
#pragma GCC pop_options

namespace {
template <int N, int D>
std::unique_ptr<NNFilter> Make(int version) {
    if (!apealloc::Permitted()) return nullptr;
    return std::unique_ptr<NNFilter>(new (std::nothrow) NNFilterImpl<N, D, Avx512NNKernels>(version));
}
}  // namespace

std::unique_ptr<NNFilter> CreateAvx512NNFilter(int order, int shift, int version) {
    if (order == 16 && shift == 11) return Make<16, 11>(version);
    if (order == 32 && shift == 10) return Make<32, 10>(version);
    if (order == 64 && shift == 11) return Make<64, 11>(version);
    if (order == 256 && shift == 13) return Make<256, 13>(version);
    if (order == 1280 && shift == 15) return Make<1280, 15>(version);
    return nullptr;
}
