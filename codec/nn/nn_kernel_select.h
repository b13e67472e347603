// Which kernel set the NN filter stages run on. The choice is made once per process: AVX2 when
// the processor (and the operating system) support it, SSE2 otherwise. The AVX-512 set
// (F and BW) runs only when asked for: on the processors measured so far (AMD Zen 4, which
// executes 512-bit operations in two halves) its stages are slower than AVX2's, whose loads
// never cross a cache line (see NNFilterImpl's second copy of the windows), where 64-byte
// loads of a sliding window nearly always do. The environment variable
// APE_NN_KERNELS=scalar|sse2|avx2|avx512 forces a set, so that the tests and benchmarks can
// run every path on one machine; a forced set the processor lacks falls back to the detected
// one.
#pragma once

#include <cstdint>
#include <memory>

template <class V>
class NNStage;
enum class NNAdaptation;
enum class NNRounding;

enum class NNKernelSet { kScalar, kSse2, kAvx2, kAvx512 };

// "scalar", "sse2", "avx2" or "avx512".
const char* NNKernelSetName(NNKernelSet set);

// True when this processor can run the set (scalar and SSE2 always can).
bool NNKernelSetSupported(NNKernelSet set);

// The set the stages use: the override when one is given and supported, else the fastest set
// the processor runs. Computed on the first call (thread-safe), constant afterwards.
NNKernelSet SelectedNNKernelSet();

// A stage of one of the format's (order, shift) pairs on the given kernel set, of 16-bit taps
// (V int32_t) or of 32-bit taps (V int64_t); null for any other pair, for a set the processor
// cannot run, or when memory runs out.
template <class V>
std::unique_ptr<NNStage<V>> CreateNNStageWith(NNKernelSet set, int order, int shift, NNAdaptation rule,
                                              NNRounding rounding);
// The stage of 16-bit taps with the classic rounding.
std::unique_ptr<NNStage<int32_t>> CreateNNFilterWith(NNKernelSet set, int order, int shift,
                                                     NNAdaptation rule);
