// The workspace and the saved calls: reset for a new recording, new call, eviction at an account
// boundary, restoring a saved call, and deleting calls.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"

#include "AI/RedactingGateway.h"
#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/Composer/Composer.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Audio/SessionAudioRecorder.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/RecordingContextDetector.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString researchFilePrefix = u"Research · "_s;

RecordingContextSelection defaultRecordingContext()
{
    return RecordingContextSelection(RecordingContextSelection::Mode::meeting);
}

} // namespace

// MARK: Reset, new call and eviction

void AppState::resetForNewRecording(
    const std::optional<QString> &ownerID, bool keepingPreparedIntent, bool preservingAssistantDialog)
{
    invalidateBlindSpotWork();
    // Transcript, answers, polish and audio of the previous call go first.
    clearAll(preservingAssistantDialog);
    m_transcriptEnhancement->cancel();
    // A new id per call: the previous call's file is never written again by this one.
    currentSessionID = QUuid::createUuid();
    m_decisionLedger->forgetDecisionsFiledThisCall();
    OutboundRedactionLog::shared().reset();
    currentSessionOwnerAccountID = ownerID ? *ownerID : m_accountScope->historyOwnerID();
    if (!keepingPreparedIntent) {
        meetingTitle = QString();
        setCallGoal(QString());
        callAnalysisProfile = CallAnalysisProfile();
    }
    callAnalysisProfileRevision = callAnalysisProfileRevision.value() + 1;
    opportunityStatusMessage = std::nullopt;
    opportunityIsRunning = false;
    updateMeetingNotes(std::nullopt);
    detectedRecordingContext = RecordingContextKind::meeting;
    hasDetectedRecordingContext = false;
    suggestionsSnoozedThisCall = false;
    isViewingRestoredSession = false;
    suggestedMeetingTitle = std::nullopt;

    QList<ImportedContextFile> kept;
    for (const ImportedContextFile &file : LiveHistoryContextService::removingAll(contextFiles.value()))
        if (!file.name.startsWith(researchFilePrefix))
            kept.append(file);
    contextFiles = kept;

    callDigest.clear();
    suggestions = QList<Suggestion>();
    m_promptRuns->forgetDismissedSuggestions();
    blindSpotFailureMessage = std::nullopt;
    blindSpotAttempts = 0;
    blindSpotSuccesses = 0;
    blindSpotEmptyResults = 0;
    blindSpotFailures = 0;
    blindSpotCycleEvaluations = 0;
    blindSpotLastSuccessAt.reset();
    blindSpotLastFailureAt.reset();
    blindSpotLastAttemptID.reset();
    blindSpotLastBackendCorrelationID.reset();
    blindSpotLastStartedAt.reset();
    blindSpotLastCompletedAt.reset();
    blindSpotLastResultCount.reset();
    lastEmptyBlindSpotScanAt = std::nullopt;
    blindSpotLastOutcome.reset();
    blindSpotLastProvider.reset();
    blindSpotLastModel.reset();
    blindSpotLastProviderLatencyMs.reset();
    blindSpotLastCacheHit.reset();
    blindSpotLastProviderAttemptCount.reset();
    blindSpotActiveAttemptGeneration.reset();
    blindSpotActiveAttemptSessionID.reset();
    syntheticBlindSpotTraceGoal.reset();
    lastSyntheticBlindSpotTrace.reset();
    blindSpotLastProbeIDs.clear();
    blindSpotLastGrounded = false;
    blindSpotScanInFlight = false;
    m_factCheck->clearClaims();
    rhetoricNote = QString();
    facilitationNote = QString();
    blindSpotProfileRefreshPending = false;
    blindSpotRefreshRequested = false;
    blindSpotScheduleRefreshRequested = false;
    if (blindSpotRefreshDebounce) {
        blindSpotRefreshDebounce->cancel();
        blindSpotRefreshDebounce.reset();
    }
    efficiencyFollowUp = std::nullopt;
    sessionOpenQuestions = std::nullopt;
    // The previous call's engine switches are not this call's.
    m_route->setEngineTransitions(QList<EngineTransitionRecord>());
    m_retainedAudio->clearSeconds();
    if (!preservingAssistantDialog)
        m_liveAnswer->setFollowUpPrompts(QList<QuickPrompt>());
    m_liveAnswer->setStage(std::nullopt);
    callAttendeeCount = 0;
}

void AppState::clearDeletedRestoredWorkspaceContext()
{
    contextFiles = QList<ImportedContextFile>();
    contextNotes = QString();
    appliedAccountContextSet.reset();
    m_navigation->updateTranscriptSelection(QString());
    m_composer->dropPendingClarification();
    m_answerActions->clearOffers();
    m_transcriptEnhancement->setNote(std::nullopt);
    lastChunkText.clear();
}

bool AppState::startNewCall()
{
    if (m_recording->status().value().kind != appstate::RecordingStatus::idle)
        return false;
    // The workspace is replaced only once the call in it is safe somewhere.
    if (!m_savedCalls->save(false))
        return false;
    supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now());
    resetForNewRecording(std::nullopt, false, false);
    if (!hasChosenRecordingContext.value())
        recordingContextSelection = defaultRecordingContext();
    detectedRecordingContext = RecordingContextKind::meeting;
    hasDetectedRecordingContext = false;
    contextFiles = QList<ImportedContextFile>();
    callAgenda = CallAgenda();
    clearDeletedRestoredWorkspaceContext();
    lastError = std::nullopt;
    m_savedCalls->reload();
    return true;
}

void AppState::evictWorkspaceIfUnauthorized(const QString &ownerID)
{
    const bool occupied = isViewingRestoredSession.value() || !transcript.isEmpty() || !aiHistory.value().isEmpty()
        || !contextFiles.value().isEmpty() || !m_liveAnswer->answer().value().text.isEmpty()
        || meetingNotesRTF.value().has_value() || !text::trimmed(meetingTitle.value()).isEmpty()
        || !text::trimmed(contextNotes.value()).isEmpty();
    if (m_recording->isSessionLive() || currentSessionOwnerAccountID == ownerID || !occupied)
        return;
    supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now());
    resetForNewRecording(ownerID, false, false);
    m_recording->setStatus(appstate::RecordingStatus::idle);
    recordingContextSelection = defaultRecordingContext();
    detectedRecordingContext = RecordingContextKind::meeting;
    hasDetectedRecordingContext = false;
    clearDeletedRestoredWorkspaceContext();
}

bool AppState::canStartNewCall() const
{
    if (m_recording->status().value().kind != appstate::RecordingStatus::idle)
        return false;
    if (!transcript.isEmpty() || !aiHistory.value().isEmpty() || !m_liveAnswer->answer().value().text.isEmpty()
        || !text::trimmed(meetingTitle.value()).isEmpty())
        return true;
    return !m_accountScope->allContextFiles().isEmpty();
}

// MARK: Restore

void AppState::restoreSession(const SavedSession &session)
{
    if (m_recording->status().value().kind != appstate::RecordingStatus::idle || m_savedCalls->isDeleted(session.id))
        return;
    if (!LiveHistoryContextService::isVisible(session, m_accountScope->historyOwnerID())) {
        lastError = u"This saved call belongs to another account or needs a legacy ownership migration."_s;
        return;
    }
    m_finalPass->cancel();
    m_transcriptEnhancement->cancel();
    // The call in the workspace is saved before it is replaced; when it cannot be, nothing is.
    if (currentSessionID != session.id && !m_savedCalls->save(false))
        return;

    // A running answer belongs to the call being replaced; its stream must not reach this one.
    supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now());
    clearAnswerMachinery();
    m_factCheck->clearResults();

    // The previous call's audio is retired: late results and post-call work on it are stale.
    m_recording->advanceChunkGeneration();
    m_recording->setGenerationToken(nullptr);
    m_finalPass->discardRetainedAudio();

    currentSessionID = session.id;
    currentSessionOwnerAccountID = session.ownerAccountID;
    isViewingRestoredSession = true;

    QList<TranscriptEntry> entries = session.entries;
    if (session.transcriptionEngine)
        for (TranscriptEntry &entry : entries)
            if (!entry.transcriptionEngine())
                entry = entry.replacingTranscriptionEngine(session.transcriptionEngine);
    transcript = entries;
    m_recording->setMicrophoneNamingGap(std::nullopt);
    m_livePolish->restore(session.polishedLinesByEntryID());
    meetingTitle = session.title;
    setCallGoal(session.goal);
    callAnalysisProfile = session.analysisProfile && session.analysisProfile->version == 1 ? *session.analysisProfile
                                                                                           : CallAnalysisProfile();
    callAnalysisProfileRevision = callAnalysisProfileRevision.value() + 1;
    opportunityStatusMessage = std::nullopt;
    opportunityIsRunning = false;
    recordingContextSelection = session.recordingContext.value_or(defaultRecordingContext());
    const QStringList titles = session.title.isEmpty() ? QStringList() : QStringList { session.title };
    detectedRecordingContext = RecordingContextDetector::infer(titles, {}, {});
    hasDetectedRecordingContext = !session.title.isEmpty();
    m_liveAnswer->restore(
        session.aiResponse, session.aiResponsePrompt.value_or(QString()), session.aiResponseExportTitle);
    m_liveAnswer->restoreTrace(session.aiResponseActivity);
    aiHistory = session.aiHistory.value_or(QList<AIExchange>());
    aiExchangeEvidence = aiHistory.value();
    contextFiles = LiveHistoryContextService::removingAll(ImportedContextFile::filteringForAccount(
        session.contextFiles.value_or(QList<ImportedContextFile>()), m_accountScope->contextOwnerNamespace()));
    contextNotes = session.contextNotes.value_or(QString());
    appliedAccountContextSet.reset();
    updateMeetingNotes(session.notesRTF);
    suggestions = session.suggestions.value_or(QList<Suggestion>());
    m_factCheck->restoreClaims(session.factClaims.value_or(QList<FactClaim>()));
    rhetoricNote = session.rhetoricNote.value_or(QString());
    facilitationNote = session.facilitationNote.value_or(QString());
    efficiencyFollowUp = session.followUp;
    sessionOpenQuestions = session.openQuestions;
    m_route->setEngineTransitions(session.engineTransitions.value_or(QList<EngineTransitionRecord>()));
    suggestionsSnoozedThisCall = false;
    m_transcriptEnhancement->setNote(std::nullopt);
    lastChunkText.clear();
    callDigest = session.digest;
    m_recording->setStartedAt(session.startedAt);
    provisional = QMap<TranscriptSource::Value, QString>();
    lastError = std::nullopt;
    // What is on screen now is what the file holds.
    m_savedCalls->markSaved();
}

QList<ImportedCallStarters::Starter> AppState::importedCallStarters() const
{
    // Asked each time the feed is drawn: an answer ends it before the transcript is joined.
    if (!isViewingRestoredSession.value() || !aiHistory.value().isEmpty())
        return {};
    QStringList lines;
    lines.reserve(transcript.size());
    for (const TranscriptEntry &entry : transcript.value())
        lines.append(entry.text());
    return ImportedCallStarters::starters(lines.join(u'\n'), false, 3);
}

// MARK: Deleting saved calls

bool AppState::liveCallHoldsSession(const QUuid &id) const
{
    const appstate::RecordingStatus::Kind kind = m_recording->status().value().kind;
    return currentSessionID == id && (m_recording->isSessionLive() || kind == appstate::RecordingStatus::starting);
}

void AppState::deleteSession(const QUuid &id)
{
    const QString owner = m_accountScope->historyOwnerID();
    const std::shared_ptr<SessionStore> &sessionStore = m_savedCalls->sessionStore();
    if (!sessionStore || !sessionStore->load(id, owner))
        return;
    // The recording still writes this file; deleting it now would leave the rest of the call
    // never saved.
    if (liveCallHoldsSession(id)) {
        lastError = u"Stop the recording before deleting this call."_s;
        return;
    }
    if (!m_meetingSync->queueLocalDeletion({ id }, owner))
        return;
    m_savedCalls->retire({ id });
    m_meetingSync->cancelUpload(id, owner);
    contextFiles = LiveHistoryContextService::removing(id, contextFiles.value());
    const appstate::RecordingStatus::Kind kind = m_recording->status().value().kind;
    if (currentSessionID == id && !m_recording->isSessionLive() && kind != appstate::RecordingStatus::starting
        && kind != appstate::RecordingStatus::stopping) {
        resetForNewRecording(owner, false, false);
        clearDeletedRestoredWorkspaceContext();
    }
    const QString retry
        = u"The saved call is still on "_s + PlatformWording::thisComputer() + u" and will be retried: "_s;
    bool removed = false;
    try {
        switch (sessionStore->inspectForDeletion(id, owner)) {
        case SessionStore::DeletionInspection::missing:
            removed = true;
            break;
        case SessionStore::DeletionInspection::notOwned:
            lastError
                = u"This saved call changed ownership before deletion. Nothing from another profile was removed."_s;
            break;
        case SessionStore::DeletionInspection::owned:
            sessionStore->deleteVerified(id, owner);
            removed = true;
            break;
        }
    } catch (const Error &error) {
        lastError = retry + error.userMessage();
    }
    if (removed && !MeetingDeletionOutbox::completeLocalDeletion(id, owner, userDefaults()))
        lastError = u"The call was removed, but its deletion journal could not be updated. Brindove will verify it "
                    u"again next launch."_s;
    m_savedCalls->reload();
}

void AppState::clearAllHistory()
{
    const std::shared_ptr<SessionStore> &sessionStore = m_savedCalls->sessionStore();
    if (!sessionStore)
        return;
    const QString owner = m_accountScope->historyOwnerID();
    // The owner's calls as the listing knows them: only files new or changed since are read, and
    // never a call's lines.
    QSet<QUuid> ids;
    for (const SavedSessionSummary &listed : m_savedCalls->listNow())
        if (listed.session.ownerAccountID == owner && !liveCallHoldsSession(listed.session.id))
            ids.insert(listed.session.id);
    if (m_recording->status().value().kind == appstate::RecordingStatus::stopping
        && currentSessionOwnerAccountID == owner)
        ids.insert(currentSessionID);
    if (!m_meetingSync->queueLocalDeletion(ids, owner))
        return;
    m_savedCalls->retire(ids);
    m_meetingSync->cancelUploads(owner, ids);
    contextFiles = LiveHistoryContextService::removingAll(contextFiles.value());

    QList<QUuid> ordered(ids.cbegin(), ids.cend());
    std::sort(ordered.begin(), ordered.end(),
        [](const QUuid &a, const QUuid &b) { return json::uuidString(a) < json::uuidString(b); });
    QStringList failures;
    for (const QUuid &id : std::as_const(ordered)) {
        const QString name = json::uuidString(id);
        try {
            switch (sessionStore->inspectForDeletion(id, owner)) {
            case SessionStore::DeletionInspection::missing:
                break;
            case SessionStore::DeletionInspection::notOwned:
                failures.append(name + u": ownership changed"_s);
                continue;
            case SessionStore::DeletionInspection::owned:
                sessionStore->deleteVerified(id, owner);
                break;
            }
        } catch (const Error &error) {
            failures.append(name + u": "_s + error.userMessage());
            continue;
        }
        if (!MeetingDeletionOutbox::completeLocalDeletion(id, owner, userDefaults()))
            failures.append(name + u": journal update failed"_s);
    }
    const appstate::RecordingStatus::Kind kind = m_recording->status().value().kind;
    if (ids.contains(currentSessionID) && !m_recording->isSessionLive() && kind != appstate::RecordingStatus::starting
        && kind != appstate::RecordingStatus::stopping) {
        resetForNewRecording(owner, false, false);
        clearDeletedRestoredWorkspaceContext();
    }
    m_savedCalls->reload();
    if (!failures.isEmpty())
        lastError = u"Some saved calls are still on "_s + PlatformWording::thisComputer() + u" and will be retried: "_s
            + failures.join(u"; "_s);
}

} // namespace velmora
