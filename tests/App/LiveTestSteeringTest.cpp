#include "App/LiveTestSteering.h"

#include "App/LiveTestSnapshot.h"

#include "AppState/AppState.h"
#include "AppState/AppStateDependencies.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/StoreTestSeam.h"
#include "Config/Config.h"
#include "Dev/LiveTestHooks.h"
#include "Models/Integrations/ConnectedGlossarySuggestion.h"
#include "Models/TranscriptEntry.h"

#include "support/CapturedLog.h"
#include "support/InMemorySettings.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

using Seam = appstate::StoreTestSeam;
using appstate::RecordingStatus;

namespace {

const QString falcon = u"project-falcon"_s;
const QString goal = QString::fromLatin1(LiveTestHooks::syntheticCallGoal);

QList<TranscriptEntry> lines(int count)
{
    QList<TranscriptEntry> entries;
    for (int n = 0; n < count; ++n)
        entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
            u"Falcon line %1 speaks about the staged rollout plan, its error budget and the rollback drill."_s.arg(n),
            QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt));
    return entries;
}

} // namespace

TEST(LiveTestSteering, GoalAndRefreshApplyOnceEachWhileTheFixtureCallRecords)
{
    LiveTestHooks::hookRecords() = {};
    AppState store { test::withInMemorySettings() };
    test::CapturedLog log;
    const LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();

    // Paused, another fixture, or an id with a space: nothing is applied.
    Seam::setStatus(store, RecordingStatus::paused);
    LiveTestSteering::setSyntheticCallGoal(store, falcon, u"goal-1"_s);
    Seam::setStatus(store, RecordingStatus::recording);
    LiveTestSteering::setSyntheticCallGoal(store, u"other"_s, u"goal-1"_s);
    LiveTestSteering::setSyntheticCallGoal(store, falcon, u"goal 1"_s);
    EXPECT_EQ(store.assistant().callGoal.value(), QString());
    EXPECT_FALSE(records.lastSyntheticGoalCommandID);

    // Resent once the call records, it applies, and only once.
    Seam::setLastSyntheticBlindSpotTrace(store, appstate::BlindSpotDevTrace {});
    LiveTestSteering::setSyntheticCallGoal(store, falcon, u"goal-1"_s);
    store.liveWatches().setCallGoal(u"changed"_s);
    LiveTestSteering::setSyntheticCallGoal(store, falcon, u"goal-1"_s);
    EXPECT_EQ(store.assistant().callGoal.value(), u"changed"_s);
    EXPECT_EQ(store.assistant().syntheticBlindSpotTraceGoal, goal);
    EXPECT_FALSE(store.assistant().lastSyntheticBlindSpotTrace) << "the next traced run starts afresh";
    EXPECT_EQ(records.lastSyntheticGoalCommandID, u"goal-1"_s);
    EXPECT_TRUE(records.lastSyntheticGoalAppliedAt);
    EXPECT_EQ(log.text().count(u"livetest: synthetic goal applied fixture=project-falcon command=goal-1"_s), 1);

    // The refresh wants the scenario's goal as the hook left it, then enough transcript.
    Seam::setTranscript(store, lines(4));
    LiveTestSteering::refreshBlindSpot(store, falcon, u"refresh-1"_s);
    EXPECT_FALSE(records.lastBlindSpotRefreshCommandID) << "the user edited the goal";
    LiveTestSteering::setSyntheticCallGoal(store, falcon, u"goal-2"_s);
    ASSERT_EQ(store.assistant().callGoal.value(), goal);
    Seam::setTranscript(store, lines(2));
    LiveTestSteering::refreshBlindSpot(store, falcon, u"refresh-1"_s);
    EXPECT_FALSE(records.lastBlindSpotRefreshCommandID) << "two lines are not enough";
    Seam::setTranscript(store, lines(4));
    LiveTestSteering::refreshBlindSpot(store, falcon, u"refresh-1"_s);
    LiveTestSteering::refreshBlindSpot(store, falcon, u"refresh-1"_s);
    EXPECT_EQ(records.lastBlindSpotRefreshCommandID, u"refresh-1"_s);
    EXPECT_TRUE(records.lastBlindSpotRefreshRequestedAt);
    EXPECT_EQ(
        log.text().count(u"livetest: blind-spot refresh requested fixture=project-falcon command=refresh-1"_s), 1);
}

TEST(LiveTestSteering, GlossaryCommandsReviewTheFirstProposalByItsFoldedTerm)
{
    LiveTestHooks::hookRecords() = {};
    AppState store { test::withInMemorySettings() };
    const LiveTestHooks::HookRecords &records = LiveTestHooks::hookRecords();

    // Nothing to review, an action outside the list: nothing recorded.
    LiveTestSteering::glossarySuggestions(store, u"rejectFirst"_s, u"g-1"_s);
    LiveTestSteering::glossarySuggestions(store, u"accept"_s, u"g-1"_s);
    EXPECT_FALSE(records.lastGlossarySuggestionCommandID);

    // The key the store matches: folded, trimmed, one space between the words.
    Seam::setConnectedGlossarySuggestions(store,
        { ConnectedGlossarySuggestion { u"  Vector\nBRIDGÉ "_s, u"r"_s, { u"Synthetic Linear"_s } },
            ConnectedGlossarySuggestion { u"Kubernetes"_s, u"r"_s, {} } });
    LiveTestSteering::glossarySuggestions(store, u"rejectFirst"_s, u"g-2"_s);
    EXPECT_EQ(records.lastGlossarySuggestionCommandID, u"g-2"_s);
    EXPECT_EQ(records.lastGlossarySuggestionAction, u"rejectFirst"_s);
    EXPECT_TRUE(records.lastGlossarySuggestionAppliedAt);
    EXPECT_EQ(store.contextState().connectedGlossaryRejectedCount.value(), 1);
    // A repeated id is ignored; a new one accepts what is first now.
    LiveTestSteering::glossarySuggestions(store, u"acceptFirst"_s, u"g-2"_s);
    ASSERT_EQ(store.contextState().connectedGlossarySuggestions.value().size(), 1);
    LiveTestSteering::glossarySuggestions(store, u"acceptFirst"_s, u"g-3"_s);
    EXPECT_EQ(records.lastGlossarySuggestionAction, u"acceptFirst"_s);
    EXPECT_EQ(store.userDefaults().string(Config::Keys::transcriptionGlossary), u"Kubernetes"_s);
    EXPECT_EQ(store.contextState().connectedGlossaryAcceptedCount.value(), 1);

    // The fixture's proposals, ranked locally, then the first rejected.
    Seam::setGlossaryDeveloperAids(store, true);
    LiveTestSteering::glossarySuggestions(store, u"generate"_s, u"g-4"_s);
    ASSERT_TRUE(test::waitUntil([&] { return records.lastGlossarySuggestionCommandID == u"g-4"_s; }));
    EXPECT_EQ(records.lastGlossarySuggestionAction, u"generate"_s);
    const QList<ConnectedGlossarySuggestion> loaded = store.contextState().connectedGlossarySuggestions.value();
    ASSERT_FALSE(loaded.isEmpty());
    EXPECT_EQ(store.contextState().connectedGlossarySuggestionMessage.value(),
        u"Synthetic connected-app fixture ready for review."_s);
    EXPECT_EQ(store.contextState().connectedGlossarySuggestionStatus.value().kind,
        appstate::ConnectedGlossarySuggestionStatus::ready);
    // The snapshot shows the proposals' figures, all eight together.
    const QJsonObject snapshot = QJsonDocument::fromJson(LiveTestSnapshot::snapshotJSON(store, QString(), 0)).object();
    EXPECT_EQ(snapshot[u"connectedGlossarySuggestionSourceCount"_s], 2);
    EXPECT_EQ(snapshot[u"connectedGlossarySuggestionRanking"_s], u"localOnly"_s);
    EXPECT_EQ(snapshot[u"connectedGlossarySuggestionCached"_s], false);
    for (const QString &key :
        { u"GroundingChars"_s, u"PromptChars"_s, u"InputTokens"_s, u"TranscriptCharsSent"_s, u"ModelID"_s })
        EXPECT_TRUE(snapshot.contains(u"connectedGlossarySuggestion"_s + key)) << key.toStdString();
    EXPECT_EQ(snapshot[u"connectedGlossarySuggestionTerms"_s].toArray().size(), loaded.size());
    LiveTestSteering::glossarySuggestions(store, u"rejectFirst"_s, u"g-5"_s);
    EXPECT_EQ(records.lastGlossarySuggestionCommandID, u"g-5"_s);
    EXPECT_EQ(store.contextState().connectedGlossaryRejectedCount.value(), 2);
    EXPECT_EQ(store.contextState().connectedGlossarySuggestions.value().size(), loaded.size() - 1);

    // Closed, the fixture loads nothing and the command is not recorded.
    Seam::setGlossaryDeveloperAids(store, false);
    LiveTestSteering::glossarySuggestions(store, u"generate"_s, u"g-6"_s);
    EXPECT_EQ(records.lastGlossarySuggestionCommandID, u"g-5"_s);
}

} // namespace VELMORA_UNITY_ID
