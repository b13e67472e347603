// The whole-block predictors of the versions before 3.93 run forwards, as their encoders ran
// them: a channel block of values becomes its residuals (written from the format's
// description, independently of the codec's decoder).
#pragma once

#include <cstdint>

namespace codec_test {

// The delay pairs an extra high block before 3800 is stored with.
struct ForwardSideInfo {
    int pairs = 0;
    int a[16] = {}, b[16] = {};
};

// Turns x[0 .. n) into residuals in place for `version` (< 3930) and `level`.
void ForwardPredict(int version, int level, int32_t* x, int n, const ForwardSideInfo& side);

}  // namespace codec_test
