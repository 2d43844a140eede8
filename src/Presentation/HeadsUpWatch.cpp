/*
 * Answers the display questions of the heads-ups pane and its signals list from plain values. The
 * functions keep no state and change nothing, so a caller passes a fresh snapshot for each answer.
 * The manual scan, the indicator and part of the block's visibility share one test of whether the
 * call is being watched.
 */
#include "HeadsUpWatch.h"

#include "BlindSpotPanelPresentation.h"
#include "Models/Suggestion.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace HeadsUpWatch {

namespace {

bool watchesCall(const Inputs &inputs)
{
    return inputs.recording && inputs.blindSpotsEnabled && !inputs.snoozed;
}

} // namespace

bool showsBlock(const Inputs &inputs)
{
    return inputs.hasSuggestions || watchesCall(inputs) || inputs.hasRhetoricNote || inputs.hasFacilitationNote
        || (inputs.factCheckDuringCalls && inputs.hasFactClaims);
}

QString emptyStateTitle(bool recording)
{
    return recording ? u"Nothing raised yet."_s : u"Ridav uzivu appear while a call is recording."_s;
}

bool canScan(const Inputs &inputs, const std::function<std::optional<QString>()> &unavailableReason)
{
    if (!watchesCall(inputs))
        return false;
    // A standard scan is allowed here without looking at the opportunity scan or asking for a
    // reason.
    if (inputs.mode == BlindSpotMode::standard)
        return true;
    // The order matters: a running scan refuses before the callback is asked, and an empty
    // callback is never called, which would throw; it counts as no reason against scanning.
    return !inputs.opportunityIsRunning && !(unavailableReason && unavailableReason().has_value());
}

Indicator indicator(const Inputs &inputs)
{
    if (!watchesCall(inputs) || !inputs.loopRunning)
        return Indicator::none;
    return inputs.scanInFlight ? Indicator::scanning : Indicator::watching;
}

QString indicatorHelp(Indicator indicator)
{
    switch (indicator) {
    case Indicator::scanning:
        return u"Scanning now"_s;
    case Indicator::watching:
        return u"Watching this call"_s;
    case Indicator::none:
        break;
    }
    return {};
}

QString unreadTitle(int count)
{
    return QString::number(count) + u" new"_s;
}

QString unreadHelp(int count)
{
    return QString::number(count) + u" new — click to mark as read"_s;
}

QString unreadAccessibleName(int count)
{
    return QString::number(count) + u" new ridav uzivu, mark as read"_s;
}

} // namespace HeadsUpWatch

namespace SignalsList {

int foldedCount(const QList<Suggestion> &suggestions, const QSet<QUuid> &unseen, bool expandedOlder)
{
    const int count = int(suggestions.size());
    if (expandedOlder || count < 4)
        return 0;
    const auto firstUnseen = std::find_if(suggestions.cbegin(), suggestions.cend(),
        [&](const Suggestion &suggestion) { return unseen.contains(suggestion.id); });
    // With six cards and none unseen, three fold. If the card at index 1 is the first unseen one,
    // min(1, 3) folds only the card before it; an unseen card at index 5 still leaves three
    // folded.
    const int alwaysFolded = count - 3;
    if (firstUnseen == suggestions.cend())
        return alwaysFolded;
    return std::min(int(firstUnseen - suggestions.cbegin()), alwaysFolded);
}

QString earlierLabel(int folded)
{
    return QString::number(folded) + u" earlier blind spot"_s + (folded == 1 ? QString() : u"s"_s);
}

QString factCheckFlagLabel(qsizetype claims)
{
    return QString::number(claims) + u" fact"_s + (claims == 1 ? QString() : u"s"_s) + u" to review"_s;
}

bool showsStatusLine(const BlindSpotPanelPresentation &panel, const std::optional<QString> &opportunityStatus)
{
    if (!panel.statusText || panel.tone == BlindSpotStatusTone::hidden)
        return false;
    // A warning shows beside the opportunity line; another visible tone gives way to it, even when
    // that line is an empty string.
    return panel.tone == BlindSpotStatusTone::warning || !opportunityStatus.has_value();
}

} // namespace SignalsList

} // namespace velmora
