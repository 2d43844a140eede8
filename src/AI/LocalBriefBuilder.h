#pragma once

// The brief of an upcoming meeting made on this device from the user's own saved calls, shown at
// once and kept until the backend's brief replaces it. Pure but for the recall's embedder; main
// thread.

#include "AI/DecisionRecallService.h"
#include "Integrations/BriefService.h"
#include "Models/MeetingBrief.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

struct SavedSession;
struct UpcomingMeeting;

namespace LocalBriefBuilder {

// What the saved calls recall for one meeting, each list as its recall gives it.
struct Recalled
{
    QList<BriefService::Source> repeatedPromises;
    QList<BriefService::Source> priorMeetings;
    QList<BriefService::Source> commitments;
    QList<BriefService::Source> questions;

    // The backend request's order: promises, prior meetings, commitments, questions.
    QList<BriefService::Source> sources() const;
};

Recalled recall(const UpcomingMeeting &meeting, const QList<SavedSession> &sessions, const SkillTextEmbedder &embedder,
    DecisionRecallService::EvidenceScope evidenceScope);

// Open items: the promises, then the commitments ("STILL OPEN" marks an overdue one); points: the
// prior meetings, then the questions; the meeting's title as headline. None when the brief would
// have no focus lines.
std::optional<MeetingBrief> assemble(const UpcomingMeeting &meeting, const Recalled &recalled);

// recall() then assemble().
std::optional<MeetingBrief> build(const UpcomingMeeting &meeting, const QList<SavedSession> &sessions,
    const SkillTextEmbedder &embedder, DecisionRecallService::EvidenceScope evidenceScope);

// The text after a leading "[call · date]" label, trimmed; the text unchanged when it has no such
// label or nothing follows it.
QString withoutLeadingLabel(const QString &text);

} // namespace LocalBriefBuilder

} // namespace velmora
