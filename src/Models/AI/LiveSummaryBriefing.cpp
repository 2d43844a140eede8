/*
 * Builds the ids of briefing lines and the phases of the live summary. An id joins a line's text
 * or title to its quote, so it changes when either does. Each phase factory starts from a default
 * phase and sets only the fields its kind uses.
 */
#include "LiveSummaryBriefing.h"

namespace velmora {

namespace {

// The separator keeps the boundary visible: "ab" with "c" and "a" with "bc" would otherwise both
// give "abc".
QString liveSummaryKey(const QString &first, const QString &second)
{
    return first + QChar(0x1F) + second;
}

} // namespace

QString LiveSummaryItem::id() const
{
    return liveSummaryKey(text, quote);
}

// The rationale is left out, so rewording it alone keeps the id.
QString LiveSummaryAction::id() const
{
    return liveSummaryKey(text, quote);
}

QString LiveSummaryCoaching::id() const
{
    return liveSummaryKey(text, quote);
}

QString LiveSummaryChapter::id() const
{
    return liveSummaryKey(title, quote);
}

LiveSummaryPhase LiveSummaryPhase::refreshing()
{
    LiveSummaryPhase phase;
    phase.kind = Kind::refreshing;
    return phase;
}

LiveSummaryPhase LiveSummaryPhase::briefed(LiveSummaryBriefing briefing)
{
    LiveSummaryPhase phase;
    phase.kind = Kind::briefed;
    phase.briefing = std::move(briefing);
    return phase;
}

LiveSummaryPhase LiveSummaryPhase::quiet(std::optional<QString> reason, QDateTime at)
{
    LiveSummaryPhase phase;
    phase.kind = Kind::quiet;
    phase.reason = std::move(reason);
    phase.at = std::move(at);
    return phase;
}

LiveSummaryPhase LiveSummaryPhase::failed(QString message)
{
    LiveSummaryPhase phase;
    phase.kind = Kind::failed;
    phase.message = std::move(message);
    return phase;
}

LiveSummaryPhase LiveSummaryPhase::briefedOrIdle(const std::optional<LiveSummaryBriefing> &latest)
{
    return latest ? briefed(*latest) : idle();
}

} // namespace velmora
