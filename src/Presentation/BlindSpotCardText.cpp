/*
 * Turns a stored suggestion card into the strings, symbols and optional rows that a card view lays
 * out. The functions keep no state, so each answer depends on its arguments alone, and the rows
 * can be asked for in any order. An empty optional or list means the row is left out, while an
 * empty string is still a row. The locale-dependent texts, the quote's time and a source's check
 * date, take the locale as an argument and convert to local time first.
 */
#include "Presentation/BlindSpotCardText.h"

#include "Models/AI/OpportunityEvidence.h"
#include "Platform/Text/InternetDateTime.h"

#include <QDateTime>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace velmora::BlindSpotCardText {

QString kindLabel(SuggestionKind kind)
{
    return kind.exportLabel().toUpper();
}

QString kindSymbol(SuggestionKind kind)
{
    switch (kind.value) {
    case SuggestionKind::question:
        return u"questionmark.bubble"_s;
    case SuggestionKind::risk:
        return u"exclamationmark.triangle"_s;
    case SuggestionKind::missingInfo:
        return u"magnifyingglass"_s;
    case SuggestionKind::advice:
        return u"lightbulb"_s;
    case SuggestionKind::hypothesis:
        return u"binoculars.fill"_s;
    }
    // Reached by a kind that no case names; it shares the question symbol, so a symbol name is
    // returned for every value.
    return u"questionmark.bubble"_s;
}

bool isCovered(const Suggestion &card)
{
    return card.coveredAt.has_value();
}

bool showsCoverButton(const Suggestion &card, bool canCover)
{
    return canCover && !isCovered(card);
}

std::optional<QString> coveredLine(const Suggestion &card, bool hideEvidence)
{
    if (!isCovered(card) || !card.coveredEvidence || hideEvidence)
        return std::nullopt;
    return u"Covered: “"_s + *card.coveredEvidence + u"”"_s;
}

// Does not check whether the card is covered. Without covered evidence the label is the prefix
// alone, so coveredLine decides whether there is a row to label.
QString coveredAccessibleLabel(const Suggestion &card)
{
    return u"Covered on the call: "_s + card.coveredEvidence.value_or(QString());
}

std::optional<QString> analysisLine(const Suggestion &card)
{
    if (!card.analysisProfile)
        return std::nullopt;
    return card.analysisProfile->displaySummary();
}

namespace {

// The locale's short time style with seconds added where it has none.
QString blindSpotTimeWithSeconds(const QTime &time, const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // A format that already has seconds is left alone. Otherwise they go right after the minutes,
    // ahead of any AM/PM mark: "h:mm AP" becomes "h:mm:ss AP". A format without "mm" stays as it
    // is.
    if (!format.contains(u's')) {
        const qsizetype minutes = format.indexOf(u"mm"_s);
        if (minutes >= 0)
            format.insert(minutes + 2, u":ss"_s);
    }
    return locale.toString(time, format);
}

} // namespace

std::optional<Quote> quote(const Suggestion &card, bool hideEvidence, const QLocale &locale)
{
    if (hideEvidence || !card.evidence || card.evidence->trimmed().isEmpty())
        return std::nullopt;
    Quote made;
    // Without a timestamp the header stays unset, but the quote is still made.
    if (card.evidenceTimestamp)
        made.header
            = u"From the call · "_s + blindSpotTimeWithSeconds(card.evidenceTimestamp->toLocalTime().time(), locale);
    made.quoted = u"“"_s + *card.evidence + u"”"_s;
    made.accessibleLabel = u"Quoted from the call: "_s + *card.evidence;
    return made;
}

QList<Source> sources(const Suggestion &card, const QLocale &locale)
{
    QList<Source> made;
    if (!card.citations)
        return made;
    for (const OpportunityCitation &citation : *card.citations) {
        Source source;
        source.providerName = citation.providerName;
        // A refused address costs the source only its link; provider, excerpt and check time are
        // still listed. Strict parsing rejects a malformed address instead of repairing it, and
        // one without a host is dropped too.
        if (const std::optional<QString> safe = OpportunityEvidence::safeURL(citation.url)) {
            const QUrl url(*safe, QUrl::StrictMode);
            if (url.isValid() && !url.host().isEmpty())
                source.link = url;
        }
        source.excerpt = u"“"_s + citation.excerpt + u"”"_s;
        // A stored card's number may be anything: no date reads as the start of 1970.
        const QDateTime retrieved = text::dateFromUnixSeconds(citation.retrievedAt)
                                        .value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
                                        .toLocalTime();
        // The order of month, day and year is the same in every locale; the month's name and the
        // time follow the locale.
        source.checked = u"Checked "_s + locale.toString(retrieved.date(), u"MMM d, yyyy"_s) + u", "_s
            + locale.toString(retrieved.time(), QLocale::ShortFormat);
        if (citation.staleAge)
            source.checked += u" · Cached evidence"_s;
        if (citation.reportingWindow)
            source.reportingWindow = u"Reporting window: "_s + *citation.reportingWindow;
        made.append(source);
    }
    return made;
}

std::optional<TestBlock> testBlock(const Suggestion &card)
{
    if (!card.isTestableHypothesis())
        return std::nullopt;
    TestBlock made;
    // A missing claim becomes an empty string and the block is still made.
    made.claim = card.claim.value_or(QString());
    if (card.cheapTest) {
        made.cheapTest = *card.cheapTest;
        made.testAccessibleLabel = u"Say this to test it: "_s + *card.cheapTest;
    }
    // An empty cost is dropped, whereas an empty cheapTest above still counts as present.
    if (card.costOfMissing && !card.costOfMissing->isEmpty())
        made.ifWrong = u"If wrong: "_s + *card.costOfMissing;
    return made;
}

bool showsCopyButton(const Suggestion &card)
{
    // Asks testBlock first, so a test sentence on a card that is not a testable hypothesis brings
    // up no button.
    return testBlock(card).has_value() && card.cheapTest.has_value();
}

QString copyLabel(bool copied)
{
    return copied ? u"Copied"_s : u"Copy the test"_s;
}

QString copySymbol(bool copied)
{
    return copied ? u"checkmark"_s : u"doc.on.doc"_s;
}

QString rhetoricAccessibleLabel(const QString &note)
{
    return u"Rhetoric watch: "_s + note;
}

QString facilitationAccessibleLabel(const QString &note)
{
    return u"Facilitation: "_s + note;
}

} // namespace velmora::BlindSpotCardText
