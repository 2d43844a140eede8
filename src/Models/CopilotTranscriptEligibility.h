#pragma once

#include <QList>

namespace velmora {

class TranscriptEntry;

// Whether the live transcript holds enough material for the copilot to spend a model call on:
// at least 3 lines with text and 240 letters, marks or digits across them.
namespace CopilotTranscriptEligibility {

struct Evaluation
{
    bool isEligible = false;
};

inline constexpr int minimumLinesWithText = 3;
inline constexpr int minimumMaterialScalars = 240;

// Walks the lines' text scalar by scalar in place and returns as soon as both thresholds are met.
Evaluation evaluate(const QList<TranscriptEntry> &entries);

} // namespace CopilotTranscriptEligibility

} // namespace velmora
