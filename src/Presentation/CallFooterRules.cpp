/*
 * Turns the decisions and secrets counts into texts, symbols and show-or-hide answers, as plain
 * functions that keep no state between calls. `section` is the centre of the decisions part: it
 * tests the two fold flags, then asks `emptyNotice`, and only then lists rows. `emptyNotice`
 * borrows its wording for an empty ledger from `filedSummary`, so the header and the card speak
 * alike. `showsHeaderSummary` tests the same flags as `section` with the opposite result, so the
 * two must change together.
 */
#include "CallFooterRules.h"

#include "Models/QuickPrompt.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace CapturedFooterRules {

QString filedSummary(qsizetype count, bool isLive)
{
    if (count == 0)
        return isLive ? u"Nothing yet. Log a decision when one lands"_s : u"Nothing yet. Start a call"_s;
    if (count == 1)
        return u"1 decision filed"_s;
    return QString::number(count) + u" decisions filed"_s;
}

std::optional<EmptyNotice> emptyNotice(GroundingReadState read, qsizetype count, bool isLive)
{
    // Listed decisions outrank the read state: with rows at hand, even an unavailable read gives
    // no notice and the rows stay on show.
    if (count != 0)
        return std::nullopt;
    switch (read.value) {
    case GroundingReadState::read:
        return EmptyNotice { GroundingReadState::read, filedSummary(0, isLive) };
    case GroundingReadState::notRead:
    // A muted read is reported as `notRead`, so a caller that compares `read` has no separate
    // muted case to handle.
    case GroundingReadState::muted:
        return EmptyNotice { GroundingReadState::notRead, u"Your Decision Ledger hasn't loaded yet — refresh"_s };
    case GroundingReadState::signedOut:
        return std::nullopt;
    case GroundingReadState::unavailable:
        return EmptyNotice { GroundingReadState::unavailable, u"Couldn't reach your Decision Ledger — retry"_s };
    }
    return std::nullopt;
}

bool showsHeaderSummary(qsizetype count, bool collapsed, bool summaryOnly)
{
    return count > 0 && (collapsed || summaryOnly);
}

Section section(GroundingReadState read, const QList<LedgerDecision> &decisions, bool isLive, int rowLimit,
    bool collapsed, bool summaryOnly)
{
    // Tested before the read state, so a folded footer hides a failure as well as the rows.
    if (collapsed || summaryOnly)
        return {};
    if (const std::optional<EmptyNotice> notice = emptyNotice(read, decisions.size(), isLive)) {
        const bool failed = notice->read == GroundingReadState::unavailable;
        return { failed ? Section::Kind::failure : Section::Kind::notice, notice->text, {} };
    }
    // An empty list without a notice is, for one, the signed-out read; without this return it
    // would become a card with no rows.
    if (decisions.isEmpty())
        return {};
    // With 5 decisions, a limit of 3 gives 3 rows and 2 more, and a limit of 9 gives 5 and 0. A
    // negative limit counts as 0, which keeps `first` within its valid range.
    const qsizetype shown = std::clamp<qsizetype>(rowLimit, 0, decisions.size());
    return { Section::Kind::card, {}, decisions.first(shown), decisions.size() - shown };
}

QString foldSymbol(bool collapsed)
{
    return collapsed ? u"chevron.right"_s : u"chevron.down"_s;
}

QString foldToolTip(bool collapsed)
{
    return collapsed ? u"Show the decisions"_s : u"Collapse the decisions"_s;
}

QString foldAccessibleName(bool collapsed)
{
    return collapsed ? u"Show decisions"_s : u"Collapse decisions"_s;
}

QString moreRowsText(qsizetype count)
{
    return u"+"_s + QString::number(count) + u" more"_s;
}

QString rowMeta(const LedgerDecision &decision, const QTimeZone &zone)
{
    const QString stamp = decision.decidedAt.value_or(decision.createdAt);
    // The zone can move the day: a stamp of 23:30 ending in Z, shown in a zone two hours ahead,
    // gives the following day.
    const QDateTime at = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    // Without an offset the text is already a local day (or no time at all).
    const QString date = at.isValid() && at.timeSpec() != Qt::LocalTime
        ? at.toTimeZone(zone).date().toString(Qt::ISODate)
        : text::prefixCharacters(stamp, 10);
    return date + u" · "_s + (decision.isLocal.value_or(false) ? u"captured locally"_s : decision.status);
}

QString rowToolTip(const LedgerDecision &decision)
{
    return u"Edit “"_s + decision.title + u"”"_s;
}

bool isDecided(const LedgerDecision &decision)
{
    return decision.status == u"decided"_s;
}

std::optional<QuickPrompt> logDecisionPrompt(const QList<QuickPrompt> &catalogue)
{
    for (const QuickPrompt &prompt : catalogue)
        if (prompt.id == u"logdecision"_s)
            return prompt;
    return std::nullopt;
}

QString logDecisionToolTip(bool hasTranscript)
{
    return hasTranscript ? u"Capture the decision just made and file it here"_s
                         : u"Available once the call has something to quote"_s;
}

LedgerReadTrigger ledgerReadTrigger(int sessionEpoch, bool accountConnected)
{
    return { sessionEpoch, !accountConnected };
}

bool startsLedgerRead(
    bool onScreen, bool ledgerConfigured, const std::optional<LedgerReadTrigger> &running, LedgerReadTrigger now)
{
    // An empty `running` differs from every trigger, so the first read passes this test; an equal
    // trigger holds back a repeat.
    return onScreen && ledgerConfigured && running != now;
}

} // namespace CapturedFooterRules

namespace SecretsFooterText {

QString line(qint64 count)
{
    // Only 1 is singular, so 0 would read "0 secrets removed from prompts"; `isShown` is false for
    // that count.
    if (count == 1)
        return u"1 secret removed from prompts"_s;
    return QString::number(count) + u" secrets removed from prompts"_s;
}

QString accessibleLabel(qint64 count)
{
    return line(count) + u". See what was removed."_s;
}

bool isShown(qint64 total)
{
    return total >= 1;
}

QString breakdownHeading()
{
    return u"REMOVED BEFORE SENDING"_s;
}

QString breakdownNote()
{
    return u"Removed from prompts only — the transcript on "_s + PlatformWording::thisComputer()
        + u" keeps every word."_s;
}

} // namespace SecretsFooterText

} // namespace velmora
