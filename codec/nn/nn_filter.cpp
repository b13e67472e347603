// The factory of NN filter stages on the process's kernel set: one compiled specialisation per
// (order, shift) pair of the stage table (nn_stages.h), kernel set, tap width and rounding.
#include "codec/nn/nn_filter.h"

#include "codec/nn/nn_kernel_select.h"

template <class V>
std::unique_ptr<NNStage<V>> NNStage<V>::Create(int order, int shift, NNAdaptation rule, NNRounding rounding) {
    // The fastest kernel set this processor runs (AVX2 or SSE2), unless APE_NN_KERNELS forces
    // one (the scalar set is the reference).
    return CreateNNStageWith<V>(SelectedNNKernelSet(), order, shift, rule, rounding);
}
template class NNStage<int32_t>;
template class NNStage<int64_t>;
