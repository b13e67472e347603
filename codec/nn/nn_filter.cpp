// The factory of NN filter stages: one compiled specialisation per (order, shift) pair of
// the stage table (nn_stages.h).
#include "codec/nn/nn_filter.h"

#include <new>

#include "codec/base/alloc.h"
#include "codec/nn/nn_kernel_select.h"
#include "codec/nn/nn_stages.h"

std::unique_ptr<NNFilter> NNFilter::Create(int order, int shift, NNAdaptation rule) {
    // The fastest kernel set this processor runs (AVX2 or SSE2), unless APE_NN_KERNELS forces
    // one; the scalar stages below are the reference.
    const NNKernelSet set = SelectedNNKernelSet();
    if (set != NNKernelSet::kScalar) return CreateNNFilterWith(set, order, shift, rule);
    if (!apealloc::Permitted()) return nullptr;
    return WithNNStage(order, shift, [rule](auto n, auto d) {
        return std::unique_ptr<NNFilter>(new (std::nothrow)
                                             NNFilterImpl<decltype(n)::value, decltype(d)::value>(rule));
    });
}
