#include "AppState/SyntheticReplay/SyntheticReplay.h"

#include "Dev/SortedJson.h"
#include "Dev/SyntheticCallReplayService.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

SyntheticReplay::SyntheticReplay(SyntheticReplayContext context)
    : m_context(std::move(context))
{ }

std::optional<SyntheticCallReplayLease> SyntheticReplay::captureLease(const QUuid &expectedCallID) const
{
    if (!m_context.gateOpen)
        return std::nullopt;
    const SyntheticReplayCall call = m_context.call();
    // Exact emptiness: a title of one space is the user's and blocks the lease.
    const bool untouched = call.sessionID == expectedCallID && call.idle && !call.viewingRestoredSession
        && !call.streaming && !call.attaching && !call.contextImporting && call.transcript.isEmpty()
        && call.answerText.isEmpty() && call.assistantHistoryEmpty && !call.pendingDecisionReview
        && !call.clarificationPending && !call.contextInEffect && call.contextNotes.isEmpty() && !call.imagesPending
        && call.meetingTitle.isEmpty() && call.callGoal.isEmpty() && !call.meetingNotes && !call.startOrStopTask
        && !call.finalPassOrDiarizationTask;
    if (!untouched)
        return std::nullopt;
    const std::optional<AccountOperationContext> account = m_context.captureAccount();
    if (!account)
        return std::nullopt;
    return SyntheticCallReplayLease { call.sessionID, call.chunkGeneration, call.statusRevision, *account,
        std::make_shared<SyntheticCallReplayService::TranscriptOwnership>(
            SyntheticCallReplayService::TranscriptOwnership {
                SyntheticCallReplayService::transcriptDigest(call.transcript) }) };
}

bool SyntheticReplay::leaseIsCurrent(const SyntheticCallReplayLease &lease, bool allowingPrompt) const
{
    if (!m_context.gateOpen || !lease.transcriptOwnership)
        return false;
    const SyntheticReplayCall call = m_context.call();
    return call.sessionID == lease.callID && call.chunkGeneration == lease.generation
        && call.statusRevision == lease.statusRevision
        && SyntheticCallReplayService::transcriptDigest(call.transcript) == lease.transcriptOwnership->digest
        && call.idle && !call.startOrStopTask && !call.attaching && !call.contextImporting
        && (allowingPrompt || !call.streaming) && m_context.accountIsCurrent(lease.account);
}

bool SyntheticReplay::prepare(const SyntheticCallReplayLease &lease, const QDateTime &start)
{
    if (!leaseIsCurrent(lease, false) || !m_context.call().transcript.isEmpty())
        return false;
    m_context.setRecordingStartedAt(start);
    return true;
}

std::optional<SyntheticCallReplayService::CallMetadata> SyntheticReplay::metadata(
    const SyntheticCallReplayLease &lease) const
{
    if (!leaseIsCurrent(lease, true))
        return std::nullopt;
    const SyntheticReplayCall call = m_context.call();
    SyntheticCallReplayService::CallMetadata metadata = m_context.describeCall();
    const QString callID = lease.callID.toString(QUuid::WithoutBraces);
    metadata.callID = callID;
    metadata.transcriptCount = call.transcript.size();
    metadata.pendingDecisionReview = call.pendingDecisionReview.has_value();
    if (call.pendingDecisionReview) {
        metadata.draftSHA256
            = SyntheticCallReplayService::hash(SortedJson::encode(call.pendingDecisionReview->toJson().toVariantMap()));
        metadata.draftCallID = callID;
    }
    metadata.transcriptSHA256 = SyntheticCallReplayService::transcriptDigest(call.transcript);
    // Exact emptiness, as the lease reads them.
    metadata.callGoalBlank = call.callGoal.isEmpty();
    metadata.effectiveCallGoalBlank = call.effectiveCallGoal.isEmpty();
    metadata.meetingTitleBlank = call.meetingTitle.isEmpty();
    metadata.evidenceBoundaryClear = boundaryClear(call);
    metadata.connectedAppsGroundingEnabled = call.connectedAppsGrounding;
    metadata.ledgerGroundingEnabled = call.ledgerGrounding;
    metadata.aiStreaming = call.streaming;
    metadata.responsePromptID = call.answerPromptID;
    return metadata;
}

bool SyntheticReplay::boundaryClear(const SyntheticReplayCall &call)
{
    return !call.viewingRestoredSession && !call.contextInEffect && call.contextNotes.isEmpty() && !call.imagesPending
        && !call.meetingNotes && call.meetingTitle.isEmpty() && call.callGoal.isEmpty()
        && call.effectiveCallGoal.isEmpty() && call.assistantHistoryEmpty && !call.clarificationPending
        && (!call.answerPromptID || *call.answerPromptID == u"logdecision"_s);
}

bool SyntheticReplay::evidenceBoundaryClear() const
{
    return boundaryClear(m_context.call());
}

std::optional<SyntheticCallReplayService::Evidence> SyntheticReplay::evidence(
    const SyntheticCallReplayLease &lease, const QString &expectedTranscriptSHA256) const
{
    if (!leaseIsCurrent(lease, true))
        return std::nullopt;
    const SyntheticReplayCall call = m_context.call();
    if (!boundaryClear(call) || expectedTranscriptSHA256.isEmpty())
        return std::nullopt;
    // A decision drafted with grounding from outside the call is not the replay's alone.
    if (call.pendingDecisionReview && (call.connectedAppsGrounding || call.ledgerGrounding))
        return std::nullopt;
    if (SyntheticCallReplayService::transcriptDigest(call.transcript) != expectedTranscriptSHA256)
        return std::nullopt;
    return SyntheticCallReplayService::Evidence { lease.callID.toString(QUuid::WithoutBraces),
        SyntheticCallReplayService::transcriptLines(call.transcript), call.pendingDecisionReview };
}

} // namespace velmora::appstate
