// The replay's lease on a brand-new call: what blocks it, what ends it, and the evidence it earns.

#include "AppStateTestFixture.h"

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SyntheticReplay/SyntheticReplay.h"
#include "BuildSettings.h"
#include "Dev/SyntheticCallReplayService.h"
#include "support/RunAsync.h"
#include "support/ScriptedTranscriptionService.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

class SyntheticReplay : public test::StoreFixture
{
protected:
    // A build without the hooks leases nothing, not even a fresh call: each test then ends there.
    bool gateOpen()
    {
        if (!BuildSettings::liveTestHooksEnabled)
            EXPECT_FALSE(replay().captureLease(callID()));
        return BuildSettings::liveTestHooksEnabled;
    }

    appstate::SyntheticReplay &replay() { return state->syntheticReplay(); }
    QUuid callID() const { return state->contextState().currentSessionID; }

    // One replayed chunk through the store's dispatch under `lease`.
    void dispatch(const appstate::SyntheticCallReplayLease &lease, const QString &text, int second)
    {
        auto engine = std::make_shared<test::ScriptedTranscriptionService>();
        engine->reply = [text](int, const test::ScriptedTranscriptionService::Call &) { return text; };
        test::runAsync(state->chunkRoad().dispatchTranscription(TaskContext(), QByteArray(44 + 32000, '\0'),
            TranscriptSource::system, lease.generation, engine, TranscriptionEngine::local,
            QDateTime::fromSecsSinceEpoch(1'800'000'000 + second, Qt::UTC), std::nullopt, lease));
    }

    // A fresh call leased, prepared and given one replayed line; none when any step refused.
    std::optional<appstate::SyntheticCallReplayLease> replayedOneLine()
    {
        const auto lease = replay().captureLease(callID());
        if (!lease || !replay().prepare(*lease, QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC)))
            return std::nullopt;
        dispatch(*lease, u"Falcon goes to ten percent of users on Monday"_s, 0);
        if (state->recordingState().transcript.value().size() != 1)
            return std::nullopt;
        return lease;
    }

    QString transcriptDigest() const
    {
        return SyntheticCallReplayService::transcriptDigest(state->recordingState().transcript.value());
    }
};

} // namespace

TEST_F(SyntheticReplay, onlyTheExpectedUntouchedCallIsLeased)
{
    if (!gateOpen())
        return;
    EXPECT_FALSE(replay().captureLease(QUuid::createUuid()));
    const std::optional<appstate::SyntheticCallReplayLease> lease = replay().captureLease(callID());
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->callID, callID());
    ASSERT_TRUE(lease->transcriptOwnership);
    EXPECT_EQ(lease->transcriptOwnership->digest, SyntheticCallReplayService::transcriptDigest({}));
    EXPECT_TRUE(replay().leaseIsCurrent(*lease, false));

    const struct
    {
        const char *what;
        std::function<void(AppState &)> touch;
    } blockers[] = {
        { "a title of one space", [](AppState &s) { test::seam::setMeetingTitle(s, u" "_s); } },
        { "a call goal", [](AppState &s) { s.liveWatches().setCallGoal(u"ship Falcon"_s); } },
        { "context notes", [](AppState &s) { test::seam::setContextNotes(s, u"Falcon rollout"_s); } },
        { "a context import", [](AppState &s) { test::seam::setContextImporting(s, true); } },
        { "a streaming answer", [](AppState &s) { test::seam::setAnswerStreaming(s, true); } },
        { "a shown answer",
            [](AppState &s) { test::seam::setLiveAnswer(s, &appstate::LiveAnswerValue::text, u"Done."_s); } },
        { "a recording",
            [](AppState &s) {
                test::seam::setStatus(s, appstate::RecordingStatus(appstate::RecordingStatus::recording));
            } },
        { "a transcript line",
            [](AppState &s) {
                test::seam::setTranscript(s,
                    { TranscriptEntry(
                        QUuid::createUuid(), TranscriptSource::mic, u"hello"_s, QDateTime::currentDateTimeUtc()) });
            } },
    };
    for (const auto &blocker : blockers) {
        rebuildStore(AppStateDependencies {});
        blocker.touch(*state);
        EXPECT_FALSE(replay().captureLease(callID())) << blocker.what;
    }
}

TEST_F(SyntheticReplay, aStartedAndStoppedRecordingEndsTheLeaseForGood)
{
    if (!gateOpen())
        return;
    const auto lease = replay().captureLease(callID());
    ASSERT_TRUE(lease);
    test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::recording));
    test::seam::setStatus(*state, appstate::RecordingStatus(appstate::RecordingStatus::idle));
    EXPECT_FALSE(replay().leaseIsCurrent(*lease, false));
    EXPECT_FALSE(replay().prepare(*lease, QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(replay().captureLease(QUuid::createUuid()));
}

TEST_F(SyntheticReplay, theReplaysOwnLinesKeepTheLeaseAndAnyOtherLineEndsIt)
{
    if (!gateOpen())
        return;
    const auto lease = replay().captureLease(callID());
    ASSERT_TRUE(lease);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    ASSERT_TRUE(replay().prepare(*lease, start));
    EXPECT_EQ(state->recording().startedAt(), start);

    dispatch(*lease, u"Falcon goes to ten percent of users on Monday"_s, 0);
    ASSERT_EQ(state->recordingState().transcript.value().size(), 1);
    // Every copy of the lease saw the dispatcher's claim.
    const appstate::SyntheticCallReplayLease copy = *lease;
    EXPECT_EQ(copy.transcriptOwnership->digest, transcriptDigest());
    EXPECT_TRUE(replay().leaseIsCurrent(copy, false));
    // Lines are in: preparing again would start a second replay on a call that has one.
    EXPECT_FALSE(replay().prepare(*lease, start));

    // While an answer streams the lease holds for the evidence but not for chunk work.
    test::seam::setAnswerStreaming(*state, true);
    EXPECT_FALSE(replay().leaseIsCurrent(*lease, false));
    EXPECT_TRUE(replay().leaseIsCurrent(*lease, true));
    test::seam::setAnswerStreaming(*state, false);

    QList<TranscriptEntry> typed = state->recordingState().transcript.value();
    typed.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"a typed note"_s, start.addSecs(30)));
    test::seam::setTranscript(*state, typed);
    EXPECT_FALSE(replay().leaseIsCurrent(*lease, true));
    // Its chunks are dropped from then on.
    dispatch(*lease, u"we roll back if errors pass one percent"_s, 10);
    EXPECT_EQ(state->recordingState().transcript.value().size(), 2);
}

TEST_F(SyntheticReplay, evidenceNeedsTheCompletedDigestAndAClearBoundary)
{
    if (!gateOpen())
        return;
    const auto lease = replayedOneLine();
    ASSERT_TRUE(lease);
    const QString digest = transcriptDigest();

    EXPECT_FALSE(replay().evidence(*lease, QString()));
    EXPECT_FALSE(replay().evidence(*lease, SyntheticCallReplayService::transcriptDigest({})));
    const auto evidence = replay().evidence(*lease, digest);
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->callID, callID().toString(QUuid::WithoutBraces));
    ASSERT_EQ(evidence->transcript.size(), 1);
    EXPECT_EQ(evidence->transcript.first().source, u"system"_s);
    EXPECT_FALSE(evidence->pendingDecisionReview);

    // The decision prompt's answer on screen keeps the boundary; any other answer closes it.
    test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::promptID, std::optional<QString>(u"logdecision"_s));
    EXPECT_TRUE(replay().evidenceBoundaryClear());
    EXPECT_TRUE(replay().evidence(*lease, digest));
    test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::promptID, std::optional<QString>(u"summary"_s));
    EXPECT_FALSE(replay().evidenceBoundaryClear());
    EXPECT_FALSE(replay().evidence(*lease, digest));
}

TEST_F(SyntheticReplay, metadataDescribesTheLeasedCallWhileAnAnswerStreams)
{
    if (!gateOpen())
        return;
    const auto lease = replayedOneLine();
    ASSERT_TRUE(lease);
    test::seam::setAnswerStreaming(*state, true);
    test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::promptID, std::optional<QString>(u"logdecision"_s));

    const auto metadata = replay().metadata(*lease);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->callID, callID().toString(QUuid::WithoutBraces));
    EXPECT_EQ(metadata->transcriptCount, 1);
    EXPECT_EQ(metadata->transcriptSHA256, transcriptDigest());
    EXPECT_FALSE(metadata->pendingDecisionReview);
    EXPECT_FALSE(metadata->draftSHA256);
    EXPECT_TRUE(metadata->meetingTitleBlank);
    EXPECT_TRUE(metadata->evidenceBoundaryClear);
    EXPECT_TRUE(metadata->aiStreaming);
    EXPECT_EQ(metadata->responsePromptID, u"logdecision"_s);
    EXPECT_EQ(metadata->answerStyle, u"standard"_s);
    EXPECT_EQ(metadata->recordingContext, u"meeting"_s);
    EXPECT_TRUE(metadata->logDecisionUsesStructuredRoute);
    EXPECT_FALSE(metadata->customRoleGuidancePresent);
    EXPECT_EQ(metadata->microphoneBufferCount, 0);

    // The custom role counts only with guidance that is more than whitespace.
    test::seam::setUserRoleID(*state, std::optional<QString>(u"custom"_s));
    state->userDefaults().setString(u"skills.userCustomRole"_s, u" \n "_s);
    EXPECT_FALSE(replay().metadata(*lease)->customRoleGuidancePresent);
    state->userDefaults().setString(u"skills.userCustomRole"_s, u"release manager"_s);
    EXPECT_TRUE(replay().metadata(*lease)->customRoleGuidancePresent);

    test::seam::setMeetingTitle(*state, u" "_s);
    const auto titled = replay().metadata(*lease);
    ASSERT_TRUE(titled);
    EXPECT_FALSE(titled->meetingTitleBlank);
    EXPECT_FALSE(titled->evidenceBoundaryClear);
}

} // namespace VELMORA_UNITY_ID
