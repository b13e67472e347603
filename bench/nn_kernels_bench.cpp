// The NN filter kernels, scalar against SSE2 against AVX2, for every stage order of the format.
//
// Kernel/<set>/<order>: one call of the decoder's kernel (dot product and adaptation in one
// pass) on a window that slides by one value per call, with the adaptation direction drawn at
// random as the sign of a real residual is. Each call goes through a function pointer, so that
// every set pays the same call and none is inlined into the loop.
// Stage/<set>/<order>/decompress|compress: one sample through a whole stage built on the set,
// as the decoder and the encoder run it (a virtual call per sample).
// Block/<set>/<order>/decompress|compress: blocks of 512 samples through a whole stage, as the
// frame decoder and encoder run the long stages (the decoder's in groups of four values per
// pass); per sample. Pair/...: the same for a stereo pair's two stages, as the encoder runs them
// (the channels value by value in turn); per sample. Block32/...: as Block for the stages of
// 32-bit taps (32-bit streams).
//
// A set the processor lacks is reported as skipped. Run: ape_nn_kernels_bench
// [--benchmark_repetitions=5 --benchmark_report_aggregates_only=true].
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_kernel_select.h"
#include "codec/nn/nn_kernels.h"
#include "codec/nn/nn_kernels_avx2.h"
#include "codec/nn/nn_kernels_avx512.h"
#include "codec/nn/nn_kernels_sse2.h"

namespace {
constexpr int kSlide = 4096;  // window positions visited before starting over

uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

using DotAdaptFn = int32_t (*)(int16_t*, const int16_t*, const int16_t*, int);

template <int N>
DotAdaptFn DotAdaptOf(NNKernelSet set) {
    switch (set) {
        case NNKernelSet::kSse2:
            return &Sse2NNKernels::DotProductAdapt16<N>;
        case NNKernelSet::kAvx2:
            return &Avx2NNKernels::DotProductAdapt16<N>;
        case NNKernelSet::kAvx512:
            return &Avx512NNKernels::DotProductAdapt16<N>;
        default:
            return &ScalarNNKernels::DotProductAdapt16<N>;
    }
}

template <int N>
void Kernel(benchmark::State& state, NNKernelSet set) {
    if (!NNKernelSetSupported(set)) {
        state.SkipWithError("kernel set not supported by this processor");
        return;
    }
    // Small weights, history of 16-bit audio and the step sizes a stage stores.
    uint32_t seed = 7;
    // The weights aligned to 32 bytes as a stage keeps them (a split 256-bit store is slow).
    std::vector<int16_t> weights(N + 16), h(N + kSlide), e(N + kSlide);
    int16_t* w =
        reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(weights.data()) + 31) & ~uintptr_t(31));
    std::vector<int> direction(kSlide);
    static const int16_t kSteps[] = {-32, -16, -8, -4, -2, -1, 0, 1, 2, 4, 8, 16, 32};
    for (int i = 0; i < N; ++i) w[i] = int16_t(int(Next(seed) % 2048) - 1024);
    for (auto& v : h) v = int16_t(Next(seed));
    for (auto& v : e) v = kSteps[Next(seed) % 13];
    for (auto& d : direction) d = int(Next(seed) % 3) - 1;
    // Through a volatile pointer: the compiler cannot inline one set and call another.
    DotAdaptFn volatile fn = DotAdaptOf<N>(set);
    int pos = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(w, h.data() + pos, e.data() + pos, direction[pos]));
        if (++pos == kSlide) pos = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// The stage of the set, or null (and the benchmark marked skipped) when it cannot run here.
template <class V = int32_t>
std::unique_ptr<NNStage<V>> StageOrSkip(benchmark::State& state, NNKernelSet set, int order, int shift) {
    if (!NNKernelSetSupported(set)) {
        state.SkipWithError("kernel set not supported by this processor");
        return nullptr;
    }
    std::unique_ptr<NNStage<V>> stage =
        CreateNNStageWith<V>(set, order, shift, NNAdaptation::kFrom3980, NNRounding::k32);
    if (!stage) state.SkipWithError("stage could not be built");
    return stage;
}

// A smooth 16-bit signal with noise, as the stage input of a loud recording.
std::vector<int32_t> StageInput() {
    uint32_t seed = 11;
    std::vector<int32_t> input(kSlide);
    int32_t smooth = 0;
    for (auto& x : input) {
        smooth = (smooth * 7 + int32_t(Next(seed) % 65536) - 32768) / 8;
        x = smooth + int(Next(seed) % 512) - 256;
    }
    return input;
}

void Stage(benchmark::State& state, NNKernelSet set, int order, int shift, bool compress) {
    std::unique_ptr<NNFilter> stage = StageOrSkip(state, set, order, shift);
    if (!stage) return;
    const std::vector<int32_t> input = StageInput();
    int pos = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compress ? stage->Compress(input[pos]) : stage->Decompress(input[pos]));
        if (++pos == kSlide) pos = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// V int64_t: the stages of 32-bit taps, on the same signal as the top 16 bits of 32-bit samples.
template <class V>
void Block(benchmark::State& state, NNKernelSet set, int order, int shift, bool compress) {
    std::unique_ptr<NNStage<V>> stage = StageOrSkip<V>(state, set, order, shift);
    if (!stage) return;
    std::vector<V> input;
    for (int32_t x : StageInput()) input.push_back(sizeof(V) == 8 ? V(x) * 65536 + (x & 0xFFF) : V(x));
    constexpr int kBlock = 512;
    std::vector<V> block(kBlock);
    int pos = 0;
    for (auto _ : state) {
        std::copy(input.begin() + pos, input.begin() + pos + kBlock, block.begin());
        if (compress)
            stage->CompressBlock(block.data(), kBlock);
        else
            stage->DecompressBlock(block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
        pos = (pos + kBlock) % kSlide;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// A stereo pair's two stages over blocks of 512 samples, as the frame encoder runs every stage
// (CompressBlockWith: the channels value by value in turn) and the decoder its long ones (one
// channel's block after the other); per sample. The second channel's values are the first's
// negated.
void Pair(benchmark::State& state, NNKernelSet set, int order, int shift, bool compress) {
    std::unique_ptr<NNFilter> first = StageOrSkip(state, set, order, shift);
    std::unique_ptr<NNFilter> second = first ? StageOrSkip(state, set, order, shift) : nullptr;
    if (!first || !second) return;
    const std::vector<int32_t> input = StageInput();
    constexpr int kBlock = 512;
    std::vector<int32_t> a(kBlock), b(kBlock);
    int pos = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) a[size_t(i)] = input[size_t(pos + i)], b[size_t(i)] = -a[size_t(i)];
        if (compress) {
            first->CompressBlockWith(*second, a.data(), b.data(), kBlock);
        } else {
            first->DecompressBlock(a.data(), kBlock);
            second->DecompressBlock(b.data(), kBlock);
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        pos = (pos + kBlock) % kSlide;
    }
    state.SetItemsProcessed(state.iterations() * 2 * kBlock);
}

template <int N>
void RegisterKernel(NNKernelSet set) {
    benchmark::RegisterBenchmark(
        ("Kernel/" + std::string(NNKernelSetName(set)) + "/" + std::to_string(N)).c_str(),
        [set](benchmark::State& s) { Kernel<N>(s, set); });
}

void RegisterAll() {
    const NNKernelSet sets[] = {NNKernelSet::kScalar, NNKernelSet::kSse2, NNKernelSet::kAvx2,
                                NNKernelSet::kAvx512};
    for (NNKernelSet set : sets) {
        RegisterKernel<16>(set);
        RegisterKernel<32>(set);
        RegisterKernel<64>(set);
        RegisterKernel<256>(set);
        RegisterKernel<1280>(set);
    }
    const int pairs[][2] = {{16, 11}, {32, 10}, {64, 11}, {256, 13}, {1280, 15}};
    using StageBench = void (*)(benchmark::State&, NNKernelSet, int, int, bool);
    const std::pair<const char*, StageBench> kinds[] = {
        {"Stage", Stage}, {"Block", Block<int32_t>}, {"Pair", Pair}, {"Block32", Block<int64_t>}};
    for (const auto& kind : kinds)
        for (bool compress : {false, true})
            for (const auto& p : pairs)
                for (NNKernelSet set : sets) {
                    const int order = p[0], shift = p[1];
                    const StageBench run = kind.second;
                    const std::string name = std::string(kind.first) + "/" + NNKernelSetName(set) + "/" +
                                             std::to_string(order) + (compress ? "/compress" : "/decompress");
                    benchmark::RegisterBenchmark(
                        name.c_str(), [=](benchmark::State& s) { run(s, set, order, shift, compress); });
                }
}
}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The sets the codec itself would choose here per kind of stage (APE_NN_KERNELS forces one).
    benchmark::AddCustomContext("nn_kernels_selected",
                                NNKernelSetName(SelectedNNKernelSet(NNStageKind::kShort16)));
    benchmark::AddCustomContext("nn_kernels_selected_long_stages",
                                NNKernelSetName(SelectedNNKernelSet(NNStageKind::kLong16)));
    benchmark::AddCustomContext("nn_kernels_selected_32bit_taps",
                                NNKernelSetName(SelectedNNKernelSet(NNStageKind::k32)));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
