// The workspace: reset for a new recording, clearing, new call, eviction at an account boundary,
// restoring a saved call, deleting calls, and the snapshot every save writes.

#include "Workspace.h"

#include "AI/DecisionLogService.h"
#include "AI/RedactingGateway.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AppStateRecords.h"
#include "AppState/Composer/Composer.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppState/TranscriptLines.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Models/CallAgenda.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/ImportedContextFile.h"
#include "Models/RecordingContextDetector.h"
#include "Models/SavedFollowUp.h"
#include "Models/Suggestion.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

RecordingContextSelection defaultRecordingContext()
{
    return RecordingContextSelection(RecordingContextSelection::Mode::meeting);
}

// Empty text is saved as an absent field, and restoreSession reads an absent field back as empty
// text, so the two forms mean the same in a saved call.
std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The list form of the same rule: no suggestions are written as nullopt and come back as an empty
// list.
template<typename T> std::optional<QList<T>> nonEmpty(const QList<T> &list)
{
    return list.isEmpty() ? std::nullopt : std::optional<QList<T>>(list);
}

// Looks for a context file that was made from the given call. togglePastCallContext uses it after
// a failed attach, to tell a call that is already attached from one that found no room.
bool holdsPastCall(const QList<ImportedContextFile> &files, const QUuid &sessionID)
{
    return std::any_of(files.cbegin(), files.cend(),
        [&](const ImportedContextFile &file) { return file.sourceSessionID == sessionID; });
}

const QString pastCallNoRoom = u"No room to add this call as context — remove an attached past call first."_s;

} // namespace

Workspace::Workspace(WorkspaceContext context)
    : m_context(std::move(context))
{
    // Runs in the body, once m_context is built, because the notifiers are attached to properties
    // reached through it.
    watchEdits();
}

Workspace::~Workspace() = default;

// MARK: Reset, clearing, new call and eviction

void Workspace::markRecordingContextDetected()
{
    publish(m_hasDetectedRecordingContext, true);
}

void Workspace::adoptCallAnalysisProfile(const CallAnalysisProfile &profile)
{
    // The profile is published before the revision, so whoever reacts to the new revision already
    // reads the new profile.
    publish(m_callAnalysisProfile, profile);
    StoreProperty<quint64> &revision = m_context.callAnalysisProfileRevision;
    // Readers can compare revisions in place of profiles: going from 4 to 5 says that work based
    // on 4 is out of date, even if the profile was set to an equal value.
    publish(revision, revision.value() + 1);
}

void Workspace::resetForNewRecording(
    const std::optional<QString> &ownerID, bool keepingPreparedIntent, bool preservingAssistantDialog)
{
    WorkspaceContext &store = m_context;
    // Comes before any data is emptied, so blind-spot work of the old call is called off while its
    // data is still whole.
    store.invalidateBlindSpotWork();
    // Transcript, answers, polish and audio of the previous call go first.
    clearAll(preservingAssistantDialog);
    store.transcriptEnhancement.cancel();
    // A new id per call: the previous call's file is never written again by this one.
    store.callID = QUuid::createUuid();
    // Told after the id has changed, as in restoreSession, so a connector that asks for the call's
    // id gets the new one. The callback may be empty.
    if (store.beginConnectorCall)
        store.beginConnectorCall();
    store.decisionLedger.forgetDecisionsFiledThisCall();
    OutboundRedactionLog::shared().reset();
    // With no owner given, as from startNewCall, the call belongs to the current history owner.
    // Eviction and deletion pass the owner they acted for, so a later account check compares
    // against that one.
    store.callOwner = ownerID ? *ownerID : store.accountScope.historyOwnerID();
    // Title, goal and profile may have been typed for the coming call before it starts; the flag
    // lets them survive the reset. Everything below is cleared in both cases.
    if (!keepingPreparedIntent) {
        publish(store.meetingTitle, QString());
        store.setCallGoal(QString());
        publish(m_callAnalysisProfile, CallAnalysisProfile());
    }
    // Moves even when the profile was kept, because the call it applies to is a new one and
    // results for the old revision no longer fit.
    publish(store.callAnalysisProfileRevision, store.callAnalysisProfileRevision.value() + 1);
    publish(store.opportunityStatusMessage, std::nullopt);
    publish(store.opportunityIsRunning, false);
    store.updateMeetingNotes(std::nullopt);
    publish(store.detectedRecordingContext, RecordingContextKind::meeting);
    publish(m_hasDetectedRecordingContext, false);
    publish(store.suggestionsSnoozedThisCall, false);
    publish(m_viewingRestoredSession, false);
    publish(store.suggestedMeetingTitle, std::nullopt);

    QList<ImportedContextFile> kept;
    // Drops what removingAll drops and then the research files; other context files stay for the
    // new recording. The list is built first and published once, so the edit watch does not fire
    // for each file.
    for (const ImportedContextFile &file : LiveHistoryContextService::removingAll(store.contextFiles.value()))
        if (!store.isResearchFile(file.id))
            kept.append(file);
    publish(store.contextFiles, kept);

    store.callDigest.clear();
    publish(store.suggestions, QList<Suggestion>());
    store.promptRuns.forgetDismissedSuggestions();
    store.forgetBlindSpotScans();
    store.factCheck.clearClaims();
    publish(store.rhetoricNote, QString());
    publish(store.facilitationNote, QString());
    store.forgetBlindSpotRefresh();
    publish(store.efficiencyFollowUp, std::nullopt);
    publish(store.sessionOpenQuestions, std::nullopt);
    // The previous call's engine switches are not this call's.
    store.route.setEngineTransitions(QList<EngineTransitionRecord>());
    store.retainedAudio.clearSeconds();
    // The prompts belong to the dialog, so they stay when the dialog stays; the stage below is
    // reset either way.
    if (!preservingAssistantDialog)
        store.liveAnswer.setFollowUpPrompts(QList<QuickPrompt>());
    store.liveAnswer.setStage(std::nullopt);
    store.callAttendeeCount = 0;
}

std::optional<SavedSessionSummary> Workspace::previewPastCall(const QUuid &sessionID) const
{
    // Attachable sessions are the gate for opening and attaching alike: a call missing from that
    // list yields nullopt, and openPastCall, addPastCallContext and togglePastCallContext all stop
    // on it.
    for (const SavedSessionSummary &summary : m_context.savedCalls.attachableSessions())
        if (summary.session.id == sessionID)
            return summary;
    return std::nullopt;
}

QCoro::Task<std::optional<SavedSession>> Workspace::openPastCall(TaskContext context, QUuid sessionID)
{
    // The listing entry, the account and the live call's id are taken before the read suspends.
    // They are what the state is compared with afterwards, since each can change while the file is
    // read.
    const std::optional<SavedSessionSummary> listed = previewPastCall(sessionID);
    const std::optional<AccountOperationContext> account = m_context.accountScope.captureOperationContext(false);
    if (!listed || !account)
        co_return std::nullopt;
    // Without this copy, a call opened for one recording could be handed to the next one, if the
    // user started a new call during the read.
    const QUuid liveCall = m_context.callID;
    QList<SavedSession> read = co_await m_context.savedCalls.open(context, { *listed });
    // An optional hook that runs between the read and the checks, so the checks below also cover a
    // change made while it is awaited.
    if (m_context.pastCallReadBeforeUse)
        co_await m_context.pastCallReadBeforeUse(u"open"_s);
    // The call must still be the live call's to draw on, for the same account and owner.
    const std::optional<SavedSessionSummary> still = previewPastCall(sessionID);
    // The result is dropped if the task was cancelled, the read returned nothing, the live call or
    // the account changed, the call left the attachable list, or its owner differs in the new
    // listing or in the file itself. Cancellation is tested first, being the cheapest to know.
    if (context.isCancelled() || read.isEmpty() || m_context.callID != liveCall
        || !m_context.accountScope.operationContextIsCurrent(*account, false) || !still
        || still->session.ownerAccountID != listed->session.ownerAccountID
        || read.first().ownerAccountID != listed->session.ownerAccountID)
        co_return std::nullopt;
    co_return std::move(read.first());
}

bool Workspace::addPastCallContext(const QUuid &sessionID, const std::optional<QList<QUuid>> &selecting)
{
    // The blocking form: it reads the call in place and then goes through the overload below,
    // which repeats the listing check. An unreadable file is logged and returned as false, leaving
    // the context files as they were.
    const std::optional<SavedSessionSummary> listed = previewPastCall(sessionID);
    if (!listed || !m_context.savedCalls.sessionStore())
        return false;
    SavedSession call;
    try {
        call = m_context.savedCalls.sessionStore()->open(*listed);
    } catch (const Error &error) {
        qCWarning(Log::general).nospace() << "event=past_call_attach_unreadable error=" << error.message();
        return false;
    }
    // Turning the list into a set drops repeated line ids. No selection stays nullopt and is not
    // turned into an empty set, so the two remain different requests.
    return addPastCallContext(call,
        selecting ? std::optional<QSet<QUuid>>(QSet<QUuid>(selecting->cbegin(), selecting->cend())) : std::nullopt);
}

bool Workspace::addPastCallContext(const SavedSession &call, const std::optional<QSet<QUuid>> &selecting)
{
    const std::optional<SavedSessionSummary> listed = previewPastCall(call.id);
    // The call handed in must still be the one listed for this owner.
    if (!listed || listed->session.ownerAccountID != call.ownerAccountID)
        return false;
    const QList<ImportedContextFile> &files = m_context.contextFiles.value();
    const QList<ImportedContextFile> next = LiveHistoryContextService::adding(call, selecting, files);
    // An unchanged list means nothing was attached, and no change is published. The bare false
    // does not say why, so togglePastCallContext looks at the files to find out.
    if (next == files)
        return false;
    // True when the call was attached before and is now attached differently, for example with
    // other lines selected. Work that may have used the old lines is then invalidated; a first
    // attachment leaves running work alone.
    const bool replacing = std::any_of(files.cbegin(), files.cend(),
        [&call](const ImportedContextFile &file) { return file.sourceSessionID == call.id; });
    if (replacing)
        m_context.invalidateMeetingHistoryWork();
    publish(m_context.contextFiles, next);
    return true;
}

bool Workspace::removePastCallContext(const QUuid &sessionID)
{
    const QList<ImportedContextFile> kept
        = LiveHistoryContextService::removing(sessionID, m_context.contextFiles.value());
    // The size tells whether anything went: three files in and three out means the call was not
    // attached, so no work is invalidated and false is returned.
    if (kept.size() == m_context.contextFiles.value().size())
        return false;
    // The work is called off before the files change, so that nothing still running on the removed
    // call counts as current once the new list is out.
    m_context.invalidateMeetingHistoryWork();
    publish(m_context.contextFiles, kept);
    return true;
}

void Workspace::togglePastCallContext(const QUuid &sessionID)
{
    // Removal is tried first, so a call that is attached gets detached without reading its file.
    // Only a call that was not attached goes on to the read.
    if (removePastCallContext(sessionID))
        return;
    if (!previewPastCall(sessionID))
        return;
    // The read runs as a task of the workspace and takes the id by value, since the caller's
    // reference may be gone by the time it resumes.
    m_tasks.spawn([this, sessionID](TaskContext context) -> QCoro::Task<void> {
        const std::optional<SavedSession> read = co_await openPastCall(context, sessionID);
        // Attaching checks again that the call is still eligible and what it was when listed.
        // A call that read but found no room says so; one that did not read was said by the open.
        if (read && !addPastCallContext(*read, std::nullopt)
            && !holdsPastCall(m_context.contextFiles.value(), sessionID))
            publish(m_context.lastError, pastCallNoRoom);
    });
}

std::optional<QList<QUuid>> Workspace::attachedPastCallLines(const QUuid &sessionID) const
{
    // The first file made from the session decides, and its selected line ids are returned as they
    // are. A call that is not attached gives nullopt.
    for (const ImportedContextFile &file : m_context.contextFiles.value())
        if (file.sourceSessionID == sessionID)
            return file.sourceSelectedLineIDs;
    return std::nullopt;
}

void Workspace::clearAll(bool preservingAssistantDialog)
{
    WorkspaceContext &store = m_context;
    // Work on the call's data is cancelled before the data is emptied.
    store.cancelDictation();
    store.recording.setMicrophoneNamingGap(std::nullopt);
    store.finalPass.cancel();
    store.finalPass.invalidateDiarization();
    // Post-call work started on the old audio sees that the audio changed.
    store.retainedAudio.invalidate();
    store.transcriptEnhancement.cancel();
    // Closed before the retained audio is dropped, so no capture thread refills it.
    store.closeCaptureGate();
    // Even a kept dialog ends its running answer: nothing of it may stream into the next call.
    store.supersedeActiveAI(AIExchangeStatus::cancelled, store.clock.now());

    // With the dialog kept, the answer, the history, its evidence and the answer machinery all
    // stay together. Clearing some of them would leave the shown history without the evidence or
    // the state that belongs to it.
    if (!preservingAssistantDialog) {
        store.liveAnswer.clear();
        publish(store.aiHistory, QList<AIExchange>());
        publish(store.aiExchangeEvidence, QList<AIExchange>());
        store.clearAnswerMachinery();
    }

    // From here on the flag no longer matters: fact-check results, transcript, polish, provisional
    // text and audio belong to the old recording, and even a kept dialog does not hold on to them.
    store.factCheck.clearResults();
    store.transcript.clear();
    store.livePolish.clear();
    publish(store.provisional, QMap<TranscriptSource::Value, QString>());
    store.lastChunkText.clear();
    store.retainedAudio.clear();
    store.finalPass.closeInterval();
    store.pendingTranscripts.show(std::nullopt);
    // No start time and a zero elapsed time go together; a snapshot taken in this state uses the
    // current time as its start.
    store.recording.setStartedAt(std::nullopt);
    store.recording.setElapsed(RecordingElapsed {});
    // Last, once the transcript is empty: late results of the old call are no longer admitted.
    store.recording.advanceChunkGeneration();
}

void Workspace::clearDeletedRestoredWorkspaceContext()
{
    // Clears what resetForNewRecording leaves behind: the remaining context files, the notes, the
    // applied context set, the transcript selection, a pending clarification, the answer offers
    // and the enhancement note. It is called right after that reset, by a new call, an eviction
    // and both ways of deleting.
    WorkspaceContext &store = m_context;
    publish(store.contextFiles, QList<ImportedContextFile>());
    publish(store.contextNotes, QString());
    store.appliedAccountContextSet.reset();
    store.navigation.updateTranscriptSelection(QString());
    store.composer.dropPendingClarification();
    store.answerActions.clearOffers();
    store.transcriptEnhancement.setNote(std::nullopt);
    store.lastChunkText.clear();
}

bool Workspace::startNewCall()
{
    WorkspaceContext &store = m_context;
    // Only an idle recorder may lose its workspace. While a recording starts, runs or stops, it
    // still writes into the state that would be emptied.
    if (store.recording.status().value().kind != RecordingStatus::idle)
        return false;
    // The workspace is replaced only once the call in it is safe somewhere.
    if (!store.savedCalls.saveIfChanged())
        return false;
    // The running answer is ended after the save, so a save that fails and returns false leaves it
    // running.
    store.supersedeActiveAI(AIExchangeStatus::cancelled, store.clock.now());
    resetForNewRecording(std::nullopt, false, false);
    // A context the user picked by hand carries over to the next call; otherwise the selection
    // goes back to the meeting default.
    if (!store.hasChosenRecordingContext.value())
        publish(store.recordingContextSelection, defaultRecordingContext());
    publish(store.detectedRecordingContext, RecordingContextKind::meeting);
    publish(m_hasDetectedRecordingContext, false);
    publish(store.contextFiles, QList<ImportedContextFile>());
    publish(store.callAgenda, CallAgenda());
    clearDeletedRestoredWorkspaceContext();
    publish(store.lastError, std::nullopt);
    // Reads the list again so that the call just saved appears in it.
    store.savedCalls.reload();
    return true;
}

void Workspace::evictWorkspaceIfUnauthorized(const QString &ownerID)
{
    WorkspaceContext &store = m_context;
    // Looks for anything a person could see or lose: a restored call, transcript, history, files,
    // answer text, notes or a title. Title and context notes are trimmed first, so a title of two
    // spaces does not count.
    const bool occupied = m_viewingRestoredSession.value() || !store.transcript.isEmpty()
        || !store.aiHistory.value().isEmpty() || !store.contextFiles.value().isEmpty()
        || !store.liveAnswer.answer().value().text.isEmpty() || store.meetingNotesRTF.value().has_value()
        || !text::trimmed(store.meetingTitle.value()).isEmpty() || !text::trimmed(store.contextNotes.value()).isEmpty();
    // A live recording is left alone, a workspace that already belongs to this owner stays, and an
    // empty one has nothing to remove. Otherwise the contents belong to somebody else and are
    // cleared.
    if (store.isSessionLive() || store.callOwner == ownerID || !occupied)
        return;
    store.supersedeActiveAI(AIExchangeStatus::cancelled, store.clock.now());
    // The new owner is passed on and becomes callOwner, so a second call for the same owner
    // returns at the test above.
    resetForNewRecording(ownerID, false, false);
    store.recording.setStatus(RecordingStatus::idle);
    publish(store.recordingContextSelection, defaultRecordingContext());
    publish(store.detectedRecordingContext, RecordingContextKind::meeting);
    publish(m_hasDetectedRecordingContext, false);
    clearDeletedRestoredWorkspaceContext();
}

bool Workspace::canStartNewCall() const
{
    const WorkspaceContext &store = m_context;
    // The same idle rule as in startNewCall, so the command is not offered where it would be
    // refused for a running recording.
    if (store.recording.status().value().kind != RecordingStatus::idle)
        return false;
    // With nothing in the workspace a new call would change nothing, so the answer depends on
    // content: transcript, history, answer text or a title that is more than spaces. Failing
    // those, attached context files are enough.
    if (!store.transcript.isEmpty() || !store.aiHistory.value().isEmpty()
        || !store.liveAnswer.answer().value().text.isEmpty() || !text::trimmed(store.meetingTitle.value()).isEmpty())
        return true;
    return !store.accountScope.allContextFiles().isEmpty();
}

// MARK: Restore

void Workspace::restoreSession(const SavedSession &session)
{
    WorkspaceContext &store = m_context;
    // A recording in progress keeps the workspace, and a call already marked as deleted must not
    // come back on screen while its file may still exist.
    if (store.recording.status().value().kind != RecordingStatus::idle || store.savedCalls.isDeleted(session.id))
        return;
    // Visibility is judged against the current history owner and before anything is cancelled, so
    // a refused call leaves the workspace and its running work as they were, with a message as the
    // only change.
    if (!LiveHistoryContextService::isVisible(session, store.accountScope.historyOwnerID())) {
        publish(
            store.lastError, u"This saved call belongs to another account or needs a legacy ownership migration."_s);
        return;
    }
    store.finalPass.cancel();
    store.transcriptEnhancement.cancel();
    // The call in the workspace is saved before it is replaced (unless it is on disk as it is);
    // when it cannot be, nothing is.
    if (store.callID != session.id && !store.savedCalls.saveIfChanged())
        return;

    // A running answer belongs to the call being replaced; its stream must not reach this one.
    store.supersedeActiveAI(AIExchangeStatus::cancelled, store.clock.now());
    // The dialog is replaced in whole by the saved one below, so what the old answers left behind
    // goes as well.
    store.clearAnswerMachinery();
    store.factCheck.clearResults();

    // The previous call's audio is retired: late results and post-call work on it are stale.
    store.recording.advanceChunkGeneration();
    // The old recording's token is dropped together with the advanced generation, so nothing that
    // checks either one takes the restored call for the recording that just ended.
    store.recording.setGenerationToken(nullptr);
    store.finalPass.discardRetainedAudio();

    // The id and the owner change together and before the contents are filled in, so a save made
    // from here on would go to the restored call's file and owner, not to the previous call's.
    store.callID = session.id;
    store.callOwner = session.ownerAccountID;
    if (store.beginConnectorCall)
        store.beginConnectorCall();
    publish(m_viewingRestoredSession, true);

    QList<TranscriptEntry> entries = session.entries;
    // A call saved with one engine for the whole lends it to lines that name none; lines with an
    // engine of their own keep it. Where no single engine was saved, as for a mixed call, the
    // unnamed lines stay unnamed, because either choice would be a guess.
    if (session.transcriptionEngine)
        for (TranscriptEntry &entry : entries)
            if (!entry.transcriptionEngine())
                entry = entry.replacingTranscriptionEngine(session.transcriptionEngine);
    store.transcript = entries;
    store.pendingTranscripts.show(session.pendingTranscript);
    store.recording.setMicrophoneNamingGap(std::nullopt);
    store.livePolish.restore(session.polishedLinesByEntryID());
    // Many of the fields published from here on are observed by watchEdits, and each change
    // reports an edit. That is why markSaved stands after the last of them; called earlier, a call
    // that was merely opened would count as changed.
    publish(store.meetingTitle, session.title);
    store.setCallGoal(session.goal);
    // A profile is taken over only when its version is 1. A missing profile or one of another
    // version is replaced by the default, since its fields cannot be assumed to mean the same.
    publish(m_callAnalysisProfile,
        session.analysisProfile && session.analysisProfile->version == 1 ? *session.analysisProfile
                                                                         : CallAnalysisProfile());
    // Raised so that analysis made for the previous call's profile is not taken as current for
    // this one.
    publish(store.callAnalysisProfileRevision, store.callAnalysisProfileRevision.value() + 1);
    publish(store.opportunityStatusMessage, std::nullopt);
    publish(store.opportunityIsRunning, false);
    publish(store.recordingContextSelection, session.recordingContext.value_or(defaultRecordingContext()));
    // An untitled call gives the detector an empty list and not a list with an empty title, and it
    // is marked as not detected below.
    const QStringList titles = session.title.isEmpty() ? QStringList() : QStringList { session.title };
    publish(store.detectedRecordingContext, RecordingContextDetector::infer(titles, {}, {}));
    publish(m_hasDetectedRecordingContext, !session.title.isEmpty());
    store.liveAnswer.restore(
        session.aiResponse, session.aiResponsePrompt.value_or(QString()), session.aiResponseExportTitle);
    store.liveAnswer.restoreTrace(session.aiResponseActivity);
    publish(store.aiHistory, session.aiHistory.value_or(QList<AIExchange>()));
    // Evidence is filled from the history just published, so both start out equal and a history
    // exchange has its counterpart there.
    publish(store.aiExchangeEvidence, store.aiHistory.value());
    // Saved files go through two filters: those of another account's namespace are dropped, then
    // whatever removingAll drops. currentSessionSnapshot applies the same pair when saving, so a
    // file barred on one side is barred on the other too.
    publish(store.contextFiles,
        LiveHistoryContextService::removingAll(ImportedContextFile::filteringForAccount(
            session.contextFiles.value_or(QList<ImportedContextFile>()), store.accountScope.contextOwnerNamespace())));
    publish(store.contextNotes, session.contextNotes.value_or(QString()));
    // The files now come from the saved call and not from an applied set, so the memory of such a
    // set is cleared.
    store.appliedAccountContextSet.reset();
    store.updateMeetingNotes(session.notesRTF);
    publish(store.suggestions, session.suggestions.value_or(QList<Suggestion>()));
    store.factCheck.restoreClaims(session.factClaims.value_or(QList<FactClaim>()));
    publish(store.rhetoricNote, session.rhetoricNote.value_or(QString()));
    publish(store.facilitationNote, session.facilitationNote.value_or(QString()));
    publish(store.efficiencyFollowUp, session.followUp);
    publish(store.sessionOpenQuestions, session.openQuestions);
    // Replaces the list, so engine switches of the previous call do not show up in this one; a
    // call saved without any gives an empty list.
    store.route.setEngineTransitions(session.engineTransitions.value_or(QList<EngineTransitionRecord>()));
    publish(store.suggestionsSnoozedThisCall, false);
    store.transcriptEnhancement.setNote(std::nullopt);
    store.lastChunkText.clear();
    store.callDigest = session.digest;
    store.recording.setStartedAt(session.startedAt);
    // The header shows when the call on screen began, not when the app was launched.
    if (session.startedAt.isValid())
        store.recording.setSessionDate(session.startedAt);
    publish(store.provisional, QMap<TranscriptSource::Value, QString>());
    publish(store.lastError, std::nullopt);
    // What is on screen now is what the file holds.
    store.savedCalls.markSaved();
    // An empty call has no transcript to look at, so opening one does not count as the milestone.
    // The callback may be unset.
    if (!session.entries.isEmpty() && store.reportOnce)
        store.reportOnce(AnalyticsEvent::of(AnalyticsEvent::Kind::firstTranscriptReviewed));
}

QList<ImportedCallStarters::Starter> Workspace::importedCallStarters() const
{
    const WorkspaceContext &store = m_context;
    // Asked each time the feed is drawn: an answer ends it before the transcript is joined.
    if (!m_viewingRestoredSession.value() || !store.aiHistory.value().isEmpty())
        return {};
    // The lines are gathered only once the checks above have passed, so a feed that needs no
    // starters does not pay for a long transcript at each redraw.
    QStringList lines;
    lines.reserve(store.transcript.size());
    for (const TranscriptEntry &entry : store.transcript.value())
        lines.append(entry.text());
    return ImportedCallStarters::starters(lines.join(u'\n'), false, 3);
}

// MARK: Deleting saved calls

bool Workspace::liveCallHoldsSession(const QUuid &id) const
{
    // Starting is tested apart from isSessionLive, because a call about to record already owns its
    // id and will write its file.
    const RecordingStatus::Kind kind = m_context.recording.status().value().kind;
    return m_context.callID == id && (m_context.isSessionLive() || kind == RecordingStatus::starting);
}

bool Workspace::renameSpeaker(const QString &oldName, const QString &newName)
{
    return m_context.transcript.renameSpeaker(oldName, newName);
}

void Workspace::deleteSession(const QUuid &id)
{
    WorkspaceContext &store = m_context;
    // The owner is read once and used for the listing check, the journal, the upload and the file,
    // so the steps cannot act for different accounts.
    const QString owner = store.accountScope.historyOwnerID();
    const std::shared_ptr<SessionStore> &sessionStore = store.savedCalls.sessionStore();
    if (!sessionStore)
        return;
    // The listing knows each call's owner without reading its lines.
    const QList<SavedSessionSummary> listed = store.savedCalls.listNow();
    // Both the id and the owner must match a listed call. An id that belongs to another profile
    // returns here, before the journal is touched.
    if (std::none_of(listed.cbegin(), listed.cend(), [&](const SavedSessionSummary &call) {
            return call.session.id == id && call.session.ownerAccountID == owner;
        }))
        return;
    // The recording still writes this file; deleting it now would leave the rest of the call
    // never saved.
    if (liveCallHoldsSession(id)) {
        publish(store.lastError, u"Stop the recording before deleting this call."_s);
        return;
    }
    // The deletion is journalled before anything else changes. If that fails, nothing has been
    // hidden or removed; if it succeeds, an interruption later on still leaves a record from which
    // the deletion can be finished.
    if (!store.meetingSync.queueLocalDeletion({ id }, owner))
        return;
    // Briefs, follow-ups and the running answer may have read the call.
    store.invalidateMeetingHistoryWork();
    // Retired calls leave the saved calls right away, though the file is deleted further down, so
    // that no save or listing in between treats the call as present.
    store.savedCalls.retire({ id });
    store.meetingSync.cancelUpload(id, owner);
    if (store.clearContextSuggestions)
        store.clearContextSuggestions();
    // The deleted call may also be attached as context for the call on screen; its text must not
    // stay there.
    publish(store.contextFiles, LiveHistoryContextService::removing(id, store.contextFiles.value()));
    const RecordingStatus::Kind kind = store.recording.status().value().kind;
    // If the deleted call is the one on screen, the workspace is emptied and gets a new id, so a
    // later save cannot write the deleted file again. A starting, live or stopping recording is
    // not reset, since it still uses the workspace.
    if (store.callID == id && !store.isSessionLive() && kind != RecordingStatus::starting
        && kind != RecordingStatus::stopping) {
        resetForNewRecording(owner, false, false);
        clearDeletedRestoredWorkspaceContext();
    }
    const QString retry
        = u"The saved call is still on "_s + PlatformWording::thisComputer() + u" and will be retried: "_s;
    // Becomes true only when the file was found missing or was deleted without an error. It
    // decides whether the journal entry may be closed.
    bool removed = false;
    try {
        // The file is inspected again because the listing above can be out of date. A missing file
        // counts as removed, so its entry does not linger; a file of another owner is left in
        // place with a message.
        switch (sessionStore->inspectForDeletion(id, owner)) {
        case SessionStore::DeletionInspection::missing:
            removed = true;
            break;
        case SessionStore::DeletionInspection::notOwned:
            publish(store.lastError,
                u"This saved call changed ownership before deletion. Nothing from another profile was removed."_s);
            break;
        case SessionStore::DeletionInspection::owned:
            // An error thrown here skips the line after it, so removed stays false, the journal
            // entry stays open and the message announces a retry.
            sessionStore->deleteVerified(id, owner);
            removed = true;
            break;
        }
    } catch (const Error &error) {
        publish(store.lastError, retry + error.userMessage());
    }
    // The journal is touched only after a removal. A failure to update it gets its own message,
    // because the file is gone and only the entry remains.
    if (removed && !MeetingDeletionOutbox::completeLocalDeletion(id, owner, store.defaults))
        publish(store.lastError,
            u"The call was removed, but its deletion journal could not be updated. Brindove will verify it "
            u"again next launch."_s);
    store.savedCalls.reload();
}

void Workspace::clearAllHistory()
{
    WorkspaceContext &store = m_context;
    const std::shared_ptr<SessionStore> &sessionStore = store.savedCalls.sessionStore();
    if (!sessionStore)
        return;
    const QString owner = store.accountScope.historyOwnerID();
    // The owner's calls as the listing knows them: only files new or changed since are read, and
    // never a call's lines.
    QSet<QUuid> ids;
    // Takes the owner's listed calls except the one being recorded: its file is still being
    // written, and deleting it would lose the rest of that call.
    for (const SavedSessionSummary &listed : store.savedCalls.listNow())
        if (listed.session.ownerAccountID == owner && !liveCallHoldsSession(listed.session.id))
            ids.insert(listed.session.id);
    // A call that is stopping may not be listed yet, so it is added by its id. The set keeps it
    // single if the listing had it too.
    if (store.recording.status().value().kind == RecordingStatus::stopping && store.callOwner == owner)
        ids.insert(store.callID);
    // Calls a running clear holds are journalled and hidden already; their files are its to delete.
    ids.subtract(m_clearingIDs);
    // A second request during a running clear ends here if it adds nothing: with five calls held
    // and the same five found, subtracting leaves none. If a sixth was saved meanwhile, only that
    // one goes on.
    if (ids.isEmpty() && clearsHistory())
        return;
    // As for a single call, the journal comes first and a failure stops everything before any call
    // is hidden.
    if (!store.meetingSync.queueLocalDeletion(ids, owner))
        return;
    if (!ids.isEmpty())
        store.invalidateMeetingHistoryWork();
    store.savedCalls.retire(ids);
    // The list drops them now; it is read again once their files are gone.
    store.savedCalls.reload();
    store.meetingSync.cancelUploads(owner, ids);
    // No past call may remain attached when the whole history goes, so the attachments are removed
    // in one step and not one id at a time.
    publish(store.contextFiles, LiveHistoryContextService::removingAll(store.contextFiles.value()));

    QList<QUuid> ordered(ids.cbegin(), ids.cend());
    // A set has no fixed order; sorting by the id's text gives the deletions and the failures
    // listed in the message a repeatable one.
    std::sort(ordered.begin(), ordered.end(),
        [](const QUuid &a, const QUuid &b) { return json::uuidString(a) < json::uuidString(b); });
    // Marked before the task starts, so that a clear requested before the task first runs already
    // leaves these calls out. finishClearingHistory takes the marks off again.
    m_clearingIDs.unite(ids);
    m_tasks.spawn([this, ordered = std::move(ordered), owner](TaskContext context) -> QCoro::Task<void> {
        co_await finishClearingHistory(context, ordered, owner);
    });
}

QCoro::Task<void> Workspace::finishClearingHistory(TaskContext context, QList<QUuid> ordered, QString owner)
{
    // The ids and the owner arrive by value, since they are used again after the coroutine has
    // suspended and the caller has returned.
    WorkspaceContext &store = m_context;
    // Made on first use and kept. Being serial, it runs the deletions of two overlapping clears
    // one after the other, not side by side.
    if (!m_deletionExecutor)
        m_deletionExecutor = std::make_shared<SerialExecutor>(u"SavedCallDeletion"_s);
    // A thousand calls are a thousand reads and deletions, and the journal fsyncs: the window keeps
    // drawing meanwhile. What is not finished (a quit during it) stays journalled for the launch
    // to complete.
    QStringList failures = co_await async::runOn(*m_deletionExecutor, context,
        [sessionStore = store.savedCalls.sessionStore(), ordered, owner, defaults = store.defaults](
            TaskContext work) -> QCoro::Task<QStringList> {
            // This part runs away from the main thread, so it works on the captured copies of the
            // store pointer, ids, owner and defaults and leaves the workspace alone; results
            // travel back as the returned list.
            QStringList failed;
            // The deletion journal is rewritten once for the whole set, not once a call.
            QSet<QUuid> removed;
            for (const QUuid &id : std::as_const(ordered)) {
                // Cancelling stops between two calls. The remaining ids enter neither list: they
                // are not reported as failures, and their journal entries stay open.
                if (work.isCancelled())
                    break;
                const QString name = json::uuidString(id);
                try {
                    switch (sessionStore->inspectForDeletion(id, owner)) {
                    case SessionStore::DeletionInspection::missing:
                        // A break leaves just the switch and reaches the insert below, so missing
                        // and deleted files both count as removed. The continue statements go on
                        // to the next call and skip it.
                        break;
                    case SessionStore::DeletionInspection::notOwned:
                        failed.append(name + u": ownership changed"_s);
                        continue;
                    case SessionStore::DeletionInspection::owned:
                        sessionStore->deleteVerified(id, owner);
                        break;
                    }
                } catch (const Error &error) {
                    // One unreadable or locked file does not end the run; it is noted by id and
                    // the others are still tried.
                    failed.append(name + u": "_s + error.userMessage());
                    continue;
                }
                removed.insert(id);
            }
            // The update covers the whole set, so if it fails, every removed call is reported.
            // With ten calls, eight removed and two failed, the message then names all ten: two
            // for their own reason and eight for the journal.
            if (!MeetingDeletionOutbox::completeLocalDeletions(removed, owner, defaults))
                for (const QUuid &id : std::as_const(ordered))
                    if (removed.contains(id))
                        failed.append(json::uuidString(id) + u": journal update failed"_s);
            co_return failed;
        });
    bool heldShownCall = false;
    // Runs after the deletions, back with the workspace, so the ids are compared with the call on
    // screen now and not with the one that was there when the clear began.
    for (const QUuid &id : std::as_const(ordered)) {
        // The marks come off for failed and skipped calls too, so that a later clear can take them
        // up again.
        m_clearingIDs.remove(id);
        heldShownCall = heldShownCall || id == store.callID;
    }
    const RecordingStatus::Kind kind = store.recording.status().value().kind;
    // The same rule as in deleteSession: an emptied workspace gets a new id, while a recording
    // that is starting, live or stopping keeps its own.
    if (heldShownCall && !store.isSessionLive() && kind != RecordingStatus::starting
        && kind != RecordingStatus::stopping) {
        resetForNewRecording(owner, false, false);
        clearDeletedRestoredWorkspaceContext();
    }
    store.savedCalls.reload();
    if (!failures.isEmpty())
        publish(store.lastError,
            u"Some saved calls are still on "_s + PlatformWording::thisComputer() + u" and will be retried: "_s
                + failures.join(u"; "_s));
}

// MARK: The snapshot and its watch

SavedSession Workspace::currentSessionSnapshot(const std::optional<QString> &ownerAccountID) const
{
    // A const reading of the whole workspace into one value; it changes nothing, so it can be
    // taken at any moment, also during a recording. What is written here has its counterpart in
    // restoreSession.
    const WorkspaceContext &store = m_context;
    const QList<TranscriptEntry> &entries = store.transcript.value();
    SavedSession session;
    session.id = store.callID;
    session.title = store.meetingTitle.value();
    // A call that never started recording has no start time and gets the current one, so two
    // snapshots of it can differ in this field alone.
    session.startedAt = store.recording.startedAt().value_or(store.clock.now());
    session.savedAt = store.clock.now();
    session.goal = store.callGoal.value();
    session.ownerAccountID = ownerAccountID;
    session.recordingContext = store.recordingContextSelection.value();
    session.entries = entries;
    // Finds the one engine shared by the lines that name one. Engine A, none, A gives A; A, none,
    // B sets mixed and saves no engine for the call, while the lines keep their own.
    std::optional<TranscriptionEngine> engine;
    bool mixed = false;
    for (const TranscriptEntry &entry : entries) {
        const std::optional<TranscriptionEngine> named = entry.transcriptionEngine();
        if (!named)
            continue;
        if (engine && *engine != *named)
            mixed = true;
        // The last named engine is remembered, so the comparison is between neighbours. That is
        // enough: if two engines occur at all, some neighbouring pair differs, and mixed is never
        // set back.
        engine = named;
    }
    session.transcriptionEngine = mixed ? std::nullopt : engine;
    // An answer that failed part-way is not kept as the call's answer: reopened, it would read as
    // a whole one.
    const LiveAnswerValue &liveAnswer = store.liveAnswer.answer().value();
    session.aiResponse = liveAnswer.status == AIExchangeStatus::failed ? QString() : liveAnswer.text;
    // The prompt and the export title are kept even for a failed answer whose text was left out,
    // so the saved call still shows what was asked.
    session.aiResponsePrompt = nonEmpty(store.liveAnswer.answer().value().prompt);
    session.aiResponseExportTitle = store.liveAnswer.answer().value().exportTitle;
    session.aiResponseActivity = store.liveAnswer.activity().value();
    session.aiHistory = nonEmpty(store.aiHistory.value());
    // Filtered again while saving, because the files in the workspace may include some that are
    // not to be written to this account's call.
    session.contextFiles = nonEmpty(LiveHistoryContextService::removingAll(ImportedContextFile::filteringForAccount(
        store.contextFiles.value(), store.accountScope.contextOwnerNamespace())));
    session.contextNotes = nonEmpty(store.contextNotes.value());
    session.notesRTF = store.meetingNotesRTF.value();
    session.suggestions = nonEmpty(store.suggestions.value());
    session.analysisProfile = m_callAnalysisProfile.value();
    session.digest = store.callDigest;
    session.factClaims = nonEmpty(store.factCheck.claims().value());
    session.rhetoricNote = nonEmpty(store.rhetoricNote.value());
    session.facilitationNote = nonEmpty(store.facilitationNote.value());
    session.followUp = store.efficiencyFollowUp.value();
    session.openQuestions = store.sessionOpenQuestions.value();
    const DecisionLedger &ledger = store.decisionLedger;
    // Decisions come from two sources, the ledger and those captured locally, and are merged with
    // the ids filed in this call. The same ids go to the snapshot, so both steps work from one
    // set.
    const QList<LedgerDecision> decisions = DecisionLogService::mergedDecisions(
        ledger.ledgerDecisions().value(), ledger.locallyCapturedDecisions().value(), ledger.decisionIDsFiledThisCall());
    session.decisions = nonEmpty(SavedDecision::snapshot(decisions, ledger.decisionIDsFiledThisCall()));
    session.engineTransitions = nonEmpty(store.route.engineTransitions().value());
    // Polished text is looked up by line id, and only lines still in the transcript are written.
    // With five polished lines, two of them no longer present, three are saved. With none polished
    // the field stays unset.
    const QHash<QUuid, QString> &polished = store.livePolish.polished().value();
    if (!polished.isEmpty()) {
        QHash<QUuid, QString> current;
        for (const TranscriptEntry &entry : entries) {
            const auto text = polished.constFind(entry.id());
            if (text != polished.cend())
                current.insert(entry.id(), *text);
        }
        session.polishedLines = SavedSession::polishedLinesFrom(current);
    }
    session.pendingTranscript = store.pendingTranscripts.shown().value();
    return session;
}

void Workspace::watchEdits()
{
    // Every field currentSessionSnapshot writes, but the transcript (its own revision) and the
    // plain ones changed only with the whole workspace or beside a watched field.
    const auto watch = [this](const auto &field) {
        // The notifier handle is stored in m_watch, so the registration outlives this call. The
        // callback passes on no value, just the fact that something changed, and the snapshot is
        // read anew when a save needs it.
        m_watch.push_back(field.addNotifier([this] { m_context.savedCalls.edited(); }));
    };
    // A property added to the snapshot needs a line here as well, or a change to it alone is not
    // reported as an edit and can be missed by saveIfChanged.
    const WorkspaceContext &store = m_context;
    watch(store.meetingTitle);
    watch(store.callGoal);
    watch(store.recordingContextSelection);
    watch(store.liveAnswer.answer());
    watch(store.liveAnswer.activity());
    watch(store.aiHistory);
    watch(store.contextFiles);
    watch(store.contextNotes);
    watch(store.meetingNotesRTF);
    watch(store.suggestions);
    watch(m_callAnalysisProfile);
    watch(store.factCheck.claims());
    watch(store.rhetoricNote);
    watch(store.facilitationNote);
    watch(store.efficiencyFollowUp);
    watch(store.sessionOpenQuestions);
    // Both decision sources are watched because the snapshot merges them; a change in either one
    // alters what is saved.
    watch(store.decisionLedger.ledgerDecisions());
    watch(store.decisionLedger.locallyCapturedDecisions());
    watch(store.route.engineTransitions());
    watch(store.livePolish.polished());
    watch(store.pendingTranscripts.shown());
}

} // namespace velmora::appstate
