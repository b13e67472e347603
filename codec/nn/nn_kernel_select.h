// Which kernel set the NN filter stages run on. The choice is made once per process and per
// kind of stage:
// * 16-bit taps, short stages (fewer than kLongNNStageOrder taps, and in 32-bit builds the
//   256-tap stage too): AVX2 when the processor (and the operating system) support it, SSE2
//   otherwise. The short stages are bound by the time from one value to the next, and the
//   512-bit set is no faster there (slower at 64 taps).
// * 16-bit taps, long stages (the others): AVX-512 (F and BW) when the processor has it, then
//   AVX2, then SSE2. The 512-bit set reads the windows' steps (and, in the encoder, the
//   history) with aligned loads put together by permutes or shifts, so that no load spans two
//   cache lines; the AVX2 set's loads never do either (see NNFilterImpl's second copy of the
//   windows). On the machine measured (AMD Zen 5) the 1280-tap stage runs about a quarter
//   faster on it in either direction, the 256-tap one a few per cent. 32-bit builds have eight
//   vector registers: there the 512-bit passes are written to need no more (the decoder
//   group's steps by address from signed rows, the encoder's one sum; see Avx512NNKernels),
//   which takes about a seventh off the 1280-tap stage against AVX2, while the 256-tap stage
//   ran a few per cent slower on the 512-bit set (extra high decode 2 %), so it stays on AVX2.
// * 32-bit taps: AVX-512 when the processor has it, then AVX2, then SSE2: their weights,
//   history and steps are all 32-bit lanes with aligned weights, and the 512-bit set halves the
//   operations and loads per tap of the long stages (32-bit insane decode about a fifth faster
//   than with AVX2 on the machine measured; the short stages run the AVX2 forms within the
//   set).
// The environment variable APE_NN_KERNELS=scalar|sse2|avx2|avx512 forces one set for every
// kind, so that the tests and benchmarks can run every path on one machine; a forced set the
// processor lacks falls back to the detected one.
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

// The kinds of stage a kernel set is chosen for (see above; which orders of 16-bit taps are
// long depends on the word size).
enum class NNStageKind { kShort16, kLong16, k32 };
NNStageKind NNStageKindOf(NNTapWidth width, int order);

// "scalar", "sse2", "avx2" or "avx512".
const char* NNKernelSetName(NNKernelSet set);

// True when this processor can run the set (scalar and SSE2 always can).
bool NNKernelSetSupported(NNKernelSet set);

// The set the stages of the kind use: the override when one is given and supported, else the
// fastest set the processor runs for that kind. Computed on the first call (thread-safe),
// constant afterwards.
NNKernelSet SelectedNNKernelSet(NNStageKind kind);

// A stage of one of the format's (order, shift) pairs on the given kernel set, of 16-bit taps
// (V int32_t) or of 32-bit taps (V int64_t); null for any other pair, for a set the processor
// cannot run, or when memory runs out.
template <class V>
std::unique_ptr<NNStage<V>> CreateNNStageWith(NNKernelSet set, int order, int shift, NNAdaptation rule,
                                              NNRounding rounding);
// The stages built on the AVX2 and on the AVX-512 set, each set's only names outside its own
// file (nn_kernels_avx2.cpp, nn_kernels_avx512.cpp): everything else compiled there for the
// set's instruction set has internal linkage, so the linker can never take it for a copy
// that other code calls. Only call them when the processor has the set; CreateNNStageWith
// does.
template <class V>
std::unique_ptr<NNStage<V>> CreateAvx2NNStage(int order, int shift, NNAdaptation rule, NNRounding rounding);
template <class V>
std::unique_ptr<NNStage<V>> CreateAvx512NNStage(int order, int shift, NNAdaptation rule, NNRounding rounding);

// The stage of 16-bit taps with the classic rounding.
std::unique_ptr<NNStage<int32_t>> CreateNNFilterWith(NNKernelSet set, int order, int shift,
                                                     NNAdaptation rule);
