// The factory of NN filter stages on the process's kernel set: one compiled specialisation per
// (order, shift) pair of the stage table (nn_stages.h), kernel set, tap width and rounding.
#include "codec/nn/nn_filter.h"

#include <type_traits>

#include "codec/nn/nn_kernel_select.h"

template <class V>
std::unique_ptr<NNStage<V>> NNStage<V>::Create(int order, int shift, NNAdaptation rule, NNRounding rounding) {
    // The fastest kernel set this processor runs for the kind of stage, unless APE_NN_KERNELS
    // forces one (the scalar set is the reference).
    constexpr NNTapWidth kWidth = std::is_same<V, int64_t>::value ? NNTapWidth::k32 : NNTapWidth::k16;
    return CreateNNStageWith<V>(SelectedNNKernelSet(NNStageKindOf(kWidth, order)), order, shift, rule,
                                rounding);
}
template class NNStage<int32_t>;
template class NNStage<int64_t>;
