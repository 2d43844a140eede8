#include "SuggestionGrounding.h"

#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

#include <unicode/uchar.h>

namespace velmora::SuggestionGrounding {

namespace {

constexpr qsizetype minimumWords = 3;
constexpr qsizetype minimumCharacters = 12;

bool isAlphanumeric(char32_t scalar)
{
    return (U_GET_GC_MASK(UChar32(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Folded (locale-independent case and diacritics), every non-alphanumeric run turned into one
// space, none at the ends. One pass, so a long transcript costs linear time.
QString normalize(const QString &text, qsizetype *words = nullptr)
{
    const QString folded = text::folded(text);
    QString out;
    out.reserve(folded.size());
    bool pendingSpace = false;
    qsizetype count = 0;
    const qsizetype size = folded.size();
    for (qsizetype i = 0; i < size;) {
        const auto [scalar, width] = text::scalarAt(folded, i);
        if (!isAlphanumeric(scalar)) {
            pendingSpace = !out.isEmpty();
            i += width;
            continue;
        }
        if (pendingSpace || out.isEmpty()) {
            if (pendingSpace)
                out += QLatin1Char(' ');
            pendingSpace = false;
            ++count;
        }
        out += QStringView(folded).sliced(i, width);
        i += width;
    }
    if (words)
        *words = count;
    return out;
}

// The normalised evidence, or nothing when it is too short to ground anything.
std::optional<QString> groundableEvidence(const std::optional<QString> &evidence)
{
    if (!evidence)
        return std::nullopt;
    qsizetype words = 0;
    QString needle = normalize(*evidence, &words);
    if (words < minimumWords || text::characterCount(needle) < minimumCharacters)
        return std::nullopt;
    return needle;
}

} // namespace

PreparedTranscript::PreparedTranscript(const QString &transcript)
    : m_normalized(normalize(transcript))
{ }

bool contains(const std::optional<QString> &evidence, const QString &transcript)
{
    // The evidence first: a short quote never costs a pass over the transcript.
    const auto needle = groundableEvidence(evidence);
    return needle && normalize(transcript).contains(*needle);
}

bool contains(const std::optional<QString> &evidence, const PreparedTranscript &transcript)
{
    const auto needle = groundableEvidence(evidence);
    return needle && transcript.m_normalized.contains(*needle);
}

} // namespace velmora::SuggestionGrounding
