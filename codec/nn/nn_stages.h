// The NN filter stages of the format in one place: the (order, shift) pairs that exist, and
// which of them each compression level runs. Every builder of stages (the classic stages on
// each kernel set, the wide chains) goes through WithNNStage, and every chain takes its
// stages from NNStagesForLevel, so neither list is written anywhere else.
#pragma once

#include <type_traits>

// The shortest order of a long stage. The long stages are bound by the throughput of their
// passes (the decoder's go in groups of values, on the widest kernels), the shorter ones by
// the time from one value to the next.
constexpr int kLongNNStageOrder = 256;

struct NNStageShape {
    int order;  // taps
    int shift;  // the output's rounding shift
};

// The stages of a level in decoder order (the first one meets the residual).
struct NNStageLadder {
    int count;  // 0 ... 3; -1 for a level the format does not have
    NNStageShape stages[3];
};

inline NNStageLadder NNStagesForLevel(int level) {
    switch (level) {
        case 1000:
            return {0, {}};
        case 2000:
            return {1, {{16, 11}}};
        case 3000:
            return {1, {{64, 11}}};
        case 4000:
            return {2, {{32, 10}, {256, 13}}};
        case 5000:
            return {3, {{16, 11}, {256, 13}, {1280, 15}}};
        default:
            return {-1, {}};
    }
}

// Whether the level runs a long stage (kLongNNStageOrder taps or more).
inline bool NNLevelHasLongStage(int level) {
    const NNStageLadder ladder = NNStagesForLevel(level);
    for (int i = 0; i < ladder.count; ++i)
        if (ladder.stages[i].order >= kLongNNStageOrder) return true;
    return false;
}

// Calls make(std::integral_constant<int, N>, std::integral_constant<int, D>) for the pair
// (order, shift) = (N, D) when the format has it, so that each pair is compiled as its own
// specialisation; returns what make returns, or a value-initialised result (null) for any
// other pair.
template <class Make>
auto WithNNStage(int order, int shift, Make&& make)
    -> decltype(make(std::integral_constant<int, 16>{}, std::integral_constant<int, 11>{})) {
    if (order == 16 && shift == 11) return make(std::integral_constant<int, 16>{}, std::integral_constant<int, 11>{});
    if (order == 32 && shift == 10) return make(std::integral_constant<int, 32>{}, std::integral_constant<int, 10>{});
    if (order == 64 && shift == 11) return make(std::integral_constant<int, 64>{}, std::integral_constant<int, 11>{});
    if (order == 256 && shift == 13)
        return make(std::integral_constant<int, 256>{}, std::integral_constant<int, 13>{});
    if (order == 1280 && shift == 15)
        return make(std::integral_constant<int, 1280>{}, std::integral_constant<int, 15>{});
    return {};
}
