#pragma once

#include "Models/AI/LedgerDecision.h"
#include "Models/GroundingSourceRead.h"

#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace velmora {

struct QuickPrompt;

// What the decisions footer under the live call shows and when it reads the ledger: pure rules
// over the decisions facade's state, so they are tested without a window.
namespace CapturedFooterRules {

// What stands in the card's place when no decision is listed: `read` is `read` (the ledger holds
// nothing for this call), `notRead` (not loaded yet) or `unavailable` (the read failed).
struct EmptyNotice
{
    GroundingReadState read;
    QString text;

    bool operator==(const EmptyNotice &) const = default;
};

// The header's count line and the empty card's line.
QString filedSummary(qsizetype count, bool isLive);
// None when something is listed, and for a signed-out read (nothing at all shows then).
std::optional<EmptyNotice> emptyNotice(GroundingReadState read, qsizetype count, bool isLive);

// The header carries the count line only when something was filed and the card is not shown.
bool showsHeaderSummary(qsizetype count, bool collapsed, bool summaryOnly);

// What stands under the header.
struct Section
{
    enum class Kind { nothing, notice, failure, card };
    Kind kind = Kind::nothing;
    // The notice's text for `notice` and `failure`.
    QString text;
    // The rows of the card: the first `rowLimit` decisions, in order, and how many more there are.
    QList<LedgerDecision> rows;
    qsizetype moreCount = 0;

    bool operator==(const Section &) const = default;
};
Section section(GroundingReadState read, const QList<LedgerDecision> &decisions, bool isLive, int rowLimit,
    bool collapsed, bool summaryOnly);

// The fold toggle's symbol, tooltip and accessible name.
QString foldSymbol(bool collapsed);
QString foldToolTip(bool collapsed);
QString foldAccessibleName(bool collapsed);

// The card's last line when it lists fewer decisions than there are: "+2 more".
QString moreRowsText(qsizetype count);

// A row's line under the title: the day of the decision's date (of its creation when it has
// none), " · ", then "captured locally" for a local decision or its status. A time with an
// offset gives its day in `zone`; any other text gives its first ten characters.
QString rowMeta(const LedgerDecision &decision, const QTimeZone &zone = QTimeZone::systemTimeZone());
QString rowToolTip(const LedgerDecision &decision);
// Only the exact status "decided" counts.
bool isDecided(const LedgerDecision &decision);

// The catalogue's "logdecision" prompt; none when it has none (the button then shows nothing).
std::optional<QuickPrompt> logDecisionPrompt(const QList<QuickPrompt> &catalogue);
QString logDecisionToolTip(bool hasTranscript);

// The identity of the footer's automatic read: a new one starts whenever it changes (an account
// session installed, an account connected or disconnected).
struct LedgerReadTrigger
{
    int sessionEpoch = 0;
    bool unclaimed = true;

    bool operator==(const LedgerReadTrigger &) const = default;
};
LedgerReadTrigger ledgerReadTrigger(int sessionEpoch, bool accountConnected);
// Whether the footer starts a read now: it is on screen over a configured ledger, and no read
// runs for this trigger yet.
bool startsLedgerRead(
    bool onScreen, bool ledgerConfigured, const std::optional<LedgerReadTrigger> &running, LedgerReadTrigger now);

} // namespace CapturedFooterRules

// The one-line bar that counts the secrets taken out of prompts before they were sent.
namespace SecretsFooterText {

// "1 secret removed from prompts", else the count followed by " secrets removed from prompts".
QString line(qint64 count);
// The bar's accessible label: the line followed by ". See what was removed.".
QString accessibleLabel(qint64 count);
// The bar shows only once something was removed.
bool isShown(qint64 total);
// The breakdown's heading and the note under its rows.
QString breakdownHeading();
QString breakdownNote();

} // namespace SecretsFooterText

} // namespace velmora
