#pragma once

#include "Models/AI/LiveSummaryBriefing.h"

#include <QString>

#include <optional>

// The evidence gate of the live briefing: a line is shown only when the words it quotes occur in
// the call's transcript, compared after collapsing white space and lower-casing (punctuation,
// quotation marks and accents count).
namespace velmora::LiveSummaryEvidence {

// Split at every white-space character (line breaks included), empty pieces dropped, joined with
// single spaces; trimmed.
QString collapsedWhitespace(const QString &text);
// collapsedWhitespace(), then lower-cased.
QString normalized(const QString &text);

// A transcript normalised once, against which a pass tests every quote of a reply.
class Transcript final
{
public:
    explicit Transcript(const QString &transcript);
    // False for a quote that is empty once normalised.
    bool contains(const QString &quote) const;
    const QString &normalizedText() const { return m_normalized; }

private:
    QString m_normalized;
};

bool containsEvidence(const QString &quote, const QString &transcript);

// Each takes the reply's members as sent; text and quote are trimmed, the text must not be blank
// and the quote must be evidence. A missing rationale becomes the empty string.
std::optional<LiveSummaryItem> item(const QString &text, const QString &quote, const Transcript &transcript);
std::optional<LiveSummaryAction> action(
    const QString &text, const std::optional<QString> &rationale, const QString &quote, const Transcript &transcript);
// Only coaching for "self" (trimmed, any letter case) survives; its audience becomes "self".
std::optional<LiveSummaryCoaching> coaching(const QString &text, const std::optional<QString> &rationale,
    const QString &quote, const QString &audience, const Transcript &transcript);
// Title and gist must both be non-blank.
std::optional<LiveSummaryChapter> chapter(
    const QString &title, const QString &gist, const QString &quote, const Transcript &transcript);

} // namespace velmora::LiveSummaryEvidence
