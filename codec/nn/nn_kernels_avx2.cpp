// The NN filter stages built on the AVX2 kernel set. The stage templates are compiled here for
// AVX2 as a whole, so that the kernels are inlined into Decompress and Compress rather than
// called once per sample.
//
// Everything compiled for AVX2 stays in this file: the kernels, the stage templates and the
// scalar helpers they inline are included inside an anonymous namespace, so each copy made
// here has internal linkage and the linker can never pick it for a caller elsewhere (which
// would run AVX2 instructions on any processor). The only name this file gives the program is
// CreateAvx2NNStage; the interface (nn_filter.h) and the headers the templates include are
// included first, outside the namespace and the target switch. The test command checks the
// object's symbols (tests/kernel_isolation).
#include <immintrin.h>

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_kernel_select.h"
#include "codec/nn/nn_stages.h"

#pragma GCC push_options
#pragma GCC target("avx2")
namespace {
// clang-format off
#include "codec/base/wrapping_math.h"
#include "codec/nn/nn_kernels.h"
#include "codec/nn/nn_kernels_avx2.h"
#include "codec/nn/nn_filter_impl.h"
#include "codec/nn/nn_filter32.h"
// clang-format on
}  // namespace
#pragma GCC pop_options

template <class V>
std::unique_ptr<NNStage<V>> CreateAvx2NNStage(int order, int shift, NNAdaptation rule, NNRounding rounding) {
    return MakeNNStage<Avx2NNKernels, V>(order, shift, rule, rounding);
}
template std::unique_ptr<NNStage<int32_t>> CreateAvx2NNStage(int, int, NNAdaptation, NNRounding);
template std::unique_ptr<NNStage<int64_t>> CreateAvx2NNStage(int, int, NNAdaptation, NNRounding);
