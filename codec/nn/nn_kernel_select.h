// Which kernel set the NN filter stages run on. The choice is made once per process and per tap
// width. Stages of 16-bit taps: AVX2 when the processor (and the operating system) support it,
// SSE2 otherwise; the AVX-512 set (F and BW) runs them only when asked for: on the processors
// measured so far (AMD Zen 4 and later, where 512-bit loads of a sliding window of 16-bit
// values nearly always cross a cache line) its stages are slower than AVX2's, whose loads
// never do (see NNFilterImpl's second copy of the windows). Stages of 32-bit taps: AVX-512
// when the processor has it, then AVX2, then SSE2: their weights, history and steps are all
// 32-bit lanes with aligned weights, and the 512-bit set halves the operations and loads per
// tap of the long stages (32-bit insane decode about a fifth faster than with AVX2 on the
// machine measured; the short stages run the AVX2 forms within the set). The environment
// variable APE_NN_KERNELS=scalar|sse2|avx2|avx512 forces one set for both widths, so that the
// tests and benchmarks can run every path on one machine; a forced set the processor lacks
// falls back to the detected one.
#pragma once

#include <cstdint>
#include <memory>

template <class V>
class NNStage;
enum class NNAdaptation;
enum class NNRounding;

enum class NNKernelSet { kScalar, kSse2, kAvx2, kAvx512 };

// The width of a stage's taps: 16 bits (values int32_t) or 32 bits (values int64_t).
enum class NNTapWidth { k16, k32 };

// "scalar", "sse2", "avx2" or "avx512".
const char* NNKernelSetName(NNKernelSet set);

// True when this processor can run the set (scalar and SSE2 always can).
bool NNKernelSetSupported(NNKernelSet set);

// The set the stages of the width use: the override when one is given and supported, else the
// fastest set the processor runs for that width. Computed on the first call (thread-safe),
// constant afterwards.
NNKernelSet SelectedNNKernelSet(NNTapWidth width);

// A stage of one of the format's (order, shift) pairs on the given kernel set, of 16-bit taps
// (V int32_t) or of 32-bit taps (V int64_t); null for any other pair, for a set the processor
// cannot run, or when memory runs out.
template <class V>
std::unique_ptr<NNStage<V>> CreateNNStageWith(NNKernelSet set, int order, int shift, NNAdaptation rule,
                                              NNRounding rounding);
// The stage of 16-bit taps with the classic rounding.
std::unique_ptr<NNStage<int32_t>> CreateNNFilterWith(NNKernelSet set, int order, int shift,
                                                     NNAdaptation rule);
