#include "CopilotTranscriptEligibility.h"

#include "Models/TranscriptEntry.h"
#include "Platform/Text/Words.h"

#include <unicode/uchar.h>

namespace velmora::CopilotTranscriptEligibility {

namespace {

// ICU's property tables are built once and shared read-only, so no set of our own is needed.
bool isWhiteSpace(char32_t scalar)
{
    return u_hasBinaryProperty(UChar32(scalar), UCHAR_WHITE_SPACE);
}

// Letters, marks and numbers: a decomposed accented letter counts twice.
bool isMaterial(char32_t scalar)
{
    return (U_GET_GC_MASK(UChar32(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

} // namespace

Evaluation evaluate(const QList<TranscriptEntry> &entries)
{
    int linesWithText = 0;
    int material = 0;
    for (const TranscriptEntry &entry : entries) {
        const QString &text = entry.text();
        const qsizetype size = text.size();
        bool hasText = false;
        for (qsizetype i = 0; i < size;) {
            const auto [scalar, width] = text::scalarAt(text, i);
            i += width;
            if (!hasText && !isWhiteSpace(scalar))
                hasText = true;
            if (material < minimumMaterialScalars && isMaterial(scalar))
                ++material;
            if (hasText && material >= minimumMaterialScalars)
                break;
        }
        if (hasText && ++linesWithText >= minimumLinesWithText && material >= minimumMaterialScalars)
            return { .isEligible = true };
    }
    return { .isEligible = false };
}

} // namespace velmora::CopilotTranscriptEligibility
