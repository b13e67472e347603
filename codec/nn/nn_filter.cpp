// The factory of NN filter stages: one compiled specialisation per (order, shift) pair.
#include "codec/nn/nn_filter.h"

#include <new>

#include "codec/base/alloc.h"
#include "codec/nn/nn_kernel_select.h"

std::unique_ptr<NNFilter> NNFilter::Create(int order, int shift, int version) {
    // The fastest kernel set this processor runs (AVX2 or SSE2), unless APE_NN_KERNELS forces
    // one; the scalar stages below are the reference.
    const NNKernelSet set = SelectedNNKernelSet();
    if (set != NNKernelSet::kScalar) return CreateNNFilterWith(set, order, shift, version);
    if (!apealloc::Permitted()) return nullptr;
    if (order == 16 && shift == 11)
        return std::unique_ptr<NNFilter>(new (std::nothrow) NNFilterImpl<16, 11>(version));
    if (order == 32 && shift == 10)
        return std::unique_ptr<NNFilter>(new (std::nothrow) NNFilterImpl<32, 10>(version));
    if (order == 64 && shift == 11)
        return std::unique_ptr<NNFilter>(new (std::nothrow) NNFilterImpl<64, 11>(version));
    if (order == 256 && shift == 13)
        return std::unique_ptr<NNFilter>(new (std::nothrow) NNFilterImpl<256, 13>(version));
    if (order == 1280 && shift == 15)
        return std::unique_ptr<NNFilter>(new (std::nothrow) NNFilterImpl<1280, 15>(version));
    return nullptr;
}
