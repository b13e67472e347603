// What a file's format version, level, width, channel count and flags mean for reading it,
// worked out once: the only place in the codec where format version numbers are compared.
//
// VersionTraits is what a version alone decides (header layout, frame sizes, entropy coding,
// which prediction chain and checksum the frames use); header analysis asks for it before
// the rest of the header is known. StreamTraits adds the rest of the header: the decompressor
// computes it when it opens a file, and the frame decoder, its prediction chains and NN
// stages are built from it.
#pragma once

#include <cstdint>

#include "codec/nn/nn_filter.h"
#include "codec/nn/nn_stages.h"

// The residual coding of the frames.
enum class ResidualScheme {
    kRice,       // before 3.90: Rice codes (legacy/legacy_rice.h)
    kRangeK,     // 3.90 ... 3.98: range-coded, the "k scheme"
    kRange3990,  // 3.99: range-coded overflow symbol
};

// The families of the whole-block predictors of the versions before 3.93, in the order they
// appeared (legacy/legacy_predictor.h says what each does).
enum class LegacyPredictors {
    kFirst,  // before 3.32
    k3320,   // 3.32 ... 3.59
    k3600,   // 3.60 ... 3.69
    k3700,   // 3.70 ... 3.79
    k3800,   // 3.80 ... 3.92
};

// What the frames of the versions before 3.93 need beyond the common traits.
struct LegacyTraits {
    LegacyPredictors predictors = LegacyPredictors::k3800;
    // Extra high from 3.83: the 8-tap pre-filter and the 256-tap long filter (128 before).
    bool extraHighPrefilter = false;
    // Extra high before 3.80 stores delay pairs before each channel block: the bits of their
    // count and of each field.
    int sideInfoCountBits = 3;
    int sideInfoFieldBits = 6;
    // Rice codes: from 3.86 k follows a running sum of the codes (before, a window of them);
    // from 3.89 a long run of zeros raises k.
    bool riceRunningSum = false;
    bool riceRunsRaiseK = false;
    // After 3.82 the top bit of the CRC word announces a frame-type word and the CRC is stored
    // shifted by one.
    bool frameTypeWord = false;
    // 8-bit samples are stored with the offset 128 after 3.83 (0 before).
    uint32_t offset8Bit = 128;
};

struct VersionTraits {
    int version = 0;
    // 3.98+: the descriptor and header (before: the 32-byte header), and the float magic.
    bool descriptorHeader = false;
    // Up to 3.80 frames may start within a word: the seek bit table follows the seek table.
    bool seekBitTable = false;
    // 3.95+: the insane level exists.
    bool insaneLevel = false;
    // 3.93+: the classic prediction chain (NN stages, stage 2, stage 1) and the frame word
    // with its special codes; before, the whole-block predictors of legacy/.
    bool classicChain = false;
    // 3.95+: stage 2 takes the other channel as its side input, Y decoded before X.
    bool crossChannelStage2 = false;
    // 3.90+: range-coded residuals.
    bool rangeCoded = false;
    // 3.96+: a frame's range coder ends on the very byte before the next frame (before, it
    // steps back two bytes at its end, and the legacy frames are located by the table).
    bool framesBackToBack = false;
    // 3.98+: a silent frame still carries a range-coder segment with no values in it (the
    // decoder starts and finishes it: five bytes); before, it has none.
    bool silentFrameSegment = false;
    ResidualScheme residuals = ResidualScheme::kRice;
    // 3.91+: k-scheme values of more than 16 bits are read as 16 bits and the rest (before, in
    // one piece, at most 23 bits).
    bool kValuesInTwoParts = false;
    // 3.90 ... 3.92 frames are readable only with their CRC; before 3.90 a sum checksum may
    // stand in.
    bool needsCrc = false;
    bool sumChecksumAllowed = false;
    // The NN stages' adaptation rule.
    NNAdaptation nnAdaptation = NNAdaptation::kOriginal;
    // Exactly 3.99: the streams of current encoders (more channels, 32-bit integer and float,
    // the newer format flags) and the 24-bit streams coded with the wide arithmetic.
    bool newerStreams = false;
    // Above 3.99: no encoder wrote such a version, so what it would mean is not known.
    bool beyondKnownVersions = false;
    // The format flag bits the header defines: the 32-byte header (before 3.98) the classic
    // ones only, its other bits mean nothing and are cleared by the header analysis; the
    // descriptor files keep every bit (CheckFileFeatures refuses those of no known meaning).
    int definedFormatFlags = 0xFFFF;
    LegacyTraits legacy;

    // Blocks per frame of a file with the 32-byte header at `level` (newer files store it).
    int OldHeaderBlocksPerFrame(int level) const;
    // Extra high files before 3.80 store delay pairs before each channel block.
    bool HasLegacySideInfo(int level) const;
};

VersionTraits TraitsOfVersion(int version);

// Which frame decoder reads the file.
enum class FrameGeneration {
    kLegacy,   // before 3.93 (legacy/)
    kClassic,  // 3.93 ... 3.99, one or two channels of 8, 16 or 24 bits
    kModern,   // 3.99 with more channels or 32-bit samples
};

struct StreamTraits : VersionTraits {
    int level = 0;
    int channels = 0;
    int bits = 0;
    int formatFlags = 0;
    FrameGeneration generation = FrameGeneration::kLegacy;
    // The NN stages of the classic and the wide chains (count -1: a level with none).
    NNStageLadder nnStages = {-1, {}};
    // A 24-bit 3.99 stream: a frame that fails under the ordinary arithmetic is decoded again
    // with the wide one (64-bit stage-2 sums), which some encoders used.
    bool mayUseWideArithmetic = false;
    // 3.90 ... 3.92 without CRC: no decoder of those versions reads the frames.
    bool unreadable = false;
};

StreamTraits TraitsOf(int version, int level, int channels, int bits, int formatFlags);
