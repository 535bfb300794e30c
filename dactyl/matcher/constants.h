// Every number the matcher works with, named once. The template layout numbers are shared with the
// reader's firmware, which writes the records; the matching numbers fix the scores callers rely on.
#pragma once

#include <cstdint>

namespace dactyl::matcher {

// Template record layout (written by the reader firmware).
inline constexpr int kTemplateBytes = 256;
inline constexpr int kTemplateWords = kTemplateBytes / 2;
inline constexpr int kMaxMinutiae = 50;
inline constexpr int kMaskWordFirst = 3;
inline constexpr int kMaskRows = 19;
inline constexpr int kReferenceWordFirst = 22;
inline constexpr int kReferencePoints = 2;
inline constexpr int kPatternWord = 24;
inline constexpr int kMinutiaWordFirst = 28;
inline constexpr int kReferenceScale = 2;  // reference points are stored halved
// The first two bytes that announce words stored most significant byte first.
inline constexpr uint8_t kBigEndianMarkers[][2] = {{0x03, 0x02}, {0x23, 0x01}, {0x03, 0x01}};
// Pattern flag: ((2a) mod 256) * 256 + 2b equals this value.
inline constexpr int kPatternFlagValue = 2;

// Minutia bit fields of the 32-bit value made of two words.
inline constexpr int kMinutiaXShift = 23;
inline constexpr int kMinutiaYShift = 14;
inline constexpr int kMinutiaThetaShift = 5;
inline constexpr int kMinutiaQualityShift = 1;
inline constexpr uint32_t kNineBits = 0x1FF;
inline constexpr uint32_t kQualityBits = 0xF;
inline constexpr uint32_t kKindBit = 0x1;

// Block mask grid: 8 x 8-pixel cells, each mask bit covering 2 x 2 cells.
inline constexpr int kGridRows = 38;
inline constexpr int kGridColumns = 32;
inline constexpr int kCellPixels = 8;
inline constexpr int kMaskBitsPerRow = 16;
inline constexpr int kMaskBlockPixels = 2 * kCellPixels;

// Quality map: one entry per 16 x 16-pixel block.
inline constexpr int kQualityRows = 19;
inline constexpr int kQualityColumns = 16;
inline constexpr int kQualityBlockPixels = 16;
inline constexpr int kQualityBlockCentre = 8;
inline constexpr int kQualityRadiusSquared = 576;
inline constexpr int kQualityFillDivisor = 6;

// Local structures.
inline constexpr int kMaxNeighbours = kMaxMinutiae - 1;
inline constexpr int kNeighbourRadiusSquared = 12100;
inline constexpr int kMaxNeighbourDistance = 110;  // the rounded distance at that radius
inline constexpr int kDegreesFull = 360;
inline constexpr int kDegreesHalf = 180;

// PointAngle and the transform.
inline constexpr double kDegreesPerRadian = 57.295780490442965;
inline constexpr double kPi = 3.1415926;
inline constexpr double kAlmostOne = 0.999999999999999;
inline constexpr int kDistanceFraction = 32;  // RoundDistance works in 1/32 pixel

// Candidate selection.
inline constexpr int kCandidates = 6;
inline constexpr int kBestPerMinutia = 3;
inline constexpr int kCandidateListSize = kMaxMinutiae * kBestPerMinutia;
inline constexpr int kWindowDegrees = 10;
inline constexpr int kSimDistanceSlack = 7;
inline constexpr int kSimDistanceDivisor = 64;
inline constexpr int kSimAngleSlack = 11;
inline constexpr int kSimAngleOffset = 20;
inline constexpr int kSimAngleDivisor = 32;
inline constexpr int kSimOrientationSameKind = 12;
inline constexpr int kSimOrientationOtherKind = 10;
inline constexpr int kContributionAnyKind = 20;
inline constexpr int kContributionSameKind = 30;

// Rotation scoring.
inline constexpr int kRotationStep = 2;
inline constexpr int kRotations = 3;
inline constexpr int kImageWidth = 256;
inline constexpr int kImageHeight = 300;
inline constexpr int kMinKeptExclusive = 2;  // more than this many must be kept
inline constexpr int kKeptFractionDivisor = 4;
inline constexpr int kPairDirection = 12;
inline constexpr int kPairDistanceSlack = 7;
inline constexpr int kPairDistanceDivisor = 64;
inline constexpr int kPairDistanceCap = 10;
inline constexpr int kPairDirectionSlack = 11;
inline constexpr int kPairDirectionDivisor = 32;
inline constexpr int kPairDirectionFloor = 3;
inline constexpr int kPairThetaSameKind = 12;
inline constexpr int kPairThetaOtherKind = 10;
inline constexpr int kPairOtherKindCost = 5;
inline constexpr int kPairBase = 5;
inline constexpr int kPairSameKindBonus = 10;
inline constexpr int kInnerDivisor = 4;
inline constexpr int kInnerRadiusSquared = 2025;
inline constexpr int kReferenceStartSquared = 6400;
inline constexpr int kReferenceToleranceFlag = 32;
inline constexpr int kReferenceToleranceNoFlag = 16;
inline constexpr int kReferenceAmountFlag = 16;
inline constexpr int kReferenceAmountNoFlag = 32;
inline constexpr int kUnmatchedQualityKnee = 10;
inline constexpr int kUnmatchedInnerSquared = 8100;
inline constexpr int kUnmatchedFloor = 10;
inline constexpr int kScoreRatio = 32;
inline constexpr int kScoreRatioFloor = 50;
inline constexpr int kFullPairs = 4;
inline constexpr int kScoreDivisor = 4;

// Consistency of the second candidate with the best one.
inline constexpr int kConsistencyTries = 5;
inline constexpr int kConsistencyTolerance = 20;

// MatchFinger's security levels.
inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 5;
inline constexpr int kLevelThresholds[kMaxLevel] = {20, 28, 38, 50, 65};

}  // namespace dactyl::matcher
