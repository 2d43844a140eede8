#pragma once

// What the saved calls tell a pre-call brief about one upcoming meeting: excerpts of earlier
// calls recalled for its title, the commitments and open questions of the related calls, and the
// promises made again and again that this meeting's calls share. Pure; main thread.

#include "AI/DecisionRecallService.h"
#include "Integrations/BriefService.h"

#include <QList>

namespace velmora {

struct SavedSession;
struct UpcomingMeeting;

namespace BriefRecallSources {

// "prior-meetings", at most 3, under either scope.
QList<BriefService::Source> build(const UpcomingMeeting &meeting, const QList<SavedSession> &sessions,
    const SkillTextEmbedder &embedder, DecisionRecallService::EvidenceScope scope);
// "open-commitments" of the related calls, most recent first, at most 5; none for transcripts only.
QList<BriefService::Source> commitments(const UpcomingMeeting &meeting, const QList<SavedSession> &sessions,
    const SkillTextEmbedder &embedder, DecisionRecallService::EvidenceScope scope);
// "open-questions" of the related calls, most recent call first, at most 3; none for transcripts only.
QList<BriefService::Source> questions(const UpcomingMeeting &meeting, const QList<SavedSession> &sessions,
    const SkillTextEmbedder &embedder, DecisionRecallService::EvidenceScope scope);
// "STILL OPEN" promises that stand in a call matching the meeting by title, at most 5; none for
// transcripts only.
QList<BriefService::Source> repeatedPromises(
    const UpcomingMeeting &meeting, const QList<SavedSession> &sessions, DecisionRecallService::EvidenceScope scope);

} // namespace BriefRecallSources

} // namespace velmora
