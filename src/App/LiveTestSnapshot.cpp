/*
 * Builds one JSON document that shows a test driver what the running app looks like from outside:
 * windows, recording, transcript, answers, watches, settings, capture and glossary. snapshotJSON
 * starts a single flat map and hands it by reference to the put functions in turn; they read the
 * const AppState, the hook records and a few process-wide sources and add their keys. Nested data
 * goes through small object builders, applied to whole lists by listOf. A key that is absent
 * carries meaning, since optional values without content are left out and not written as null. The
 * finished map is checked for non-finite numbers last, and only then encoded.
 */
#include "App/LiveTestSnapshot.h"

#include "AI/RoleSkillMatrix.h"
#include "AppState/AppState.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Audio/AudioRoute.h"
#include "Audio/AudioTrackDiagnostics.h"
#include "Audio/MicrophoneCapture.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/LLMModel.h"
#include "Dev/DevCallDiagnostics.h"
#include "Dev/LiveTestHooks.h"
#include "Dev/SortedJson.h"
#include "Models/AIExchange.h"
#include "Models/ClarifyingQuestion.h"
#include "Models/Glossary.h"
#include "Models/Integrations/ConnectedGlossarySuggestion.h"
#include "Models/Suggestion.h"
#include "Models/TranscriptEntry.h"
#include "Models/WorkflowStep.h"
#include "Persistence/SessionStore.h"
#include "Platform/DesktopAccessibility.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/X11WindowState.h"
#include "Presentation/LiveScrollPolicy.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Views/SelectableTranscriptText.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScrollBar>
#include <QWindow>

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Times leave as fractional seconds since the epoch, so 1500 ms becomes 1.5. latestSessionTail
// compares its results with the run's start, so both must stay in this unit.
double seconds(const QDateTime &at)
{
    return double(at.toMSecsSinceEpoch()) / 1000.0;
}

// An empty optional adds no key at all, which lets a reader tell "not set" from an empty string, 0
// or false. The form callback turns the held value into something QVariantMap can store; it is not
// called when there is no value.
template<typename T, typename F>
void putOptional(QVariantMap &object, const QString &key, const std::optional<T> &value, F form)
{
    if (value)
        object.insert(key, form(*value));
}

void putOptionalTime(QVariantMap &object, const QString &key, const std::optional<QDateTime> &at)
{
    putOptional(object, key, at, seconds);
}

void putOptionalString(QVariantMap &object, const QString &key, const std::optional<QString> &text)
{
    putOptional(object, key, text, [](const QString &value) { return value; });
}

// Upper case without braces is the one form in which ids of exchanges, answers and suggestions
// leave, so a reader can compare them as plain strings.
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The error kind leaves the switch by break and is built below, so every path returns a value.
// There is no default label; a kind added to the enum and not handled here would come out in the
// error form.
QString statusText(const appstate::RecordingStatus &status)
{
    switch (status.kind) {
    case appstate::RecordingStatus::idle:
        return u"idle"_s;
    case appstate::RecordingStatus::starting:
        return u"starting"_s;
    case appstate::RecordingStatus::recording:
        return u"recording"_s;
    case appstate::RecordingStatus::paused:
        return u"paused"_s;
    case appstate::RecordingStatus::stopping:
        return u"stopping"_s;
    case appstate::RecordingStatus::error:
        break;
    }
    QString literal = status.message;
    // Backslashes must be doubled before the quotes are escaped; the other way round, the
    // backslashes added for the quotes would be doubled too. The message a"b becomes
    // error("a\"b"). The JSON encoder's own escaping comes on top of this.
    literal.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s);
    return u"error(\""_s + literal + u"\")"_s;
}

// A line without a speaker still has the speaker key, holding an empty string, while a line
// without an engine has no transcriptionEngine key.
QVariantMap lineObject(const TranscriptEntry &line)
{
    QVariantMap object { { u"text"_s, line.text() }, { u"source"_s, line.source().rawValue() },
        { u"speaker"_s, line.speaker().value_or(QString()) }, { u"at"_s, seconds(line.timestamp()) } };
    putOptional(object, u"transcriptionEngine"_s, line.transcriptionEngine(),
        [](const TranscriptionEngine &engine) { return engine.rawValue(); });
    return object;
}

// Serves both the history and the evidence list. Every entry says current = false, because the
// live answer is not in these objects: putAssistant reports it under the aiResponse keys.
QVariantMap exchangeObject(const AIExchange &exchange)
{
    QVariantMap object { { u"id"_s, uuidText(exchange.id) }, { u"prompt"_s, exchange.prompt },
        { u"answer"_s, exchange.answer }, { u"at"_s, seconds(exchange.at) },
        { u"status"_s, exchange.status.rawValue() }, { u"current"_s, false } };
    putOptionalTime(object, u"promptedAt"_s, exchange.promptedAt);
    putOptionalString(object, u"promptID"_s, exchange.promptID);
    putOptionalTime(object, u"completedAt"_s, exchange.completedAt);
    return object;
}

QVariantMap workflowObject(const WorkflowStep &step)
{
    // Done means no longer waiting or running, not that the step succeeded. Any status other than
    // pending and running counts, including one added later.
    const bool done = step.status != WorkflowStep::Status::pending && step.status != WorkflowStep::Status::running;
    QVariantMap object { { u"id"_s, step.id }, { u"label"_s, step.label }, { u"status"_s, step.status.rawValue() },
        { u"done"_s, done } };
    putOptionalString(object, u"detail"_s, step.detail);
    putOptionalString(object, u"tool"_s, step.tool);
    // The three app keys appear together or not at all, so testing for one of them is enough.
    if (step.app) {
        object.insert(u"appID"_s, step.app->id);
        object.insert(u"appName"_s, step.app->name);
        object.insert(u"appConnectionKind"_s, step.app->kind.rawValue());
    }
    return object;
}

// The first four keys are present on each card; evidence, claim, cheapTest and costOfMissing
// depend on what the card carries.
QVariantMap suggestionObject(const Suggestion &card)
{
    QVariantMap object { { u"id"_s, uuidText(card.id) }, { u"title"_s, card.title }, { u"detail"_s, card.detail },
        { u"kind"_s, card.kind.rawValue() } };
    putOptionalString(object, u"evidence"_s, card.evidence);
    putOptionalString(object, u"claim"_s, card.claim);
    putOptionalString(object, u"cheapTest"_s, card.cheapTest);
    putOptionalString(object, u"costOfMissing"_s, card.costOfMissing);
    return object;
}

// Keeps the order of the items and gives an empty list for no items, so list keys stay in the
// document even when there is nothing to show. The explicit QVariant around the result matters if
// form returns a QVariantList: append would otherwise splice its elements in and not add it as one
// element.
template<typename T, typename F> QVariantList listOf(const QList<T> &items, F form)
{
    QVariantList list;
    list.reserve(items.size());
    for (const T &item : items)
        list.append(QVariant(form(item)));
    return list;
}

void putRecordingAndTranscript(QVariantMap &snapshot, const AppState &store)
{
    const AppStateAssistantState &assistant = store.assistant();
    const appstate::RecordingStatus &status = store.recording().status().value();
    snapshot.insert(u"status"_s, statusText(status));
    snapshot.insert(u"isRecording"_s, status.kind == appstate::RecordingStatus::recording);
    snapshot.insert(u"callGoal"_s, assistant.callGoal.value());
    snapshot.insert(u"effectiveCallGoal"_s, assistant.effectiveCallGoal());
    const RecordingContextSelection &selection = assistant.recordingContextSelection.value();
    const RecordingContextKind detected = assistant.detectedRecordingContext.value();
    snapshot.insert(u"recordingContextSelection"_s, selection.mode.rawValue());
    snapshot.insert(u"detectedRecordingContext"_s, detected.rawValue());
    // The selection is resolved against the detected kind here, so the document shows the chosen
    // mode, the detection and the outcome of the two side by side.
    snapshot.insert(u"effectiveRecordingContext"_s, selection.resolvedLabel(detected));
    // This is the stored setting. The engine a running recording really uses is reported as
    // activeTranscriptionEngine by putTranscriptionAndGlossary, and the two can differ after a
    // change during a call.
    snapshot.insert(u"transcriptionEngine"_s, Config::transcriptionEngineValue(store.userDefaults()).rawValue());
    snapshot.insert(u"meetingTitle"_s, assistant.meetingTitle.value());
    snapshot.insert(u"provisionalCount"_s, store.recording().provisionalLines().size());
    snapshot.insert(u"savedSessionCount"_s, store.savedCalls().historySessions().size());
    snapshot.insert(u"latestSessionTail"_s, LiveTestSnapshot::latestSessionTail(store, LiveTestHooks::runStartedAt()));

    const QList<TranscriptEntry> &lines = store.recordingState().transcript.value();
    qsizetype systemEntries = 0;
    for (const TranscriptEntry &line : lines)
        systemEntries += line.source() == TranscriptSource::system ? 1 : 0;
    QVariantList tail;
    // At most the last five lines. The signed qsizetype is what makes the clamp work: with 3
    // lines, 3 - 5 is -2 and the loop starts at 0; with 12 lines it runs from 7 to 11. An empty
    // transcript gives an empty list.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 5); i < lines.size(); ++i)
        tail.append(QString(u"["_s + lines[i].source().rawValue() + u"] "_s + lines[i].text()));
    snapshot.insert(u"transcriptCount"_s, lines.size());
    snapshot.insert(u"transcriptTail"_s, tail);
    snapshot.insert(u"systemEntries"_s, systemEntries);
    // Counted as the remainder, so each line whose source is not system lands here. With 12 lines
    // of which 5 are system, the result is 7; a further kind of source would be counted as
    // microphone too.
    snapshot.insert(u"micEntries"_s, lines.size() - systemEntries);
    snapshot.insert(u"transcriptFull"_s, listOf(lines, lineObject));
}

} // namespace

// Finds the call recorded during this test run and returns the text of its last five lines at
// most. The result is empty when no run start is known, no listed call belongs to the run, there
// is no session store or the call's file cannot be read; the caller cannot tell these cases apart.
QStringList LiveTestSnapshot::latestSessionTail(const AppState &store, std::optional<double> runStartedAt)
{
    if (!runStartedAt)
        return {};
    // Held in a local list because the iterator found below points into it and is dereferenced
    // later, when the file is opened.
    const QList<SavedSessionSummary> sessions = store.savedCalls().historySessions();
    // The first match in the order of historySessions() wins, so that order decides which call is
    // shown when a run has several. One second of slack is allowed: for a run started at 1000.0, a
    // call started at 999.2 still belongs to it and one at 998.9 does not.
    const auto run = std::find_if(sessions.cbegin(), sessions.cend(),
        [&](const SavedSessionSummary &listed) { return seconds(listed.session.startedAt) >= *runStartedAt - 1.0; });
    const std::shared_ptr<SessionStore> &files = store.savedCalls().sessionStore();
    // Both must be ruled out before the open below, which dereferences the iterator as well as the
    // store pointer.
    if (run == sessions.cend() || !files)
        return {};
    QStringList tail;
    // The lines are fully loaded before the first is appended, so a failing open leaves the tail
    // empty and the rest of the snapshot can still be built. Only exceptions derived from
    // std::exception stop here; another type would pass through snapshotJSON to its caller.
    try {
        // The listing holds no lines: the run's call is read from its file.
        const QList<TranscriptEntry> lines = files->open(*run).entries;
        // The same five-line window as transcriptTail, but the entries are bare text without the
        // source in brackets.
        for (qsizetype i = std::max<qsizetype>(0, lines.size() - 5); i < lines.size(); ++i)
            tail.append(lines[i].text());
    } catch (const std::exception &) {
        // A call that no longer reads shows no lines.
    }
    return tail;
}

namespace {

void putAssistant(QVariantMap &snapshot, const AppState &store)
{
    const AppStateAssistantState &assistant = store.assistant();
    const appstate::LiveAnswerValue &answer = store.liveAnswer().answer().value();
    const std::optional<AssistantFailure> &failure = assistant.assistantFailure.value();
    snapshot.insert(u"aiStreaming"_s, store.liveAnswer().streaming().value());
    snapshot.insert(u"aiResponseChars"_s, text::characterCount(answer.text));
    // A short head for a quick look, limited to 400 characters; the whole text follows under its
    // own key, so nothing is lost by the cut.
    snapshot.insert(u"aiResponseHead"_s, text::prefixCharacters(answer.text, 400));
    snapshot.insert(u"aiResponseFull"_s, answer.text);
    // Two signs of trouble are joined: a text that begins with exactly "Error:" and a recorded
    // failure. "Error: timeout" counts on its own, "An Error: timeout" does not, and an ordinary
    // text counts as soon as a failure is set beside it.
    snapshot.insert(u"aiResponseIsError"_s, answer.text.startsWith(u"Error:"_s) || failure.has_value());
    if (failure) {
        snapshot.insert(u"assistantFailureMessage"_s, failure->message);
        snapshot.insert(u"assistantFailureCanRetry"_s, failure->canRetry);
    }
    snapshot.insert(u"aiResponsePrompt"_s, answer.prompt);
    putOptional(snapshot, u"aiResponseID"_s, answer.id, uuidText);
    putOptionalString(snapshot, u"aiResponsePromptID"_s, answer.promptID);
    putOptionalTime(snapshot, u"aiResponseStartedAt"_s, answer.startedAt);
    putOptionalTime(snapshot, u"aiResponseCompletedAt"_s, answer.completedAt);
    putOptional(snapshot, u"aiResponseStatus"_s, answer.status,
        [](const AIExchangeStatus &status) { return status.rawValue(); });
    // The model tied to this answer. configuredAIModelID below is the current selection, which
    // need not be the one that produced the answer.
    putOptionalString(snapshot, u"activeAnswerModelID"_s, answer.modelID);
    snapshot.insert(u"aiHistoryCount"_s, assistant.aiHistory.value().size());
    snapshot.insert(u"aiHistoryFull"_s, listOf(assistant.aiHistory.value(), exchangeObject));
    snapshot.insert(u"aiExchangeEvidenceFull"_s, listOf(assistant.aiExchangeEvidence.value(), exchangeObject));
    snapshot.insert(u"workflowStepsFull"_s, listOf(store.liveAnswer().workflowSteps().value(), workflowObject));
    snapshot.insert(u"suggestionsCount"_s, assistant.suggestions.value().size());
    snapshot.insert(u"suggestionsFull"_s, listOf(assistant.suggestions.value(), suggestionObject));
    const std::optional<PendingClarification> &pending = store.composer().pendingClarification().value();
    // Zero covers both no pending clarification and one without questions.
    snapshot.insert(u"pendingClarificationCount"_s, pending ? pending->questions.size() : 0);
    putOptionalString(snapshot, u"lastError"_s, store.contextState().lastError.value());
    snapshot.insert(u"connectedAppsGroundingEnabled"_s, assistant.useConnectedAppsInPrompts.value());
    snapshot.insert(u"configuredAIModelID"_s, assistant.selectedModelID.value());
    snapshot.insert(u"availableAIModelIDs"_s,
        listOf(LLMCatalog::available(store.userDefaults()), [](const LLMModel &model) { return model.id; }));
    // Only the length of the conversation's clipboard text goes out under this key, not the text.
    snapshot.insert(u"dialogChars"_s, text::characterCount(store.conversation().dialogClipboardText()));
}

// The blind-spot loop's counters and its last run, as the loop recorded them.
void putBlindSpotActivity(QVariantMap &snapshot, const AppState &store)
{
    // A local copy, so the counters and the details of the last run below are taken from one and
    // the same reading of the loop.
    const appstate::BlindSpotActivity activity = store.blindSpots().blindSpotActivity();
    // Takes auto, unlike the double versions in the functions below, so each value keeps its own
    // type. With a double parameter a flag would reach the JSON as a number and an integer count
    // as a floating-point one.
    const auto number = [](auto value) { return value; };
    snapshot.insert(u"blindSpotAttempts"_s, activity.attempts);
    snapshot.insert(u"blindSpotSuccesses"_s, activity.successes);
    snapshot.insert(u"blindSpotEmptyResults"_s, activity.emptyResults);
    snapshot.insert(u"blindSpotFailures"_s, activity.failures);
    putOptional(snapshot, u"blindSpotLastSuccessAt"_s, activity.lastSuccessAt, number);
    putOptional(snapshot, u"blindSpotLastFailureAt"_s, activity.lastFailureAt, number);
    putOptionalString(snapshot, u"blindSpotLastAttemptID"_s, activity.lastAttemptID);
    putOptionalString(snapshot, u"blindSpotLastBackendCorrelationID"_s, activity.lastBackendCorrelationID);
    snapshot.insert(u"blindSpotLastProbeIDs"_s, activity.lastProbeIDs);
    putOptional(snapshot, u"blindSpotLastStartedAt"_s, activity.lastStartedAt, number);
    putOptional(snapshot, u"blindSpotLastCompletedAt"_s, activity.lastCompletedAt, number);
    putOptional(snapshot, u"blindSpotLastResultCount"_s, activity.lastResultCount, number);
    putOptionalString(snapshot, u"blindSpotLastOutcome"_s, activity.lastOutcome);
    snapshot.insert(u"blindSpotLastGrounded"_s, activity.lastGrounded);
    putOptionalString(snapshot, u"blindSpotLastProvider"_s, activity.lastProvider);
    putOptionalString(snapshot, u"blindSpotLastModel"_s, activity.lastModel);
    putOptional(snapshot, u"blindSpotLastProviderLatencyMs"_s, activity.lastProviderLatencyMs, number);
    putOptional(snapshot, u"blindSpotLastCacheHit"_s, activity.lastCacheHit, number);
    putOptional(snapshot, u"blindSpotLastProviderAttemptCount"_s, activity.lastProviderAttemptCount, number);
    // Written even when there were no attempts, as an empty list, while the optional last-run keys
    // around it disappear when they have no value.
    snapshot.insert(u"blindSpotLastProviderAttempts"_s,
        listOf(activity.lastProviderAttempts, [](const BrainstormService::ExecutionTrace::ProviderAttempt &attempt) {
            return QVariantMap { { u"provider"_s, attempt.provider }, { u"model"_s, attempt.model },
                { u"reason"_s, attempt.reason } };
        }));
}

// The developer trace of the last blind-spot run started for the synthetic goal.
QVariantMap traceObject(const appstate::BlindSpotDevTrace &trace)
{
    // Start and completion of a stage are separate optional keys, so a stage that began and has
    // not finished shows its start alone. A reader must not expect the pairs to be complete.
    const auto number = [](double value) { return value; };
    QVariantMap object { { u"generation"_s, trace.generation }, { u"sessionID"_s, trace.sessionID },
        { u"preparedAt"_s, trace.preparedAt }, { u"goal"_s, trace.goal }, { u"transcript"_s, trace.transcript },
        { u"priorTitles"_s, trace.priorTitles }, { u"probe"_s, trace.probe }, { u"theme"_s, trace.theme },
        { u"grounded"_s, trace.grounded } };
    putOptionalString(object, u"guidance"_s, trace.guidance);
    putOptionalString(object, u"localContext"_s, trace.localContext);
    putOptionalString(object, u"context"_s, trace.context);
    putOptionalString(object, u"requestPayload"_s, trace.requestPayload);
    putOptional(object, u"tokenLookupStartedAt"_s, trace.tokenLookupStartedAt, number);
    putOptional(object, u"tokenLookupCompletedAt"_s, trace.tokenLookupCompletedAt, number);
    putOptional(object, u"connectorStartedAt"_s, trace.connectorStartedAt, number);
    putOptional(object, u"connectorCompletedAt"_s, trace.connectorCompletedAt, number);
    // One object per connector read, in the order of the trace. Each carries its own times and
    // outcome, so a slow or failed read can be told from the others.
    object.insert(
        u"connectorWorkflows"_s, listOf(trace.connectorWorkflows, [](const appstate::BlindSpotConnectorDevTrace &read) {
            return QVariantMap { { u"probeID"_s, read.probeID }, { u"startedAt"_s, read.startedAt },
                { u"completedAt"_s, read.completedAt }, { u"latencyMs"_s, read.latencyMs },
                { u"outcome"_s, read.outcome }, { u"resultCount"_s, read.resultCount },
                { u"sourceIDs"_s, read.sourceIDs } };
        }));
    putOptional(object, u"connectorPackStartedAt"_s, trace.connectorPackStartedAt, number);
    putOptional(object, u"connectorPackCompletedAt"_s, trace.connectorPackCompletedAt, number);
    putOptional(object, u"providerStartedAt"_s, trace.providerStartedAt, number);
    putOptional(object, u"providerCompletedAt"_s, trace.providerCompletedAt, number);
    return object;
}

// The copilot watches' switches and loops, the blind-spot notice and what the hooks put up.
void putWatchesAndHookEchoes(QVariantMap &snapshot, const AppState &store)
{
    const AppStateAssistantState &assistant = store.assistant();
    const appstate::LiveWatches &watches = store.liveWatches();
    // From here on the keys come in pairs: Configured is the user's switch, TaskActive says
    // whether a task object is held for that loop. The two may disagree, for instance when a watch
    // is switched on but no loop has been started, so neither may be derived from the other.
    snapshot.insert(u"brainstormConfigured"_s, watches.blindSpotsEnabled().value());
    snapshot.insert(u"brainstormTaskActive"_s, assistant.brainstormTask.has_value());
    snapshot.insert(u"agendaConfigured"_s, watches.agendaCheckingEnabled().value());
    snapshot.insert(u"agendaTaskActive"_s, assistant.agendaTask.has_value());
    snapshot.insert(u"factCheckConfigured"_s, watches.liveFactCheckingEnabled().value());
    snapshot.insert(u"factCheckTaskActive"_s, assistant.factCheckLoopTask.has_value());
    snapshot.insert(u"rhetoricConfigured"_s, watches.rhetoricWatchEnabled().value());
    snapshot.insert(u"rhetoricTaskActive"_s, assistant.rhetoricLoopTask.has_value());
    snapshot.insert(u"facilitationConfigured"_s, watches.facilitationWatchEnabled().value());
    snapshot.insert(u"facilitationTaskActive"_s, assistant.facilitationLoopTask.has_value());
    putOptionalString(snapshot, u"blindSpotFailureMessage"_s, assistant.blindSpotFailureMessage.value());
    putOptional(snapshot, u"blindSpotSyntheticTrace"_s, assistant.lastSyntheticBlindSpotTrace, traceObject);

    // The condition tests the optional that the reference is bound to, not the notice itself, so
    // id and message are written together or both left out.
    if (const std::optional<appstate::LiveTestMandatoryNotice> &notice
        = store.callContext().liveTestMandatoryNotice().value()) {
        snapshot.insert(u"liveTestMandatoryNoticeID"_s, notice->id);
        snapshot.insert(u"liveTestMandatoryNoticeMessage"_s, notice->message);
    }
    // What the hooks last did, kept by the hooks and not by the AppState. Command ids are echoed
    // beside the times, so a driver can check that the record belongs to the command it sent and
    // not to an earlier one.
    const LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    putOptionalString(snapshot, u"liveTestActivePollSurfaceID"_s, records.activePollSurfaceID);
    putOptionalString(snapshot, u"liveTestLastSurfaceID"_s, records.lastInjectedSurfaceID);
    putOptionalString(snapshot, u"liveTestLastSurfaceType"_s, records.lastInjectedSurfaceType);
    const auto number = [](double value) { return value; };
    putOptionalString(snapshot, u"liveTestSyntheticGoalCommandID"_s, records.lastSyntheticGoalCommandID);
    putOptional(snapshot, u"liveTestSyntheticGoalAppliedAt"_s, records.lastSyntheticGoalAppliedAt, number);
    putOptionalString(snapshot, u"liveTestBlindSpotRefreshCommandID"_s, records.lastBlindSpotRefreshCommandID);
    putOptional(snapshot, u"liveTestBlindSpotRefreshRequestedAt"_s, records.lastBlindSpotRefreshRequestedAt, number);
}

// The settings that are plain switches and values, the capture rights and the per-call log.
void putSettingsAndDiagnostics(QVariantMap &snapshot, const AppState &store)
{
    const UserDefaults &defaults = store.userDefaults();
    snapshot.insert(u"configuredAppearance"_s, Config::appAppearance(defaults).rawValue());
    snapshot.insert(u"configuredCallDetection"_s, Config::callDetectionEnabled(defaults));
    snapshot.insert(u"configuredIgnoreMedia"_s, Config::ignoreMediaApps(defaults));
    snapshot.insert(u"configuredMeetingReminders"_s, Config::meetingRemindersEnabled(defaults));
    snapshot.insert(u"configuredReminderMinutes"_s, Config::meetingReminderMinutes(defaults));
    snapshot.insert(u"configuredAdaptiveLocal"_s, Config::adaptiveLocalWhisperEnabled(defaults));
    snapshot.insert(u"configuredFirefliesEnhance"_s, Config::firefliesTranscriptEnhanceEnabled(defaults));
    // Stored as an opt-out and reported as a consent, hence the negation: an opt-out of false
    // gives configuredShareAnalytics = true.
    snapshot.insert(u"configuredShareAnalytics"_s, !defaults.boolValue(Config::Keys::funnelOptOut));
    // A literal: no setting feeds it, so it reads the same in each snapshot.
    snapshot.insert(u"deepgramHandoffReadinessTimeoutSeconds"_s, 12.0);
    const LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    const auto number = [](double value) { return value; };
    // The revision is written from the start, while id and time appear only once a change has been
    // recorded. Comparing revisions shows that a change took place even if the same setting was
    // changed twice.
    snapshot.insert(u"settingMutationRevision"_s, records.settingMutationRevision);
    putOptionalString(snapshot, u"lastSettingMutationID"_s, records.lastSettingMutationID);
    putOptional(snapshot, u"lastSettingMutationAt"_s, records.lastSettingMutationAt, number);
    putOptionalString(snapshot, u"liveTestGlossarySuggestionCommandID"_s, records.lastGlossarySuggestionCommandID);
    putOptionalString(snapshot, u"liveTestGlossarySuggestionAction"_s, records.lastGlossarySuggestionAction);
    putOptional(snapshot, u"liveTestGlossarySuggestionAppliedAt"_s, records.lastGlossarySuggestionAppliedAt, number);
    putOptionalString(snapshot, u"configuredRoleID"_s, store.assistant().userRoleID.value());
    // Present only while an engine change is waiting.
    putOptional(snapshot, u"pendingEngineChange"_s, store.transcriptionRoute().pendingEngineChange().value(),
        [](const TranscriptionEngine &engine) { return engine.rawValue(); });
    snapshot.insert(u"microphonePermissionGranted"_s, store.recording().micGranted().value());
    snapshot.insert(u"screenRecordingPermissionGranted"_s, store.recording().screenRecordingGranted().value());

    const std::shared_ptr<DevCallDiagnostics> &log = store.recordingState().devCallDiagnostics;
    // Read once, so that the counts below agree with each other. Without a log a default-built
    // snapshot stands in, which keeps the plain keys in the document with their default values.
    const DevCallDiagnostics::Snapshot counters = log ? log->snapshot() : DevCallDiagnostics::Snapshot {};
    snapshot.insert(u"devCallDiagnosticsEnabled"_s, counters.enabled);
    putOptionalString(snapshot, u"devCallDiagnosticsCallID"_s, counters.callID);
    putOptionalString(snapshot, u"devCallDiagnosticsSessionID"_s, counters.sessionID);
    putOptionalString(snapshot, u"devCallDiagnosticsRelativePath"_s, counters.relativePath);
    snapshot.insert(u"devCallDiagnosticsEventCount"_s, counters.eventCount);
    snapshot.insert(u"devCallDiagnosticsDroppedEventCount"_s, counters.droppedEventCount);
    snapshot.insert(u"devCallDiagnosticsBytesWritten"_s, counters.bytesWritten);
}

// What each capture track delivered, whether the microphone runs with voice processing, and how
// the sound goes out.
void putCapture(QVariantMap &snapshot, const AppState &store)
{
    const AppStateRecordingState &recording = store.recordingState();
    // Key names are put together from the prefix: systemCapture and BufferCount give
    // systemCaptureBufferCount. Renaming a prefix therefore renames six keys. A missing track is
    // reported through a default-built snapshot, so its keys stay, apart from LastBufferAt, which
    // is left out when unset.
    const auto putTrack = [&snapshot](const QString &prefix, const std::shared_ptr<AudioTrackDiagnostics> &track) {
        const AudioTrackDiagnostics::Snapshot report = track ? track->snapshot() : AudioTrackDiagnostics::Snapshot {};
        snapshot.insert(prefix + u"BufferCount"_s, report.bufferCount);
        snapshot.insert(prefix + u"RMSSampleCount"_s, report.rmsSampleCount);
        // Sum and sample count go out separately and no mean is worked out here. A track without
        // samples would make that 0/0, and a single NaN makes snapshotJSON give up the whole
        // document.
        snapshot.insert(prefix + u"RMSSum"_s, report.rmsSum);
        snapshot.insert(prefix + u"MaxRMS"_s, report.maxRMS);
        snapshot.insert(prefix + u"NonSilentSamples"_s, report.nonSilentSampleCount);
        putOptional(snapshot, prefix + u"LastBufferAt"_s, report.lastBufferAt, [](double at) { return at; });
    };
    putTrack(u"systemCapture"_s, recording.systemCaptureDiagnostics);
    putTrack(u"micCapture"_s, recording.micCaptureDiagnostics);
    // False has two meanings here: there is no microphone capture, or there is one without voice
    // processing.
    snapshot.insert(
        u"micVoiceProcessingActive"_s, recording.micCapture ? recording.micCapture->voiceProcessingActive() : false);
    // Route and level are asked of AudioRoute while the snapshot is built; they do not come from
    // the store.
    snapshot.insert(u"outputRoute"_s, AudioRoute::describeOutput());
    snapshot.insert(u"outputLevel"_s, AudioRoute::describeOutputLevel());
}

// Only the kind is named. Empty is reached by break, so the function also returns a name for a
// value outside the listed kinds.
QString glossaryStatusName(const appstate::ConnectedGlossarySuggestionStatus &status)
{
    using Status = appstate::ConnectedGlossarySuggestionStatus;
    switch (status.kind) {
    case Status::unavailable:
        return u"unavailable"_s;
    case Status::failed:
        return u"failed"_s;
    case Status::idle:
        return u"idle"_s;
    case Status::loading:
        return u"loading"_s;
    case Status::ready:
        return u"ready"_s;
    case Status::empty:
        break;
    }
    return u"empty"_s;
}

// The transcription settings a recording started now would use next to those of the running one,
// the roles and engines on offer, and the connected glossary's proposals.
void putTranscriptionAndGlossary(QVariantMap &snapshot, const AppState &store)
{
    const RecordingSettingsSnapshot configured = store.engineSelection().recordingSettingsAtBoundary();
    // Null when no recording settings are in force. It is tested once below, so the whole group of
    // active keys is either there or missing.
    const std::shared_ptr<const RecordingSettingsSnapshot> &active
        = store.transcriptionRoute().activeRecordingSettings();
    snapshot.insert(u"selectedSettingsTab"_s, SettingsTabs::rawValue(store.navigation().selectedSettingsTab().value()));
    snapshot.insert(u"availableRoleIDs"_s,
        listOf(RoleSkillMatrix::positions(), [](const RolePosition &position) { return position.id; }));
    QVariantList engines;
    // Two filters apply: the engine must be among the selectable ones and also available in this
    // configuration. An engine missing from the list may fail either.
    for (const TranscriptionEngine engine : TranscriptionEngine::selectableCases())
        if (Config::engineAvailable(engine))
            engines.append(engine.rawValue());
    snapshot.insert(u"availableTranscriptionEngines"_s, engines);
    snapshot.insert(u"configuredTranscriptionEngine"_s, configured.engine.rawValue());
    snapshot.insert(u"configuredTranscriptionLanguage"_s, configured.language);
    snapshot.insert(u"configuredLocalModel"_s, configured.localModel);
    snapshot.insert(u"configuredMicrophoneNoiseSuppression"_s, configured.microphoneNoiseSuppression);
    snapshot.insert(u"configuredAssemblyDiarization"_s, configured.assemblyDiarization);
    // Parsed terms are counted and compared, not the raw glossary text, so a difference that the
    // parser drops does not count as a change.
    const QStringList configuredTerms = Glossary::terms(configured.glossary);
    snapshot.insert(u"configuredGlossaryTermCount"_s, configuredTerms.size());
    if (active) {
        snapshot.insert(u"activeTranscriptionEngine"_s, active->engine.rawValue());
        snapshot.insert(u"activeTranscriptionLanguage"_s, active->language);
        snapshot.insert(u"activeLocalModel"_s, active->localModel);
        snapshot.insert(u"activeMicrophoneNoiseSuppression"_s, active->microphoneNoiseSuppression);
        snapshot.insert(u"activeAssemblyDiarization"_s, active->assemblyDiarization);
        const QStringList activeTerms = Glossary::terms(active->glossary);
        snapshot.insert(u"activeGlossaryTermCount"_s, activeTerms.size());
        // List equality is sensitive to order and case: the terms a, b do not match b, a. False
        // means the running recording works with another term list than the one a new recording
        // would get.
        snapshot.insert(u"activeGlossaryMatchesConfigured"_s, activeTerms == configuredTerms);
    }

    const AppStateContextState &context = store.contextState();
    snapshot.insert(
        u"connectedGlossarySuggestionStatus"_s, glossaryStatusName(context.connectedGlossarySuggestionStatus.value()));
    snapshot.insert(u"connectedGlossarySuggestionTerms"_s,
        listOf(context.connectedGlossarySuggestions.value(),
            [](const ConnectedGlossarySuggestion &suggestion) { return suggestion.term; }));
    // No metrics, no metric keys. The status and terms above and the accepted and rejected counts
    // below are written regardless.
    if (const std::optional<ConnectedGlossarySuggestionMetrics> &metrics
        = store.grounding().connectedGlossarySuggestionMetrics().value()) {
        snapshot.insert(u"connectedGlossarySuggestionSourceCount"_s, metrics->sourceCount);
        snapshot.insert(u"connectedGlossarySuggestionGroundingChars"_s, metrics->groundingChars);
        snapshot.insert(u"connectedGlossarySuggestionPromptChars"_s, metrics->promptChars);
        snapshot.insert(u"connectedGlossarySuggestionInputTokens"_s, metrics->estimatedInputTokens);
        snapshot.insert(u"connectedGlossarySuggestionTranscriptCharsSent"_s, metrics->transcriptCharsSent);
        snapshot.insert(u"connectedGlossarySuggestionModelID"_s, metrics->modelID);
        snapshot.insert(
            u"connectedGlossarySuggestionRanking"_s, ConnectedGlossarySuggestionMetrics::rankingName(metrics->ranking));
        snapshot.insert(u"connectedGlossarySuggestionCached"_s, metrics->cached);
    }
    snapshot.insert(u"connectedGlossarySuggestionAcceptedCount"_s, context.connectedGlossaryAcceptedCount.value());
    snapshot.insert(u"connectedGlossarySuggestionRejectedCount"_s, context.connectedGlossaryRejectedCount.value());
}

// The transcript's scroll position: the text view is its own scroll area, and its scroll bar
// always exists, so a view that cannot scroll stands at its end.
void putTranscriptViewport(QVariantMap &snapshot, const QWidget *mainWindow)
{
    // findChild searches all descendants and returns the first match. Without a main window or
    // such a view the function leaves, and all the viewport keys are missing, which differs from a
    // view standing at its end.
    const SelectableTranscriptText *view
        = mainWindow ? mainWindow->findChild<const SelectableTranscriptText *>() : nullptr;
    if (!view)
        return;
    const QScrollBar *bar = view->verticalScrollBar();
    const double scrollable = std::max(0, bar->maximum() - bar->minimum());
    // The position as a share of the scrollable range: with a range of 0 to 400 and the bar at 300
    // the value is 0.75 and 100 remain. The test for a range above zero prevents 0/0, whose NaN
    // would cost the whole document.
    const double value = scrollable > 0 ? double(bar->value() - bar->minimum()) / scrollable : 1.0;
    const double remaining = scrollable * (1.0 - std::clamp(value, 0.0, 1.0));
    snapshot.insert(u"transcriptViewportScrollerValue"_s, value);
    snapshot.insert(u"transcriptViewportRemainingPoints"_s, remaining);
    // The threshold is raised to at least 0, so a view with nothing remaining counts as at the
    // latest line whatever the policy says.
    snapshot.insert(u"transcriptViewportAtLatest"_s, remaining <= std::max(0.0, LiveScrollPolicy::nearBottomThreshold));
    // Taken from the text the view holds, so it can be set against the transcript lines reported
    // from the store.
    snapshot.insert(u"transcriptRenderedCharacters"_s, text::characterCount(view->toPlainText()));
}

// The first of the visible windows in the display's front-to-back order. X11 tells that order;
// elsewhere the key window stands for it when it is shown, else the first in the list.
QWidget *frontWindow(const QList<QWidget *> &visible, QWidget *key)
{
    // Needed for the last line, since front() on an empty list is undefined. It also keeps qGuiApp
    // untouched when there is no widget application, because the list is then empty.
    if (visible.isEmpty())
        return nullptr;
    // The interface pointer is null on a platform other than X11, and the fallback below takes
    // over.
    if (const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        std::vector<std::uint32_t> windows;
        for (const QWidget *window : visible)
            windows.push_back(std::uint32_t(window->winId()));
        // X11 knows numbers, not widgets, so the front number is matched back to its widget. If
        // the order comes back empty or its first number belongs to none of these windows, the
        // loop finds nothing and the fallback decides.
        const std::vector<std::uint32_t> ordered = X11WindowState::frontToBack(x11->connection(), windows);
        for (QWidget *window : visible)
            if (!ordered.empty() && std::uint32_t(window->winId()) == ordered.front())
                return window;
    }
    // The key window is accepted only if it is in the visible list, so the result is one of the
    // windows passed in.
    return key && visible.contains(key) ? key : visible.front();
}

// The application's windows as a driver sees them: titles, the key and main windows and their
// numbers, and the settings windows by their width. Nothing without a widget application.
void putWindows(QVariantMap &snapshot)
{
    QVariantList titles;
    QList<QWidget *> visible;
    // Top-level widgets exist only under a QApplication. With a plain core or GUI application both
    // lists stay empty, and the key, front and main windows below all become null.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            visible.append(window);
            titles.append(window->windowTitle());
        }
    }
    QWidget *key = visible.isEmpty() ? nullptr : QApplication::activeWindow();
    QWidget *front = frontWindow(visible, key);
    // Width alone decides: the first visible window with a frame of 900 or more is the main one,
    // in the order Qt lists them and not in stacking order. At 899 a window is not it, and the
    // viewport keys go missing too.
    const auto mainWindow = std::find_if(
        visible.cbegin(), visible.cend(), [](const QWidget *window) { return window->frameGeometry().width() >= 900; });
    QWidget *main = mainWindow == visible.cend() ? nullptr : *mainWindow;
    snapshot.insert(u"windowTitles"_s, titles);
    snapshot.insert(u"keyWindowTitle"_s, key ? key->windowTitle() : QString());
    snapshot.insert(u"frontWindowTitle"_s, front ? front->windowTitle() : QString());
    using LiveTestSnapshot::windowNumber;
    putOptional(snapshot, u"mainWindowNumber"_s, windowNumber(main), [](qint64 number) { return number; });
    putOptional(snapshot, u"keyWindowNumber"_s, windowNumber(key), [](qint64 number) { return number; });
    putOptional(snapshot, u"frontWindowNumber"_s, windowNumber(front), [](qint64 number) { return number; });
    // Width and height are in device-independent pixels, frame included. The scale factor converts
    // them: 1000 wide at a factor of 2.0 is 2000 physical pixels.
    if (key) {
        snapshot.insert(u"keyWindowWidth"_s, double(key->frameGeometry().width()));
        snapshot.insert(u"keyWindowHeight"_s, double(key->frameGeometry().height()));
        snapshot.insert(u"backingScaleFactor"_s, key->devicePixelRatioF());
    }
    // The window the open command found, while it remembers one; else those of settings size.
    const std::optional<qint64> &opened = LiveTestHooks::hookRecords().settingsWindowNumber;
    QList<QWidget *> settings;
    // A remembered number excludes the width test entirely: if that window is gone, the count is 0
    // even when another window is 600 wide. A window without a number yields an empty optional,
    // which never equals a remembered one.
    for (QWidget *window : visible)
        if (opened ? windowNumber(window) == opened : LiveTestSnapshot::hasSettingsWidth(*window))
            settings.append(window);
    snapshot.insert(u"settingsWindowVisible"_s, !settings.isEmpty());
    snapshot.insert(u"settingsWindowCount"_s, settings.size());
    // value(0) gives a null pointer for an empty list, where front() would be undefined;
    // windowNumber turns null into no value, and the key is left out.
    putOptional(
        snapshot, u"settingsWindowNumber"_s, windowNumber(settings.value(0)), [](qint64 number) { return number; });
    putTranscriptViewport(snapshot, main);

    // As the desktop last told them; no setting tells things apart without colour.
    const DesktopAccessibility::Values &accessibility = DesktopAccessibility::shared().values();
    snapshot.insert(u"accessibilityReduceMotion"_s, accessibility.reduceMotion);
    snapshot.insert(u"accessibilityIncreaseContrast"_s, accessibility.increaseContrast);
    snapshot.insert(u"accessibilityDifferentiateWithoutColor"_s, accessibility.differentiateWithoutColor);
    // The value is the desktop's screen reader flag, whatever reader is running; VoiceOver is only
    // part of the key's name.
    snapshot.insert(u"accessibilityVoiceOverEnabled"_s, accessibility.screenReaderEnabled);
}

// The writer turns a non-finite number into null; the document must then be refused instead.
bool allFinite(const QVariant &value)
{
    // Walks maps and lists to any depth and stops at the first NaN or infinity. Only these two
    // container types are entered; numbers put into another one, such as a QList<double>, would
    // pass unchecked, so the put functions must nest data as QVariantMap or QVariantList.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return std::isfinite(value.toDouble());
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        // Iterating a QVariantMap yields its values and not key pairs, so the function can be its
        // own predicate. An empty map or list passes.
        return std::all_of(map.cbegin(), map.cend(), allFinite);
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.cbegin(), list.cend(), allFinite);
    }
    default:
        return true;
    }
}

} // namespace

// Accepts null, so callers can pass a window they may not have found. The handle is tested first
// because it is null until the native window exists; QWidget::winId() would create that window as
// a side effect of being asked.
std::optional<qint64> LiveTestSnapshot::windowNumber(const QWidget *window)
{
    if (!window || !window->windowHandle())
        return std::nullopt;
    return qint64(window->windowHandle()->winId());
}

// The range is half open: 450 and 799 fit, 449 and 800 do not. It ends below the 900 from which
// putWindows takes a window as the main one, so no window fits both by width.
bool LiveTestSnapshot::hasSettingsWidth(const QWidget &window)
{
    const int width = window.frameGeometry().width();
    return width >= 450 && width < 800;
}

// Request id and time are echoed so the driver can match the document to its request. The refusal
// "{}" contains neither, so it cannot be mistaken for an answer. Widgets are read along the way,
// which Qt allows only on the GUI thread.
QByteArray LiveTestSnapshot::snapshotJSON(
    const AppState &store, const QString &requestID, double appliedAt, const std::optional<QString> &commAppAttribution)
{
    QVariantMap snapshot { { u"dumpRequestID"_s, requestID }, { u"dumpAppliedAt"_s, appliedAt } };
    putOptionalString(snapshot, u"commAppAttribution"_s, commAppAttribution);
    // The order of these calls does not show in the output, as the map sorts its keys. Key names
    // must stay distinct across the functions, though: inserting an existing key replaces the
    // earlier value without notice.
    putWindows(snapshot);
    putRecordingAndTranscript(snapshot, store);
    putAssistant(snapshot, store);
    putBlindSpotActivity(snapshot, store);
    putWatchesAndHookEchoes(snapshot, store);
    putSettingsAndDiagnostics(snapshot, store);
    putCapture(snapshot, store);
    putTranscriptionAndGlossary(snapshot, store);
    // Must follow the last put call, or values added later would escape the check. One bad number
    // rejects everything, so a reader gets either a complete snapshot or none.
    if (!allFinite(snapshot))
        return QByteArrayLiteral("{}");
    return SortedJson::encode(snapshot, SortedJson::Style::pretty);
}

} // namespace velmora
