#pragma once

#include "Models/Suggestion.h"

#include <QLocale>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// What a blind-spot card shows of its record: which rows it has and their texts, decided here so
// they are tested without a window. The card itself only lays them out.
namespace BlindSpotCardText {

// The header's label, upper-cased: "ASK", "RISK", "MISSING", "ADVICE", "HUNCH".
QString kindLabel(SuggestionKind kind);
QString kindSymbol(SuggestionKind kind);

bool isCovered(const Suggestion &card);
// The cover button shows only with a cover action, on a card not covered yet.
bool showsCoverButton(const Suggestion &card, bool canCover);

// "Covered: “…”" when covered with covered evidence (an empty one counts) and evidence is not hidden.
std::optional<QString> coveredLine(const Suggestion &card, bool hideEvidence);
QString coveredAccessibleLabel(const Suggestion &card);

// The analysis line: the profile's display summary, when the card carries a profile.
std::optional<QString> analysisLine(const Suggestion &card);

// The quote row: evidence that is not blank, unless hidden; quoted as stored, not trimmed.
struct Quote
{
    std::optional<QString> header; // "From the call · " and the time of day with seconds
    QString quoted;
    QString accessibleLabel;

    bool operator==(const Quote &) const = default;
};
std::optional<Quote> quote(const Suggestion &card, bool hideEvidence, const QLocale &locale);

// One citation block of the sources list.
struct Source
{
    QString providerName;
    std::optional<QUrl> link; // only an address the evidence rules accept as safe
    QString excerpt; // between “ and ”
    QString checked; // "Checked …", with " · Cached evidence" for a stale read
    std::optional<QString> reportingWindow; // "Reporting window: …"

    bool operator==(const Source &) const = default;
};
// Empty when the card cites nothing; evidence hiding never hides sources.
QList<Source> sources(const Suggestion &card, const QLocale &locale);

// The test block of a testable hunch.
struct TestBlock
{
    QString claim;
    std::optional<QString> cheapTest;
    std::optional<QString> testAccessibleLabel; // "Say this to test it: …"
    std::optional<QString> ifWrong; // "If wrong: …", only for a non-empty cost

    bool operator==(const TestBlock &) const = default;
};
std::optional<TestBlock> testBlock(const Suggestion &card);
// The copy button shows for a testable hunch with a test sentence.
bool showsCopyButton(const Suggestion &card);
QString copyLabel(bool copied);
QString copySymbol(bool copied);

QString rhetoricAccessibleLabel(const QString &note);
QString facilitationAccessibleLabel(const QString &note);

} // namespace BlindSpotCardText

} // namespace velmora
