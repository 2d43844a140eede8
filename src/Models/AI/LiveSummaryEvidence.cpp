/*
 * Turns the fields of a reply into briefing values and rejects those whose quote is not found in
 * the transcript. Quote and transcript both pass through normalized(), so the comparison sees the
 * same form on each side. A pass builds one Transcript, which normalises the call once, and hands
 * it to the functions that build each kind of line.
 */
#include "LiveSummaryEvidence.h"

#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::LiveSummaryEvidence {

QString collapsedWhitespace(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar unit : text) {
        if (unit.isSpace()) {
            // A space is owed only once something has been written, and is paid only before the
            // next visible character. That drops white space at both ends: "  a \n b " becomes "a
            // b".
            pendingSpace = !result.isEmpty();
            continue;
        }
        if (pendingSpace) {
            result.append(u' ');
            pendingSpace = false;
        }
        result.append(unit);
    }
    return result;
}

QString normalized(const QString &text)
{
    const QString collapsed = collapsedWhitespace(text);
    // Most calls are ASCII or Cyrillic without special casing; QString's mapping agrees with the
    // root locale's there and avoids a round trip through ICU over the whole transcript.
    const bool simple = std::all_of(collapsed.cbegin(), collapsed.cend(), [](QChar unit) {
        const char16_t code = unit.unicode();
        // One unit outside these ranges, such as a curly apostrophe, sends the whole text through
        // text::lowercased(). A quote and its transcript can therefore take different paths, so
        // widen the ranges only where both mappings agree.
        return code < 0x80 || (code >= 0x0400 && code <= 0x045F);
    });
    return simple ? collapsed.toLower() : text::lowercased(collapsed);
}

Transcript::Transcript(const QString &transcript)
    : m_normalized(normalized(transcript))
{ }

bool Transcript::contains(const QString &quote) const
{
    const QString key = normalized(quote);
    // QString::contains() is true for an empty string, so without the first test a blank quote
    // would pass as evidence.
    return !key.isEmpty() && m_normalized.contains(key);
}

// Normalises the whole transcript on every call; for several quotes, a Transcript does that work
// once.
bool containsEvidence(const QString &quote, const QString &transcript)
{
    const QString key = normalized(quote);
    return !key.isEmpty() && normalized(transcript).contains(key);
}

std::optional<LiveSummaryItem> item(const QString &text, const QString &quote, const Transcript &transcript)
{
    const QString cleanText = text::trimmed(text);
    const QString cleanQuote = text::trimmed(quote);
    if (cleanText.isEmpty() || !transcript.contains(cleanQuote))
        return std::nullopt;
    // The quote keeps its own letter case and inner spacing, since normalising serves only the
    // comparison.
    return LiveSummaryItem { cleanText, cleanQuote };
}

std::optional<LiveSummaryAction> action(
    const QString &text, const std::optional<QString> &rationale, const QString &quote, const Transcript &transcript)
{
    const QString cleanText = text::trimmed(text);
    const QString cleanQuote = text::trimmed(quote);
    if (cleanText.isEmpty() || !transcript.contains(cleanQuote))
        return std::nullopt;
    return LiveSummaryAction { cleanText, text::trimmed(rationale.value_or(QString())), cleanQuote };
}

std::optional<LiveSummaryCoaching> coaching(const QString &text, const std::optional<QString> &rationale,
    const QString &quote, const QString &audience, const Transcript &transcript)
{
    if (text::lowercased(text::trimmed(audience)) != u"self"_s)
        return std::nullopt;
    const QString cleanText = text::trimmed(text);
    const QString cleanQuote = text::trimmed(quote);
    if (cleanText.isEmpty() || !transcript.contains(cleanQuote))
        return std::nullopt;
    return LiveSummaryCoaching { cleanText, text::trimmed(rationale.value_or(QString())), cleanQuote, u"self"_s };
}

std::optional<LiveSummaryChapter> chapter(
    const QString &title, const QString &gist, const QString &quote, const Transcript &transcript)
{
    const QString cleanTitle = text::trimmed(title);
    const QString cleanGist = text::trimmed(gist);
    const QString cleanQuote = text::trimmed(quote);
    // A blank gist rejects the chapter, unlike a missing rationale, which the functions above
    // accept as empty.
    if (cleanTitle.isEmpty() || cleanGist.isEmpty() || !transcript.contains(cleanQuote))
        return std::nullopt;
    return LiveSummaryChapter { cleanTitle, cleanGist, cleanQuote };
}

} // namespace velmora::LiveSummaryEvidence
