// The traits of each format version and of a whole stream (see stream_traits.h).
#include "codec/format/stream_traits.h"

#include "codec/ape_sdk.h"

// Turns a version number into the format rules that hold for it, by comparing it with fixed
// thresholds. TraitsOfVersion needs the version alone; TraitsOf starts from its result and adds
// what depends on level, channels, sample width and format flags. Two further methods answer
// questions that need the compression level as well. No version is rejected here: those above 3990
// still get a full set, with beyondKnownVersions set.
VersionTraits TraitsOfVersion(int v) {
    VersionTraits t;
    t.version = v;
    t.descriptorHeader = v >= 3980;
    t.seekBitTable = v <= 3800;
    t.insaneLevel = v >= 3950;
    t.classicChain = v >= 3930;
    t.crossChannelStage2 = v >= 3950;
    t.rangeCoded = v >= 3900;
    t.framesBackToBack = v >= 3960;
    t.silentFrameSegment = v >= 3980;
    t.residuals = v >= 3990 ? ResidualScheme::kRange3990 : v >= 3900 ? ResidualScheme::kRangeK : ResidualScheme::kRice;
    t.kValuesInTwoParts = v >= 3910;
    t.needsCrc = v >= 3900;
    t.sumChecksumAllowed = v < 3900;
    t.nnAdaptation = v >= 3980 ? NNAdaptation::kFrom3980 : NNAdaptation::kOriginal;
    t.newerStreams = v == 3990;
    t.beyondKnownVersions = v > 3990;
    t.definedFormatFlags = t.descriptorHeader ? 0xFFFF : 0x3F;

    LegacyTraits& l = t.legacy;
    // The first matching bound wins, so the tests must stay in ascending order: 3650 fails the
    // bounds 3320 and 3600 and takes k3600.
    l.predictors = v < 3320   ? LegacyPredictors::kFirst
                   : v < 3600 ? LegacyPredictors::k3320
                   : v < 3700 ? LegacyPredictors::k3600
                   : v < 3800 ? LegacyPredictors::k3700
                              : LegacyPredictors::k3800;
    l.extraHighPrefilter = v >= 3830;
    l.sideInfoCountBits = v < 3320 ? 4 : 3;
    l.sideInfoFieldBits = (v >= 3320 && v < 3600) ? 5 : 6;
    l.riceRunningSum = v >= 3860;
    l.riceRunsRaiseK = v >= 3890;
    l.frameTypeWord = v > 3820;
    l.offset8Bit = v > 3830 ? 128u : 0u;
    return t;
}

int VersionTraits::OldHeaderBlocksPerFrame(int level) const {
    if (version >= 3950) return 294912;
    if (version >= 3900 || (version >= 3800 && level == COMPRESSION_LEVEL_EXTRA_HIGH)) return 73728;
    return 9216;
}

bool VersionTraits::HasLegacySideInfo(int level) const {
    return version < 3800 && level == COMPRESSION_LEVEL_EXTRA_HIGH;
}

StreamTraits TraitsOf(int version, int level, int channels, int bits, int formatFlags) {
    StreamTraits t;
    static_cast<VersionTraits&>(t) = TraitsOfVersion(version);
    t.level = level;
    t.channels = channels;
    t.bits = bits;
    t.formatFlags = formatFlags;
    const bool newerShape = channels > 2 || bits == 32;
    // The version is tested before the shape: six channels in a 3920 file still give kLegacy,
    // while at 3990 they give kModern and 16-bit stereo gives kClassic.
    t.generation = !t.classicChain ? FrameGeneration::kLegacy
                   : newerShape    ? FrameGeneration::kModern
                                   : FrameGeneration::kClassic;
    t.nnStages = NNStagesForLevel(level);
    t.mayUseWideArithmetic = t.newerStreams && bits == 24;
    // True just for versions 3900 to 3929 without the CRC flag, since needsCrc starts at 3900 and
    // classicChain at 3930.
    t.unreadable = t.needsCrc && !t.classicChain && !(formatFlags & MAC_FORMAT_FLAG_CRC);
    return t;
}
