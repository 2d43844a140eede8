/*
 * Builds a meeting's brief in two stages that can also be used apart. Recalling runs four separate
 * searches over the saved calls and keeps their results in separate lists; assembling reads only
 * those lists and the meeting's title. No state is kept between calls, so one recalled set can
 * feed both a brief and the joined list of sources.
 */
#include "AI/LocalBriefBuilder.h"

#include "AI/BriefRecallSources.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::LocalBriefBuilder {

QList<BriefService::Source> Recalled::sources() const
{
    // The lists are joined without a check for duplicates: a source found by two recalls appears
    // twice.
    return repeatedPromises + priorMeetings + commitments + questions;
}

Recalled recall(const UpcomingMeeting &meeting, const QList<SavedSession> &sessions, const SkillTextEmbedder &embedder,
    DecisionRecallService::EvidenceScope evidenceScope)
{
    return Recalled {
        .repeatedPromises = BriefRecallSources::repeatedPromises(meeting, sessions, evidenceScope),
        .priorMeetings = BriefRecallSources::build(meeting, sessions, embedder, evidenceScope),
        .commitments = BriefRecallSources::commitments(meeting, sessions, embedder, evidenceScope),
        .questions = BriefRecallSources::questions(meeting, sessions, embedder, evidenceScope),
    };
}

QString withoutLeadingLabel(const QString &text)
{
    if (!text.startsWith(u'['))
        return text;
    // The first closing bracket ends the label, so "[Sync] Send [v2] deck" gives "Send [v2] deck".
    const qsizetype close = text.indexOf(u']');
    if (close < 0)
        return text;
    const QString rest = text::trimmed(text.mid(close + 1));
    return rest.isEmpty() ? text : rest;
}

std::optional<MeetingBrief> assemble(const UpcomingMeeting &meeting, const Recalled &recalled)
{
    MeetingBrief brief;
    brief.headline = meeting.title;
    // The marker is looked for in the whole source text, label included, and in capitals only:
    // "still open" does not count.
    for (const QList<BriefService::Source> *list : { &recalled.repeatedPromises, &recalled.commitments })
        for (const BriefService::Source &source : *list)
            brief.openFromLastTime.append({ withoutLeadingLabel(source.text),
                source.text.contains(u"STILL OPEN"_s, Qt::CaseSensitive), u"participant"_s });
    for (const QList<BriefService::Source> *list : { &recalled.priorMeetings, &recalled.questions })
        for (const BriefService::Source &source : *list)
            brief.points.append({ withoutLeadingLabel(source.text), source.server, source.readFor });
    // Asked only after both loops, since either may supply the focus lines.
    if (brief.focusLines().isEmpty())
        return std::nullopt;
    return brief;
}

std::optional<MeetingBrief> build(const UpcomingMeeting &meeting, const QList<SavedSession> &sessions,
    const SkillTextEmbedder &embedder, DecisionRecallService::EvidenceScope evidenceScope)
{
    return assemble(meeting, recall(meeting, sessions, embedder, evidenceScope));
}

} // namespace velmora::LocalBriefBuilder
