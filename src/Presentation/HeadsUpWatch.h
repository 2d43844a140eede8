#pragma once

#include "Models/BlindSpotScanDelay.h"
#include "Models/CallAnalysisProfile.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace velmora {

struct BlindSpotPanelPresentation;
struct Suggestion;

// The store's live-watch state that the heads-ups pane and its signals list read beside the
// cards themselves.
struct LiveWatchState
{
    bool recording = false;
    bool loopRunning = false;
    bool opportunityIsRunning = false;
    BlindSpotMode mode = BlindSpotMode::standard;
    // Any value, the empty string too, stands for the opportunity scan's own line.
    std::optional<QString> opportunityStatusMessage;
    std::optional<QDateTime> lastEmptyScanAt;
    BlindSpotScanDelay scanDelay = BlindSpotScanDelay::none;
    QString effectiveCallGoal;
    QString rhetoricNote;
    QString facilitationNote;

    bool operator==(const LiveWatchState &) const = default;
};

// What the heads-ups pane's header shows: whether the watch is on the call, the unread count and
// whether a manual scan may run.
namespace HeadsUpWatch {

enum class Indicator { scanning, watching, none };

struct Inputs
{
    bool recording = false;
    bool blindSpotsEnabled = false;
    bool snoozed = false;
    bool loopRunning = false;
    bool scanInFlight = false;
    bool hasSuggestions = false;
    bool hasRhetoricNote = false;
    bool hasFacilitationNote = false;
    bool hasFactClaims = false;
    bool factCheckDuringCalls = false;
    BlindSpotMode mode = BlindSpotMode::standard;
    bool opportunityIsRunning = false;
};

// The block is shown, and the pane's empty state hidden, while any of these has something.
bool showsBlock(const Inputs &inputs);
QString emptyStateTitle(bool recording);
// `unavailableReason` is asked only for a missed-opportunities scan that is not running.
bool canScan(const Inputs &inputs, const std::function<std::optional<QString>()> &unavailableReason);
Indicator indicator(const Inputs &inputs);
// "Scanning now", "Watching this call", or empty.
QString indicatorHelp(Indicator indicator);

QString unreadTitle(int count);
QString unreadHelp(int count);
QString unreadAccessibleName(int count);

} // namespace HeadsUpWatch

// How the signals list folds its earlier cards and words its flags.
namespace SignalsList {

// The earlier cards left folded: none once expanded or under four cards; else those before the
// first unseen one, always leaving the last three.
int foldedCount(const QList<Suggestion> &suggestions, const QSet<QUuid> &unseen, bool expandedOlder);
QString earlierLabel(int folded);
QString factCheckFlagLabel(qsizetype claims);
// The status line shows unless it is a plain one while the opportunity scan has a line of its own.
bool showsStatusLine(const BlindSpotPanelPresentation &panel, const std::optional<QString> &opportunityStatus);

} // namespace SignalsList

} // namespace velmora
