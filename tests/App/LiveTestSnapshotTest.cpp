/*
 * Fills an AppState through StoreTestSeam, its own services or LiveTestHooks, has LiveTestSnapshot
 * turn it into JSON, and compares the keys and values that come out. Most tests go through
 * snapshotOf, which parses the bytes back into an object, and line supplies numbered transcript
 * entries. The hook records are state shared by the whole process rather than by a store, so tests
 * that write them put them back once the snapshot is taken. A recurring rule is that an unset
 * optional value leaves its key out, while an empty list is still written as an empty array.
 * Window and viewport values come from real Qt widgets, so that test has to show and activate its
 * windows before it reads anything.
 */
#include "App/LiveTestSnapshot.h"

#include "AI/BrainstormService.h"
#include "AI/RoleSkillMatrix.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/AppStateDependencies.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "Audio/AudioTrackDiagnostics.h"
#include "Dev/LiveTestHooks.h"
#include "Models/AI/AssistantFailure.h"
#include "Models/AIExchange.h"
#include "Models/Integrations/ConnectedGlossarySuggestion.h"
#include "Models/Suggestion.h"
#include "Models/TranscriptEntry.h"
#include "Models/WorkflowStep.h"
#include "Persistence/SessionStore.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Presentation/TranscriptModel.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Views/SelectableTranscriptText.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>

#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

using Seam = appstate::StoreTestSeam;

namespace {

// Request ID and apply time are fixed so that tests can compare them; the quarter second has an
// exact binary form, so it survives the trip through text without rounding. A parse error does not
// stop the test: the raw bytes are printed and the caller goes on with an empty object, whose
// lookups then fail as well.
QJsonObject snapshotOf(const AppState &store)
{
    const QByteArray bytes = LiveTestSnapshot::snapshotJSON(store, u"dump-1"_s, 1'700'000'000.25);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.constData();
    return document.object();
}

TranscriptEntry line(int n, TranscriptSource source, std::optional<QString> speaker = std::nullopt,
    std::optional<TranscriptionEngine> engine = std::nullopt)
{
    return TranscriptEntry(QUuid::createUuid(), source, u"line %1"_s.arg(n),
        QDateTime::fromSecsSinceEpoch(1'700'000'000 + n, Qt::UTC), std::move(speaker), engine);
}

} // namespace

// Sets the baseline: counts are zero, lists are empty arrays and flags are false, while values
// that do not exist yet have no key at all.
TEST(LiveTestSnapshot, EmptyStoreHasEveryPlainFieldAndNoOptionalOne)
{
    AppState store { AppStateDependencies {} };
    const QJsonObject snapshot = snapshotOf(store);
    EXPECT_EQ(snapshot[u"dumpRequestID"_s], u"dump-1"_s);
    EXPECT_EQ(snapshot[u"dumpAppliedAt"_s].toDouble(), 1'700'000'000.25);
    EXPECT_EQ(snapshot[u"status"_s], u"idle"_s);
    EXPECT_EQ(snapshot[u"isRecording"_s], false);
    EXPECT_EQ(snapshot[u"transcriptCount"_s], 0);
    EXPECT_EQ(snapshot[u"transcriptTail"_s], QJsonArray());
    EXPECT_EQ(snapshot[u"transcriptFull"_s], QJsonArray());
    EXPECT_EQ(snapshot[u"systemEntries"_s], 0);
    EXPECT_EQ(snapshot[u"micEntries"_s], 0);
    EXPECT_EQ(snapshot[u"pendingClarificationCount"_s], 0);
    EXPECT_EQ(snapshot[u"aiResponseIsError"_s], false);
    // The check uses contains because a key written with a null value would also be wrong here;
    // readers may treat the presence of the key as the presence of the value.
    for (const QString &key :
        { u"assistantFailureMessage"_s, u"assistantFailureCanRetry"_s, u"aiResponseID"_s, u"aiResponseStatus"_s,
            u"aiResponseStartedAt"_s, u"lastError"_s, u"activeAnswerModelID"_s, u"commAppAttribution"_s })
        EXPECT_FALSE(snapshot.contains(key)) << key.toStdString();
    // The app name is an optional last argument of snapshotJSON. Passing it makes the key appear,
    // which the loop above found absent without it.
    const QJsonObject attributed
        = QJsonDocument::fromJson(LiveTestSnapshot::snapshotJSON(store, u"dump-1"_s, 0, u"Zoom"_s)).object();
    EXPECT_EQ(attributed[u"commAppAttribution"_s], u"Zoom"_s);
    // Sorted keys, whatever order they were filled in.
    const QByteArray bytes = LiveTestSnapshot::snapshotJSON(store, u"dump-1"_s, 0);
    // Offsets in the raw bytes are compared, since a parsed QJsonObject keeps its keys sorted by
    // itself and would hide the order of the text.
    EXPECT_LT(bytes.indexOf("\"aiHistoryCount\""), bytes.indexOf("\"dumpRequestID\""));
    EXPECT_LT(bytes.indexOf("\"dumpRequestID\""), bytes.indexOf("\"transcriptFull\""));
}

TEST(LiveTestSnapshot, StatusAndTranscript)
{
    AppState store { AppStateDependencies {} };
    const struct
    {
        appstate::RecordingStatus status;
        const char16_t *text;
        bool recording;
    } statuses[] = {
        { appstate::RecordingStatus::recording, u"recording", true },
        { appstate::RecordingStatus::paused, u"paused", false },
        { appstate::RecordingStatus::stopping, u"stopping", false },
        { appstate::RecordingStatus::makeError(u"Mic \"A\" \\ gone"_s), uR"(error("Mic \"A\" \\ gone"))", false },
    };
    for (const auto &row : statuses) {
        Seam::setStatus(store, row.status);
        const QJsonObject snapshot = snapshotOf(store);
        EXPECT_EQ(snapshot[u"status"_s].toString(), QString::fromUtf16(row.text));
        EXPECT_EQ(snapshot[u"isRecording"_s], row.recording) << QString::fromUtf16(row.text).toStdString();
    }

    for (const int count : { 3, 12 }) {
        QList<TranscriptEntry> lines;
        // Numbers divisible by three come from the microphone. For 12 lines that is 3, 6, 9 and
        // 12, so 4 microphone and 8 system entries.
        for (int n = 1; n <= count; ++n)
            lines.append(line(n, n % 3 == 0 ? TranscriptSource::mic : TranscriptSource::system));
        lines[0] = line(1, TranscriptSource::system, u"Dana"_s, TranscriptionEngine::deepgram);
        Seam::setTranscript(store, lines);
        const QJsonObject snapshot = snapshotOf(store);
        EXPECT_EQ(snapshot[u"transcriptCount"_s], count);
        EXPECT_EQ(snapshot[u"micEntries"_s], count / 3);
        EXPECT_EQ(snapshot[u"systemEntries"_s], count - count / 3);
        const QJsonArray tail = snapshot[u"transcriptTail"_s].toArray();
        // A fatal check, because last() below must not be called on an empty array.
        ASSERT_EQ(tail.size(), std::min(count, 5));
        EXPECT_EQ(tail.last(), u"[mic] line %1"_s.arg(count));
        const QJsonArray full = snapshot[u"transcriptFull"_s].toArray();
        ASSERT_EQ(full.size(), count);
        // Comparing the whole object also catches an extra key, not just a wrong or missing one.
        EXPECT_EQ(full[0].toObject(),
            (QJsonObject { { u"text"_s, u"line 1"_s }, { u"source"_s, u"system"_s }, { u"speaker"_s, u"Dana"_s },
                { u"transcriptionEngine"_s, u"deepgram"_s }, { u"at"_s, 1'700'000'001.0 } }));
        // The two optional values are treated differently: a missing speaker is written as an
        // empty string, a missing engine drops its key. If the speaker key were dropped too, the
        // lookup would give an undefined value, which does not equal an empty string.
        EXPECT_EQ(full[1].toObject()[u"speaker"_s], u""_s);
        EXPECT_FALSE(full[1].toObject().contains(u"transcriptionEngine"_s));
    }
}

// Follows one store through a running answer, an error text, a failure, and then history, steps
// and cards. State carries over from each stage to the next, so the order of the blocks matters.
TEST(LiveTestSnapshot, AssistantAnswerHistoryStepsAndCards)
{
    AppState store { AppStateDependencies {} };
    // 401 user-perceived characters, each two code units: the head ends on a whole one.
    const QString flag = u"\U0001F3F3"_s;
    // The text ends up with 401 flags and 802 UTF-16 code units, one flag more than the head can
    // hold.
    QString text;
    for (int i = 0; i < 401; ++i)
        text += flag;
    const QUuid id = QUuid::createUuid();
    appstate::LiveAnswerValue answer;
    answer.text = text;
    answer.prompt = u"What did we decide?"_s;
    answer.id = id;
    answer.status = AIExchangeStatus::inProgress;
    answer.startedAt = QDateTime::fromSecsSinceEpoch(1'700'000'100, Qt::UTC);
    Seam::setLiveAnswer(store, answer);
    QJsonObject snapshot = snapshotOf(store);
    EXPECT_EQ(snapshot[u"aiResponseChars"_s], 401);
    // The head is limited to 400 characters, which here are 800 code units. Counting code units
    // instead would return 200 flags, and an odd limit could split a surrogate pair.
    EXPECT_EQ(snapshot[u"aiResponseHead"_s].toString(), text.left(800));
    // QUuid prints lower case with braces by default; the snapshot uses upper case without them,
    // so anything matching on IDs has to use that form.
    EXPECT_EQ(snapshot[u"aiResponseID"_s], id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(snapshot[u"aiResponseStatus"_s], u"inProgress"_s);
    EXPECT_EQ(snapshot[u"aiResponseStartedAt"_s].toDouble(), 1'700'000'100.0);
    EXPECT_EQ(snapshot[u"aiResponseIsError"_s], false);

    // Replaces the text alone and leaves the answer's other fields as they were. No failure is set
    // yet, so it is the wording of the answer that turns the error flag on.
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Error: the model is busy"_s);
    EXPECT_EQ(snapshotOf(store)[u"aiResponseIsError"_s], true);
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Fine"_s);
    // With the text back to "Fine", the flag can now come from the failure alone. The head goes on
    // showing the answer, and the failure's message gets its own key.
    Seam::setAssistantFailure(
        store, AssistantFailure { u"The backend is busy."_s, true, AssistantFailure::RetryRoute::lastAssistantRun() });
    snapshot = snapshotOf(store);
    EXPECT_EQ(snapshot[u"aiResponseIsError"_s], true);
    EXPECT_EQ(snapshot[u"aiResponseHead"_s], u"Fine"_s);
    EXPECT_EQ(snapshot[u"assistantFailureMessage"_s], u"The backend is busy."_s);
    EXPECT_EQ(snapshot[u"assistantFailureCanRetry"_s], true);

    AIExchange exchange;
    // The exchange reuses the ID given to the live answer, yet its "current" value is expected to
    // be false below: an equal ID does not mark a history entry as the current one.
    exchange.id = id;
    exchange.prompt = u"Q"_s;
    exchange.answer = u"A"_s;
    exchange.at = QDateTime::fromSecsSinceEpoch(1'700'000'200, Qt::UTC);
    exchange.status = AIExchangeStatus::succeeded;
    Seam::setAIHistory(store, { exchange });
    WorkflowStep skipped;
    skipped.id = 1;
    skipped.label = u"Search the notes"_s;
    skipped.status = WorkflowStep::Status::skipped;
    skipped.app = WorkflowApp { .id = u"notion"_s, .name = u"Notion"_s, .kind = WorkflowConnectionKind::mcp };
    // Copying the skipped step brings its app along, so the app has to be reset for this step to
    // stand for one without an app.
    WorkflowStep running = skipped;
    running.id = 2;
    running.status = WorkflowStep::Status::running;
    running.app.reset();
    Seam::setWorkflowSteps(store, { skipped, running });
    Suggestion card;
    card.title = u"Budget owner?"_s;
    card.kind = SuggestionKind::missingInfo;
    card.claim = u"Nobody owns it"_s;
    Seam::setSuggestions(store, { card });
    snapshot = snapshotOf(store);
    EXPECT_EQ(snapshot[u"aiHistoryCount"_s], 1);
    // Only a lower bound is checked, so the wording and layout of the copied dialog can change
    // without breaking this test.
    EXPECT_GT(snapshot[u"dialogChars"_s].toInt(), 0) << "the dialog's copy text holds the exchange";
    EXPECT_FALSE(snapshot[u"availableAIModelIDs"_s].toArray().isEmpty());
    EXPECT_EQ(snapshot[u"aiHistoryFull"_s][0].toObject(),
        (QJsonObject { { u"id"_s, id.toString(QUuid::WithoutBraces).toUpper() }, { u"prompt"_s, u"Q"_s },
            { u"answer"_s, u"A"_s }, { u"at"_s, 1'700'000'200.0 }, { u"status"_s, u"succeeded"_s },
            { u"current"_s, false } }));
    const QJsonArray steps = snapshot[u"workflowStepsFull"_s].toArray();
    ASSERT_EQ(steps.size(), 2);
    // A skipped step counts as done, since nothing more will happen to it; the running one does
    // not.
    EXPECT_EQ(steps[0][u"done"_s], true);
    EXPECT_EQ(steps[0][u"appConnectionKind"_s], u"mcp"_s);
    EXPECT_EQ(steps[1][u"done"_s], false);
    EXPECT_FALSE(steps[1].toObject().contains(u"appID"_s));
    EXPECT_EQ(snapshot[u"suggestionsCount"_s], 1);
    const QJsonObject written = snapshot[u"suggestionsFull"_s][0].toObject();
    // The kind is written in snake case, unlike the enumerator missingInfo. The card was given no
    // evidence, and that key is therefore left out.
    EXPECT_EQ(written[u"kind"_s], u"missing_info"_s);
    EXPECT_EQ(written[u"claim"_s], u"Nobody owns it"_s);
    EXPECT_FALSE(written.contains(u"evidence"_s));
}

// Covers the blind spot fields, the mandatory notice and the values echoed from the hook records,
// first with nothing set and then with all of them filled.
TEST(LiveTestSnapshot, WatchesNoticeAndHookEchoes)
{
    // The records outlive a single store, so values left by an earlier test would break the
    // absence checks below.
    LiveTestHooks::hookRecords() = {};
    AppState store { AppStateDependencies {} };
    QJsonObject snapshot = snapshotOf(store);
    for (const QString &key :
        { u"liveTestMandatoryNoticeID"_s, u"liveTestMandatoryNoticeMessage"_s, u"blindSpotFailureMessage"_s,
            u"liveTestActivePollSurfaceID"_s, u"liveTestSyntheticGoalCommandID"_s, u"liveTestSyntheticGoalAppliedAt"_s,
            u"liveTestBlindSpotRefreshCommandID"_s, u"liveTestBlindSpotRefreshRequestedAt"_s })
        EXPECT_FALSE(snapshot.contains(key)) << key.toStdString();
    EXPECT_EQ(snapshot[u"brainstormTaskActive"_s], false);
    EXPECT_EQ(snapshot[u"blindSpotAttempts"_s], 0);
    // The lists of a run that has not happened are present and empty, whereas its outcome has no
    // key. Code reading the snapshot can loop over the lists without testing for them first.
    EXPECT_EQ(snapshot[u"blindSpotLastProbeIDs"_s], QJsonArray());
    EXPECT_EQ(snapshot[u"blindSpotLastProviderAttempts"_s], QJsonArray());
    EXPECT_FALSE(snapshot.contains(u"blindSpotLastOutcome"_s));

    // Describes a run that fell back: the first provider was rate limited, the second succeeded,
    // which gives an attempt count of 2.
    BrainstormService::ExecutionTrace trace;
    trace.correlationId = u"corr-1"_s;
    trace.provider = u"openai"_s;
    trace.latencyMs = 840;
    trace.attemptCount = 2;
    trace.attempts = QList<BrainstormService::ExecutionTrace::ProviderAttempt> {
        { u"anthropic"_s, u"claude"_s, u"rate limited"_s }, { u"openai"_s, u"gpt-4o"_s, u"succeeded"_s }
    };
    store.blindSpots().recordBlindSpotExecution(trace);
    Seam::setBlindSpotsEnabled(store, true);
    Seam::setBlindSpotFailureMessage(store, u"The scan failed."_s);
    Seam::setLiveTestMandatoryNotice(store, appstate::LiveTestMandatoryNotice { u"notice-1"_s, u"Recording is on"_s });
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    // This is a copy, while records refers to the shared object itself. Assigning the copy back
    // right after the snapshot undoes the changes before any value is checked.
    const LiveTestHooks::HookRecords before = records;
    records.activePollSurfaceID = u"poll-1"_s;
    records.lastInjectedSurfaceType = u"poll"_s;
    records.lastSyntheticGoalCommandID = u"goal-1"_s;
    records.lastSyntheticGoalAppliedAt = 1'700'000'001.5;
    records.lastBlindSpotRefreshCommandID = u"refresh-1"_s;
    records.lastBlindSpotRefreshRequestedAt = 1'700'000'002.0;
    snapshot = snapshotOf(store);
    records = before;
    EXPECT_EQ(snapshot[u"liveTestSyntheticGoalCommandID"_s], u"goal-1"_s);
    EXPECT_EQ(snapshot[u"liveTestSyntheticGoalAppliedAt"_s].toDouble(), 1'700'000'001.5);
    EXPECT_EQ(snapshot[u"liveTestBlindSpotRefreshCommandID"_s], u"refresh-1"_s);
    EXPECT_EQ(snapshot[u"liveTestBlindSpotRefreshRequestedAt"_s].toDouble(), 1'700'000'002.0);
    EXPECT_EQ(snapshot[u"brainstormConfigured"_s], true);
    EXPECT_EQ(snapshot[u"blindSpotLastBackendCorrelationID"_s], u"corr-1"_s);
    EXPECT_EQ(snapshot[u"blindSpotLastProviderLatencyMs"_s], 840);
    // The trace above leaves the cache hit unset, so the key must be missing rather than false:
    // "not known" and "no" are different answers.
    EXPECT_FALSE(snapshot.contains(u"blindSpotLastCacheHit"_s));
    // Index 1 is the second attempt, so this also checks that attempts keep the order in which
    // they were recorded.
    EXPECT_EQ(snapshot[u"blindSpotLastProviderAttempts"_s][1].toObject(),
        (QJsonObject { { u"provider"_s, u"openai"_s }, { u"model"_s, u"gpt-4o"_s }, { u"reason"_s, u"succeeded"_s } }));
    EXPECT_EQ(snapshot[u"blindSpotFailureMessage"_s], u"The scan failed."_s);
    EXPECT_EQ(snapshot[u"liveTestMandatoryNoticeID"_s], u"notice-1"_s);
    EXPECT_EQ(snapshot[u"liveTestMandatoryNoticeMessage"_s], u"Recording is on"_s);
    EXPECT_EQ(snapshot[u"liveTestActivePollSurfaceID"_s], u"poll-1"_s);
    EXPECT_EQ(snapshot[u"liveTestLastSurfaceType"_s], u"poll"_s);
    EXPECT_FALSE(snapshot.contains(u"blindSpotSyntheticTrace"_s)) << "no synthetic goal run";

    // A traced run whose connector stage has not started, then one with a read.
    appstate::BlindSpotDevTrace devTrace;
    // The connector start is left unset while the provider start is filled in. The snapshot must
    // then omit connectorStartedAt but still write connectorWorkflows as an empty array.
    devTrace.generation = 3;
    devTrace.sessionID = u"5E4A"_s;
    devTrace.preparedAt = 1'700'000'010.5;
    devTrace.goal = u"Find the gap"_s;
    devTrace.priorTitles = { u"Card one"_s };
    devTrace.probe = u"risk"_s;
    devTrace.providerStartedAt = 1'700'000'011.0;
    Seam::setLastSyntheticBlindSpotTrace(store, devTrace);
    QJsonObject traced = snapshotOf(store)[u"blindSpotSyntheticTrace"_s].toObject();
    EXPECT_EQ(traced[u"generation"_s], 3);
    EXPECT_EQ(traced[u"sessionID"_s], u"5E4A"_s);
    EXPECT_EQ(traced[u"preparedAt"_s].toDouble(), 1'700'000'010.5);
    EXPECT_EQ(traced[u"priorTitles"_s], (QJsonArray { u"Card one"_s }));
    EXPECT_EQ(traced[u"grounded"_s], false);
    EXPECT_EQ(traced[u"providerStartedAt"_s].toDouble(), 1'700'000'011.0);
    EXPECT_EQ(traced[u"connectorWorkflows"_s], QJsonArray());
    for (const QString &key : { u"connectorStartedAt"_s, u"guidance"_s, u"requestPayload"_s, u"providerCompletedAt"_s })
        EXPECT_FALSE(traced.contains(key)) << key.toStdString();
    // The connector read runs from 10.75 to 11.0 seconds past the base time, which agrees with its
    // latency of 250 ms. Its fields are filled by position, so their order has to follow the
    // struct's declaration.
    devTrace.connectorStartedAt = 1'700'000'010.75;
    devTrace.connectorWorkflows = { appstate::BlindSpotConnectorDevTrace {
        u"risk"_s, 1'700'000'010.75, 1'700'000'011.0, 250, u"ok"_s, 2, { u"notion"_s } } };
    Seam::setLastSyntheticBlindSpotTrace(store, devTrace);
    traced = snapshotOf(store)[u"blindSpotSyntheticTrace"_s].toObject();
    // The trace is cleared once it has been read; traced is a separate object and keeps its values
    // for the checks below.
    Seam::setLastSyntheticBlindSpotTrace(store, std::nullopt);
    EXPECT_EQ(traced[u"connectorStartedAt"_s].toDouble(), 1'700'000'010.75);
    EXPECT_EQ(traced[u"connectorWorkflows"_s][0].toObject(),
        (QJsonObject { { u"probeID"_s, u"risk"_s }, { u"startedAt"_s, 1'700'000'010.75 },
            { u"completedAt"_s, 1'700'000'011.0 }, { u"latencyMs"_s, 250 }, { u"outcome"_s, u"ok"_s },
            { u"resultCount"_s, 2 }, { u"sourceIDs"_s, QJsonArray { u"notion"_s } } }));
}

// Takes the settings first at their defaults, then after changes made through the stored defaults,
// the seam and the hook records.
TEST(LiveTestSnapshot, SettingsRightsAndThePerCallLog)
{
    LiveTestHooks::hookRecords() = {};
    AppState store { AppStateDependencies {} };
    QJsonObject snapshot = snapshotOf(store);
    EXPECT_EQ(snapshot[u"settingMutationRevision"_s], 0);
    for (const QString &key :
        { u"lastSettingMutationID"_s, u"lastSettingMutationAt"_s, u"liveTestGlossarySuggestionCommandID"_s,
            u"liveTestGlossarySuggestionAction"_s, u"liveTestGlossarySuggestionAppliedAt"_s })
        EXPECT_FALSE(snapshot.contains(key)) << key.toStdString();
    EXPECT_EQ(snapshot[u"configuredShareAnalytics"_s], true) << "a missing opt-out shares";
    EXPECT_EQ(snapshot[u"deepgramHandoffReadinessTimeoutSeconds"_s].toDouble(), 12.0);
    EXPECT_EQ(snapshot[u"devCallDiagnosticsEventCount"_s], 0);
    EXPECT_FALSE(snapshot.contains(u"devCallDiagnosticsCallID"_s));
    EXPECT_FALSE(snapshot.contains(u"pendingEngineChange"_s));

    // The stored value is an opt-out and the snapshot reports the opposite, so storing true here
    // turns configuredShareAnalytics to false.
    store.userDefaults().setBool(u"funnel.optOut"_s, true);
    Seam::setUserRoleID(store, u"engineering-manager"_s);
    Seam::setPendingEngineChange(store, TranscriptionEngine::whisper);
    snapshot = snapshotOf(store);
    EXPECT_EQ(snapshot[u"configuredShareAnalytics"_s], false);
    EXPECT_EQ(snapshot[u"configuredRoleID"_s], u"engineering-manager"_s);
    EXPECT_EQ(snapshot[u"pendingEngineChange"_s], u"whisper"_s);

    // One call sets the ID, raises the revision from 0 to 1 and stamps a time. That time comes
    // from the clock, so below only its being a number is checked.
    LiveTestHooks::recordSettingMutation(u"ai.agenda"_s);
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    records.lastGlossarySuggestionCommandID = u"g-1"_s;
    records.lastGlossarySuggestionAction = u"generate"_s;
    records.lastGlossarySuggestionAppliedAt = 1'700'000'003.0;
    snapshot = snapshotOf(store);
    // Resets the same object that records refers to, so the command values do not leak into tests
    // that run later in this process.
    LiveTestHooks::hookRecords() = {};
    EXPECT_EQ(snapshot[u"settingMutationRevision"_s], 1);
    EXPECT_EQ(snapshot[u"lastSettingMutationID"_s], u"ai.agenda"_s);
    EXPECT_TRUE(snapshot[u"lastSettingMutationAt"_s].isDouble());
    EXPECT_EQ(snapshot[u"liveTestGlossarySuggestionCommandID"_s], u"g-1"_s);
    EXPECT_EQ(snapshot[u"liveTestGlossarySuggestionAction"_s], u"generate"_s);
    EXPECT_EQ(snapshot[u"liveTestGlossarySuggestionAppliedAt"_s].toDouble(), 1'700'000'003.0);
}

// Compares the configured settings with those a running recording holds, then checks the capture
// counters and the glossary suggestions.
TEST(LiveTestSnapshot, ConfiguredAndActiveTranscriptionCaptureAndGlossary)
{
    AppStateDependencies dependencies;
    // Defaults held in memory keep the glossary written below out of any stored settings and give
    // the test a known start.
    dependencies.defaults = UserDefaults::inMemory();
    AppState store { std::move(dependencies) };
    store.userDefaults().setString(u"transcription.glossary"_s, u"Falcon, Kubernetes, SLA"_s);
    QJsonObject snapshot = snapshotOf(store);
    // Outside a recording: every configured key, no active one.
    for (const QString &key : snapshot.keys()) {
        // The answer model's key shares the prefix but does not describe a recording's
        // transcription settings, so it is exempt from this check.
        EXPECT_FALSE(key.startsWith(u"active"_s) && key != u"activeAnswerModelID"_s) << key.toStdString();
    }
    for (const QString &key : { u"configuredTranscriptionEngine"_s, u"configuredTranscriptionLanguage"_s,
             u"configuredLocalModel"_s, u"configuredMicrophoneNoiseSuppression"_s, u"configuredAssemblyDiarization"_s })
        EXPECT_TRUE(snapshot.contains(key)) << key.toStdString();
    EXPECT_EQ(snapshot[u"configuredGlossaryTermCount"_s], 3);
    EXPECT_EQ(snapshot[u"selectedSettingsTab"_s], u"general"_s);
    QStringList roles;
    for (const RolePosition &position : RoleSkillMatrix::positions())
        roles.append(position.id);
    // Both sides are ordered lists, so the snapshot must offer the roles in the same order as
    // RoleSkillMatrix, not merely the same set.
    EXPECT_EQ(snapshot[u"availableRoleIDs"_s].toVariant().toStringList(), roles);
    const QStringList engines = snapshot[u"availableTranscriptionEngines"_s].toVariant().toStringList();
    EXPECT_TRUE(engines.contains(u"local"_s));
    EXPECT_FALSE(engines.contains(u"whisper"_s));
    EXPECT_EQ(snapshot[u"micCaptureBufferCount"_s], 0);
    EXPECT_FALSE(snapshot.contains(u"micCaptureLastBufferAt"_s));
    // Route and level depend on the machine's audio output, so only their type can be relied on.
    EXPECT_TRUE(snapshot[u"outputRoute"_s].isString());
    EXPECT_TRUE(snapshot[u"outputLevel"_s].isString());
    EXPECT_EQ(snapshot[u"connectedGlossarySuggestionStatus"_s], u"idle"_s);
    EXPECT_FALSE(snapshot.contains(u"connectedGlossarySuggestionSourceCount"_s));

    // A running recording whose glossary differs; six microphone blocks, two of them measured.
    auto active
        = std::make_shared<RecordingSettingsSnapshot>(RecordingSettingsSnapshot::configured(store.userDefaults()));
    // The snapshot starts as a copy of the configured settings, and just the glossary and language
    // are changed. The engine must therefore still equal the configured one below, while two
    // glossary terms against three make the match false.
    active->glossary = u"Falcon, Kubernetes"_s;
    active->language = u"de"_s;
    Seam::setActiveRecordingSettings(store, active);
    auto mic = std::make_shared<AudioTrackDiagnostics>(0.015f);
    const std::vector<float> samples(1600, 0.1f);
    AudioFormat format;
    format.sampleRate = 16000;
    format.channels = 1;
    // Each block holds 1600 samples at 16000 Hz, a tenth of a second. The buffer count rises with
    // every block and reaches 6, whereas the RMS and non-silent counts cover the measured blocks
    // and stop at 2.
    for (int block = 0; block < 6; ++block)
        mic->record(AudioBuffer::interleaved(format, samples.data(), qsizetype(samples.size())));
    // The system track comes first and the microphone second. The system track is given no audio,
    // so its count of 0 against the microphone's 6 would reveal swapped arguments.
    Seam::setCaptureDiagnostics(store, std::make_shared<AudioTrackDiagnostics>(0.0025f), mic);
    Seam::setConnectedGlossarySuggestions(store, { ConnectedGlossarySuggestion { u"VectorBridge"_s, u"r"_s, {} } });
    // This status carries a message for the user, but the snapshot is expected to hold the bare
    // word "unavailable".
    Seam::setConnectedGlossarySuggestionStatus(
        store, appstate::ConnectedGlossarySuggestionStatus::makeUnavailable(u"Connect an app first."_s));
    snapshot = snapshotOf(store);
    EXPECT_EQ(snapshot[u"activeTranscriptionLanguage"_s], u"de"_s);
    EXPECT_EQ(snapshot[u"activeGlossaryTermCount"_s], 2);
    EXPECT_EQ(snapshot[u"activeGlossaryMatchesConfigured"_s], false);
    EXPECT_EQ(snapshot[u"activeTranscriptionEngine"_s], snapshot[u"configuredTranscriptionEngine"_s]);
    EXPECT_EQ(snapshot[u"micCaptureBufferCount"_s], 6);
    EXPECT_EQ(snapshot[u"micCaptureRMSSampleCount"_s], 2);
    EXPECT_EQ(snapshot[u"micCaptureNonSilentSamples"_s], 2);
    EXPECT_GT(snapshot[u"micCaptureMaxRMS"_s].toDouble(), 0.0);
    EXPECT_TRUE(snapshot[u"micCaptureLastBufferAt"_s].isDouble());
    EXPECT_EQ(snapshot[u"systemCaptureBufferCount"_s], 0);
    EXPECT_EQ(snapshot[u"connectedGlossarySuggestionStatus"_s], u"unavailable"_s) << "without its message";
    EXPECT_EQ(snapshot[u"connectedGlossarySuggestionTerms"_s], (QJsonArray { u"VectorBridge"_s }));
}

// Needs real windows: titles, sizes and window numbers are read from shown widgets, and the
// viewport values from the scroll bar of the transcript view.
TEST(LiveTestSnapshot, WindowsAndTheTranscriptViewport)
{
    AppState store { AppStateDependencies {} };
    EXPECT_EQ(snapshotOf(store)[u"windowTitles"_s], QJsonArray());
    // The test session has no portal: every accessibility setting reads false.
    for (const QString &key : { u"accessibilityReduceMotion"_s, u"accessibilityIncreaseContrast"_s,
             u"accessibilityDifferentiateWithoutColor"_s, u"accessibilityVoiceOverEnabled"_s })
        EXPECT_EQ(snapshotOf(store)[key], false) << key.toStdString();
    EXPECT_FALSE(snapshotOf(store).contains(u"transcriptViewportAtLatest"_s)) << "no window, no viewport";

    // Enough lines to overflow a view 400 pixels high; without a scroll range the top and the
    // latest line could not be told apart.
    QList<TranscriptEntry> lines;
    for (int n = 1; n <= 200; ++n)
        lines.append(line(n, TranscriptSource::system));
    Seam::setTranscript(store, lines);
    TranscriptModel model { store };
    QWidget main;
    main.setWindowTitle(u"Brindove"_s);
    main.resize(1000, 400);
    // The main window owns the view and deletes it. That window is declared after the model and so
    // destroyed before it, which means the view does not outlive the model it shows.
    auto *view = new SelectableTranscriptText(model, &main);
    view->resize(1000, 400);
    QWidget settings;
    settings.setWindowTitle(u"Settings"_s);
    settings.resize(600, 400);
    main.show();
    settings.show();
    main.activateWindow();
    // Activation is handled by the window system and arrives later, so the test waits for it. The
    // settings window was shown last, and reading too early could report that one as the key
    // window.
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == &main; }));
    QScrollBar *bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    bar->setValue(bar->maximum());
    QJsonObject snapshot = snapshotOf(store);
    // Qt keeps its top-level list in no stated order.
    QStringList titles = snapshot[u"windowTitles"_s].toVariant().toStringList();
    titles.sort();
    EXPECT_EQ(titles, (QStringList { u"Brindove"_s, u"Settings"_s }));
    EXPECT_EQ(snapshot[u"keyWindowTitle"_s], u"Brindove"_s);
    // The width is that of the outer frame, which can be larger than the 1000 pixels given to
    // resize if the window system adds borders.
    EXPECT_EQ(snapshot[u"keyWindowWidth"_s].toDouble(), main.frameGeometry().width());
    EXPECT_EQ(snapshot[u"mainWindowNumber"_s].toInteger(), qint64(main.windowHandle()->winId()));
    EXPECT_EQ(snapshot[u"settingsWindowCount"_s], 1);
    EXPECT_EQ(snapshot[u"settingsWindowNumber"_s].toInteger(), qint64(settings.windowHandle()->winId()));
    // A remembered settings window that is not shown: none, whatever else has settings size.
    LiveTestHooks::hookRecords().settingsWindowNumber
        = std::max(qint64(main.windowHandle()->winId()), qint64(settings.windowHandle()->winId())) + 1000;
    // The remembered number lies 1000 above the larger of the two window IDs, so it matches
    // neither window. The open settings window must then not be taken in its place, and the count
    // falls from 1 to 0. The number is reset at once because the records are shared.
    const QJsonObject remembered = snapshotOf(store);
    LiveTestHooks::hookRecords().settingsWindowNumber.reset();
    EXPECT_EQ(remembered[u"settingsWindowVisible"_s], false);
    EXPECT_EQ(remembered[u"settingsWindowCount"_s], 0);
    EXPECT_FALSE(remembered.contains(u"settingsWindowNumber"_s));
    // Back to the earlier snapshot, taken with the bar at its maximum and before a window number
    // was remembered.
    EXPECT_EQ(snapshot[u"transcriptViewportAtLatest"_s], true);
    EXPECT_EQ(snapshot[u"transcriptViewportScrollerValue"_s].toDouble(), 1.0);
    EXPECT_EQ(snapshot[u"transcriptViewportRemainingPoints"_s].toDouble(), 0.0);
    EXPECT_GT(snapshot[u"transcriptRenderedCharacters"_s].toInt(), 200 * 6);

    bar->setValue(bar->minimum());
    snapshot = snapshotOf(store);
    EXPECT_EQ(snapshot[u"transcriptViewportAtLatest"_s], false);
    EXPECT_EQ(snapshot[u"transcriptViewportScrollerValue"_s].toDouble(), 0.0);
    // At the top, the distance left equals the whole scroll range; at the bottom it was zero.
    EXPECT_EQ(snapshot[u"transcriptViewportRemainingPoints"_s].toDouble(), bar->maximum() - bar->minimum());
}

// Checks which saved call counts as belonging to the run, and that its last lines are read from
// the saved session.
TEST(LiveTestSnapshot, LatestSessionTailReadsTheRunsCallFromItsFile)
{
    // Declared first so that the folder is removed last, after the store and the session files
    // that use it are gone.
    QTemporaryDir folder;
    AppStateDependencies dependencies;
    auto files = std::make_shared<SessionStore>(folder.filePath(u"Sessions"_s));
    // The test keeps its own pointer to the same SessionStore, so what it saves below can be read
    // by the AppState.
    dependencies.sessionStore = files;
    AppState store { std::move(dependencies) };
    // The first listing of the empty folder must not land over the calls put in below.
    ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
    const double runStart = 1'700'000'100;
    EXPECT_EQ(snapshotOf(store)[u"latestSessionTail"_s], QJsonArray()) << "present without a run start";

    // Writes a whole session to the folder and returns just its summary, which the test then
    // places in the store's list. The owner is taken from the store's own account scope, so the
    // call belongs to the history this store shows.
    const auto saved = [&](double startedAt, int lines) {
        SavedSession session;
        session.id = QUuid::createUuid();
        // Going through milliseconds keeps the fraction: a start at 1'700'000'099.5 becomes
        // 1'700'000'099'500, where whole seconds would lose the half.
        session.startedAt = QDateTime::fromMSecsSinceEpoch(qint64(startedAt * 1000), Qt::UTC);
        session.savedAt = session.startedAt.addSecs(60);
        session.ownerAccountID = store.accountScope().historyOwnerID();
        for (int n = 1; n <= lines; ++n)
            session.entries.append(line(n, TranscriptSource::mic));
        files->save(session);
        return SavedSessionSummary::of(session);
    };
    const SavedSessionSummary before = saved(runStart - 30, 3);
    Seam::setSavedSessions(store, { before });
    // Without a run start there is nothing to compare with, so the result is empty even though a
    // call is saved.
    EXPECT_EQ(LiveTestSnapshot::latestSessionTail(store, std::nullopt), QStringList());
    EXPECT_EQ(LiveTestSnapshot::latestSessionTail(store, runStart), QStringList()) << "no call of the run";
    // A call that began half a second before the run start still counts as the run's, while the
    // one 30 seconds earlier did not. Clock values from two sources need not agree exactly, so the
    // comparison has to leave some slack.
    const SavedSessionSummary run = saved(runStart - 0.5, 7);
    Seam::setSavedSessions(store, { run, before });
    // Of seven lines the last five remain, 3 to 7, oldest first. They are plain text, without the
    // source prefix that transcriptTail adds.
    EXPECT_EQ(LiveTestSnapshot::latestSessionTail(store, runStart),
        (QStringList { u"line 3"_s, u"line 4"_s, u"line 5"_s, u"line 6"_s, u"line 7"_s }));
}

// JSON has no form for infinity or NaN. One such value, here the apply time, makes the whole
// result "{}", although the store's other fields could be written; a caller can thus get valid
// JSON with no request ID in it.
TEST(LiveTestSnapshot, ANumberJsonCannotHoldGivesTheEmptyDocument)
{
    AppState store { AppStateDependencies {} };
    EXPECT_EQ(LiveTestSnapshot::snapshotJSON(store, u"r"_s, std::numeric_limits<double>::infinity()), "{}");
    EXPECT_EQ(LiveTestSnapshot::snapshotJSON(store, u"r"_s, std::numeric_limits<double>::quiet_NaN()), "{}");
}

} // namespace VELMORA_UNITY_ID
