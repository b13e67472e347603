// Constants of the range coder shared by the decoder and the encoder: the two cumulative
// frequency tables of the overflow symbol (65 entries, total 65536) and the normalisation
// bounds.
//
// Table 1 serves the residual coder of versions 3900 ... 3989 (the "k scheme"), table 2 the
// one of version 3990. Past the listed head every symbol has width 1.
#pragma once

#include <cstdint>

namespace range_coder {

// R is renormalised (shifted up by a byte) while it is at most this bound.
constexpr uint32_t kBottom = 1u << 23;
// R after a frame's start and the encoder's initial range.
constexpr uint32_t kTop = 1u << 31;
constexpr int kSymbols = 64;
constexpr int kEscapeSymbol = 63;

constexpr uint32_t kCumulative1[kSymbols + 1] = {
    0,     14824, 28224, 39348, 47855, 53994, 58171, 60926, 62682, 63786, 64463, 64878, 65126,
    65276, 65365, 65419, 65450, 65469, 65480, 65487, 65491, 65493, 65494, 65495, 65496, 65497,
    65498, 65499, 65500, 65501, 65502, 65503, 65504, 65505, 65506, 65507, 65508, 65509, 65510,
    65511, 65512, 65513, 65514, 65515, 65516, 65517, 65518, 65519, 65520, 65521, 65522, 65523,
    65524, 65525, 65526, 65527, 65528, 65529, 65530, 65531, 65532, 65533, 65534, 65535, 65536};
// Index of the first entry of table 1 from which the entries count up by one (65472 + s).
constexpr int kLinearFrom1 = 21;

constexpr uint32_t kCumulative2[kSymbols + 1] = {
    0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351, 65416, 65447,
    65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493, 65494, 65495, 65496, 65497,
    65498, 65499, 65500, 65501, 65502, 65503, 65504, 65505, 65506, 65507, 65508, 65509, 65510,
    65511, 65512, 65513, 65514, 65515, 65516, 65517, 65518, 65519, 65520, 65521, 65522, 65523,
    65524, 65525, 65526, 65527, 65528, 65529, 65530, 65531, 65532, 65533, 65534, 65535, 65536};
constexpr int kLinearFrom2 = 20;

// Width of symbol s in a cumulative table.
constexpr uint32_t Width(const uint32_t* cumulative, int s) {
    return cumulative[s + 1] - cumulative[s];
}

// 3.98 residual coder: k moves down when the running sum falls below Bound(k) and up when it
// reaches Bound(k + 1). Bound(0) = 0, Bound(j) = 2^(j+4) for 1 <= j <= 27, 0 above.
constexpr uint32_t KBound(int j) {
    return (j >= 1 && j <= 27) ? (1u << (j + 4)) : 0u;
}

}  // namespace range_coder
