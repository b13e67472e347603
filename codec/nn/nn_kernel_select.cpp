// The run-time choice of the NN kernel set, and stages built on any set by name.
#include "codec/nn/nn_kernel_select.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "codec/base/alloc.h"
#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_kernels.h"
#include "codec/nn/nn_kernels_avx2.h"
#include "codec/nn/nn_kernels_avx512.h"
#include "codec/nn/nn_kernels_sse2.h"

namespace {
bool HasAvx2() {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    // Also checks that the operating system saves the 256-bit registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

bool HasAvx512() {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    // Also checks that the operating system saves the 512-bit and mask registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 && HasAvx2();
#else
    return false;
#endif
}

NNKernelSet Detect() {
    // AVX-512 only when forced (see nn_kernel_select.h).
    const NNKernelSet best = HasAvx2() ? NNKernelSet::kAvx2 : NNKernelSet::kSse2;
    const char* forced = std::getenv("APE_NN_KERNELS");
    if (!forced) return best;
    for (NNKernelSet set :
         {NNKernelSet::kScalar, NNKernelSet::kSse2, NNKernelSet::kAvx2, NNKernelSet::kAvx512})
        if (std::strcmp(forced, NNKernelSetName(set)) == 0 && NNKernelSetSupported(set)) return set;
    return best;
}

template <class Kernels>
std::unique_ptr<NNFilter> Make(int order, int shift, int version) {
    if (!apealloc::Permitted()) return nullptr;
    NNFilter* stage = nullptr;
    if (order == 16 && shift == 11)
        stage = new (std::nothrow) NNFilterImpl<16, 11, Kernels>(version);
    else if (order == 32 && shift == 10)
        stage = new (std::nothrow) NNFilterImpl<32, 10, Kernels>(version);
    else if (order == 64 && shift == 11)
        stage = new (std::nothrow) NNFilterImpl<64, 11, Kernels>(version);
    else if (order == 256 && shift == 13)
        stage = new (std::nothrow) NNFilterImpl<256, 13, Kernels>(version);
    else if (order == 1280 && shift == 15)
        stage = new (std::nothrow) NNFilterImpl<1280, 15, Kernels>(version);
    return std::unique_ptr<NNFilter>(stage);
}
}  // namespace

const char* NNKernelSetName(NNKernelSet set) {
    switch (set) {
        case NNKernelSet::kScalar:
            return "scalar";
        case NNKernelSet::kSse2:
            return "sse2";
        case NNKernelSet::kAvx2:
            return "avx2";
        case NNKernelSet::kAvx512:
            return "avx512";
    }
    return "?";
}

bool NNKernelSetSupported(NNKernelSet set) {
    if (set == NNKernelSet::kAvx2) return HasAvx2();
    if (set == NNKernelSet::kAvx512) return HasAvx512();
    return true;
}

NNKernelSet SelectedNNKernelSet() {
    // Initialised once, under the compiler's thread-safe guard; never written afterwards.
    static const NNKernelSet selected = Detect();
    return selected;
}

std::unique_ptr<NNFilter> CreateNNFilterWith(NNKernelSet set, int order, int shift, int version) {
    switch (set) {
        case NNKernelSet::kScalar:
            return Make<ScalarNNKernels>(order, shift, version);
        case NNKernelSet::kSse2:
            return Make<Sse2NNKernels>(order, shift, version);
        case NNKernelSet::kAvx2:
            if (!HasAvx2()) return nullptr;
            return CreateAvx2NNFilter(order, shift, version);
        case NNKernelSet::kAvx512:
            if (!HasAvx512()) return nullptr;
            return CreateAvx512NNFilter(order, shift, version);
    }
    return nullptr;
}
