// The run-time choice of the NN kernel set, and stages built on any set by name.
#include "codec/nn/nn_kernel_select.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "codec/base/alloc.h"
#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_filter32.h"
#include "codec/nn/nn_filter_impl.h"
#include "codec/nn/nn_kernels.h"
#include "codec/nn/nn_kernels_sse2.h"
#include "codec/nn/nn_stages.h"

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

// The shortest stage of 16-bit taps of the long kind, which takes the 512-bit set where it
// runs (see nn_kernel_select.h): the long stages in 64-bit builds, only the 1280-tap one in
// 32-bit builds.
#if defined(__i386__)
constexpr int kWideNNStageOrder16 = 1024;
#else
constexpr int kWideNNStageOrder16 = kLongNNStageOrder;
#endif

NNKernelSet Detect(NNStageKind kind) {
    // AVX-512 for the 16-bit taps only where it is faster, else when forced (see
    // nn_kernel_select.h).
    const bool wide = kind != NNStageKind::kShort16;
    const NNKernelSet best = wide && HasAvx512() ? NNKernelSet::kAvx512
                             : HasAvx2()         ? NNKernelSet::kAvx2
                                                 : NNKernelSet::kSse2;
    const char* forced = std::getenv("APE_NN_KERNELS");
    if (!forced) return best;
    for (NNKernelSet set :
         {NNKernelSet::kScalar, NNKernelSet::kSse2, NNKernelSet::kAvx2, NNKernelSet::kAvx512})
        if (std::strcmp(forced, NNKernelSetName(set)) == 0 && NNKernelSetSupported(set)) return set;
    return best;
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

NNStageKind NNStageKindOf(NNTapWidth width, int order) {
    if (width == NNTapWidth::k32) return NNStageKind::k32;
    return order >= kWideNNStageOrder16 ? NNStageKind::kLong16 : NNStageKind::kShort16;
}

NNKernelSet SelectedNNKernelSet(NNStageKind kind) {
    // Initialised once, under the compiler's thread-safe guard; never written afterwards.
    static const NNKernelSet selected[3] = {Detect(NNStageKind::kShort16), Detect(NNStageKind::kLong16),
                                            Detect(NNStageKind::k32)};
    return selected[int(kind)];
}

template <class V>
std::unique_ptr<NNStage<V>> CreateNNStageWith(NNKernelSet set, int order, int shift, NNAdaptation rule,
                                              NNRounding rounding) {
    if (!NNKernelSetSupported(set)) return nullptr;
    // The stage is one allocation, counted here for every set (see base/alloc.h).
    if (!apealloc::Permitted()) return nullptr;
    switch (set) {
        case NNKernelSet::kScalar:
            return MakeNNStage<ScalarNNKernels, V>(order, shift, rule, rounding);
        case NNKernelSet::kSse2:
            return MakeNNStage<Sse2NNKernels, V>(order, shift, rule, rounding);
        case NNKernelSet::kAvx2:
            return CreateAvx2NNStage<V>(order, shift, rule, rounding);
        case NNKernelSet::kAvx512:
            return CreateAvx512NNStage<V>(order, shift, rule, rounding);
    }
    return nullptr;
}
template std::unique_ptr<NNStage<int32_t>> CreateNNStageWith(NNKernelSet, int, int, NNAdaptation, NNRounding);
template std::unique_ptr<NNStage<int64_t>> CreateNNStageWith(NNKernelSet, int, int, NNAdaptation, NNRounding);

std::unique_ptr<NNFilter> CreateNNFilterWith(NNKernelSet set, int order, int shift, NNAdaptation rule) {
    return CreateNNStageWith<int32_t>(set, order, shift, rule, NNRounding::k32);
}
