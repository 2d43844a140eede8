/*
 * Carries out a test driver's commands on the store. Each command passes its checks first, then
 * acts, and only then has its id and time written to the shared hook records. A refused command
 * therefore leaves nothing there and can be sent again under the same id once the conditions hold.
 * The goal has to be set before a blind-spot refresh, which checks for that exact text.
 */
#include "App/LiveTestSteering.h"

#include "AppState/AppState.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/Log.h"
#include "Dev/LiveTestHooks.h"
#include "Models/CopilotTranscriptEligibility.h"

using namespace Qt::StringLiterals;

namespace velmora::LiveTestSteering {

namespace {

// An empty fixtureID compares unequal to the constant, so true also means the optional holds a
// value; the callers' log lines dereference it on that ground.
bool recordingTheFixture(const AppState &store, const std::optional<QString> &fixtureID)
{
    return store.recording().status().value().kind == appstate::RecordingStatus::recording
        && fixtureID == QLatin1StringView(LiveTestHooks::syntheticFixtureID);
}

void recordGlossaryCommand(const QString &commandID, const QString &action)
{
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    records.lastGlossarySuggestionCommandID = commandID;
    records.lastGlossarySuggestionAction = action;
    records.lastGlossarySuggestionAppliedAt = LiveTestHooks::nowSeconds();
}

} // namespace

void setSyntheticCallGoal(
    AppState &store, const std::optional<QString> &fixtureID, const std::optional<QString> &commandID)
{
    const std::optional<QString> command = LiveTestHooks::validCommandID(commandID);
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    // Only the latest id is kept, so a repeat is caught just against that one: after A and then B,
    // sending A again applies it a second time.
    if (!recordingTheFixture(store, fixtureID) || !command || command == records.lastSyntheticGoalCommandID)
        return;
    const QString goal = QString::fromLatin1(LiveTestHooks::syntheticCallGoal);
    store.liveWatches().setCallGoal(goal);
    store.liveWatches().traceBlindSpotsForGoal(goal);
    records.lastSyntheticGoalCommandID = command;
    records.lastSyntheticGoalAppliedAt = LiveTestHooks::nowSeconds();
    qCInfo(Log::general).noquote() << u"livetest: synthetic goal applied fixture=%1 command=%2"_s.arg(
        *fixtureID, *command);
}

void refreshBlindSpot(AppState &store, const std::optional<QString> &fixtureID, const std::optional<QString> &commandID)
{
    if (!recordingTheFixture(store, fixtureID)
        || store.assistant().callGoal.value() != QLatin1StringView(LiveTestHooks::syntheticCallGoal))
        return;
    const std::optional<QString> command = LiveTestHooks::validCommandID(commandID);
    LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();
    // A refresh sent while the transcript is not yet eligible is dropped unrecorded, so the driver
    // can repeat the same id until it goes through.
    if (!CopilotTranscriptEligibility::evaluate(store.recordingState().transcript.value()).isEligible || !command
        || command == records.lastBlindSpotRefreshCommandID)
        return;
    store.liveWatches().requestBlindSpotRefresh();
    records.lastBlindSpotRefreshCommandID = command;
    records.lastBlindSpotRefreshRequestedAt = LiveTestHooks::nowSeconds();
    qCInfo(Log::general).noquote() << u"livetest: blind-spot refresh requested fixture=%1 command=%2"_s.arg(
        *fixtureID, *command);
}

// The three actions share one remembered id: an "acceptFirst" that reuses the id of the "generate"
// just recorded is ignored. Unlike the other two commands, these need neither a recording nor the
// fixture.
void glossarySuggestions(AppState &store, const std::optional<QString> &action, const std::optional<QString> &commandID)
{
    const std::optional<QString> command = LiveTestHooks::validCommandID(commandID);
    if (!action || !command || command == LiveTestHooks::hookRecords().lastGlossarySuggestionCommandID)
        return;
    // The id is captured by value because the callback may run after this function has returned.
    if (*action == "generate"_L1) {
        // Recorded only once the proposals are up: two commands sent before the first load ends
        // both load.
        store.grounding().debugLoadConnectedGlossaryFixture([command = *command](bool loaded) {
            if (loaded)
                recordGlossaryCommand(command, u"generate"_s);
        });
        return;
    }
    const bool accept = *action == "acceptFirst"_L1;
    // An unknown action ends here, unrecorded.
    if (!accept && *action != "rejectFirst"_L1)
        return;
    const QList<ConnectedGlossarySuggestion> &listed = store.contextState().connectedGlossarySuggestions.value();
    if (listed.isEmpty())
        return;
    const QString key = appstate::Grounding::connectedGlossaryKey(listed.front());
    appstate::Grounding &grounding = store.grounding();
    if (accept ? grounding.acceptConnectedGlossarySuggestion(key) : grounding.rejectConnectedGlossarySuggestion(key))
        recordGlossaryCommand(*command, *action);
}

} // namespace velmora::LiveTestSteering
