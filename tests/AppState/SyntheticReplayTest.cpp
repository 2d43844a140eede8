// The replay's lease on a brand-new call: what blocks it, what ends it, and the evidence it earns;
// the replay's run of the Falcon call, spoken by espeak-ng, through the store's chunk road.

#include "AppStateTestFixture.h"

#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SyntheticReplay/SyntheticReplay.h"
#include "BuildSettings.h"
#include "Dev/SyntheticCallReplayService.h"
#include "support/RunAsync.h"
#include "support/ScriptedTranscriptionService.h"
#include "support/SpeechFixture.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The fixture has the same short name as the class it tests, so that class is written
// appstate::SyntheticReplay wherever it is meant.
class SyntheticReplay : public test::StoreFixture
{
protected:
    // The gate is open only in a build with the hooks; the seam opens it for the store's tests.
    bool gateOpen()
    {
        // The gate belongs to one store, so a test that rebuilds the store has to call this again.
        test::seam::setSyntheticReplayGateOpen(*state, true);
        return true;
    }

    appstate::SyntheticReplay &replay() { return state->syntheticReplay(); }
    // Read from the current store on each call, so it follows a rebuild. An ID saved before a
    // rebuild would name the old store's call.
    QUuid callID() const { return state->contextState().currentSessionID; }

    // One replayed chunk through the store's dispatch under `lease`.
    void dispatch(const appstate::SyntheticCallReplayLease &lease, const QString &text, int second)
    {
        // The engine answers with the given text whatever the audio holds, so the zero bytes sent
        // below still yield a line.
        auto engine = std::make_shared<test::ScriptedTranscriptionService>();
        engine->reply = [text](int, const test::ScriptedTranscriptionService::Call &) { return text; };
        // 44 bytes of WAV header and 32,000 bytes of samples make one second at 16,000 two-byte
        // samples a second. The generation comes from the lease itself, and the chunk's time is
        // counted from the same instant replayedOneLine() prepares with.
        test::runAsync(state->chunkRoad().dispatchTranscription(TaskContext(), QByteArray(44 + 32000, '\0'),
            TranscriptSource::system, lease.generation, engine, TranscriptionEngine::local,
            QDateTime::fromSecsSinceEpoch(1'800'000'000 + second, Qt::UTC), std::nullopt, lease));
    }

    // A fresh call leased, prepared and given one replayed line; none when any step refused.
    std::optional<appstate::SyntheticCallReplayLease> replayedOneLine()
    {
        // The steps depend on each other: prepare needs a lease, and it has to come before the
        // first line because it refuses once lines are in.
        const auto lease = replay().captureLease(callID());
        if (!lease || !replay().prepare(*lease, QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC)))
            return std::nullopt;
        dispatch(*lease, u"Falcon goes to ten percent of users on Monday"_s, 0);
        // A dropped chunk raises no error here, so the count is what shows that the line arrived.
        if (state->recordingState().transcript.value().size() != 1)
            return std::nullopt;
        return lease;
    }

    QString transcriptDigest() const
    {
        // Computed from the transcript as it stands now, so the result changes with every line
        // added.
        return SyntheticCallReplayService::transcriptDigest(state->recordingState().transcript.value());
    }
};

} // namespace

TEST_F(SyntheticReplay, aClosedGateLeasesNothingEvenForAFreshCall)
{
    // The gate is set to the build's own flag, which makes the next expectation hold in both kinds
    // of build: a lease with the hooks, none without.
    test::seam::setSyntheticReplayGateOpen(*state, BuildSettings::liveTestHooksEnabled);
    EXPECT_EQ(replay().captureLease(callID()).has_value(), BuildSettings::liveTestHooksEnabled);
    // Closed explicitly, so a build with the hooks tests the refusal as well.
    test::seam::setSyntheticReplayGateOpen(*state, false);
    EXPECT_FALSE(replay().captureLease(callID()));
}

TEST_F(SyntheticReplay, onlyTheExpectedUntouchedCallIsLeased)
{
    if (!gateOpen())
        return;
    // The caller has to name the store's current call; an unknown ID gets no lease.
    EXPECT_FALSE(replay().captureLease(QUuid::createUuid()));
    const std::optional<appstate::SyntheticCallReplayLease> lease = replay().captureLease(callID());
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->callID, callID());
    ASSERT_TRUE(lease->transcriptOwnership);
    // A new lease owns the empty transcript, so its digest starts as that of an empty list.
    EXPECT_EQ(lease->transcriptOwnership->digest, SyntheticCallReplayService::transcriptDigest({}));
    // The second argument says whether a streaming answer is tolerated; false is the strict form.
    EXPECT_TRUE(replay().leaseIsCurrent(*lease, false));

    // Each entry makes one change to an otherwise fresh call, and each change alone must refuse
    // the lease. A title of a single space is enough, so the title is not trimmed before it is
    // judged.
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
        // A new store drops the previous entry's change. The gate has to be opened again after it,
        // or a closed gate could refuse the lease and hide a blocker that no longer works.
        rebuildStore(AppStateDependencies {});
        gateOpen();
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
    // The status ends where it began, so a look at the status alone would find nothing. The lease
    // must still be over, and prepare must refuse it too.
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
    // The replay's start becomes the recording's start, although nothing is recorded.
    EXPECT_EQ(state->recording().startedAt(), start);

    dispatch(*lease, u"Falcon goes to ten percent of users on Monday"_s, 0);
    ASSERT_EQ(state->recordingState().transcript.value().size(), 1);
    // Every copy of the lease saw the dispatcher's claim.
    const appstate::SyntheticCallReplayLease copy = *lease;
    // The lease was const and the copy was made after the dispatch, yet both show the new digest:
    // the ownership sits behind a pointer the copies share. The digest has moved from that of the
    // empty transcript to that of the one line.
    EXPECT_EQ(copy.transcriptOwnership->digest, transcriptDigest());
    EXPECT_TRUE(replay().leaseIsCurrent(copy, false));
    // Lines are in: preparing again would start a second replay on a call that has one.
    EXPECT_FALSE(replay().prepare(*lease, start));

    // While an answer streams the lease holds for the evidence but not for chunk work.
    test::seam::setAnswerStreaming(*state, true);
    // The two calls differ only in the flag, so the refusal here is due to the streaming answer
    // and not to the transcript, whose digest still matches.
    EXPECT_FALSE(replay().leaseIsCurrent(*lease, false));
    EXPECT_TRUE(replay().leaseIsCurrent(*lease, true));
    test::seam::setAnswerStreaming(*state, false);

    // This line goes in through the seam and not through the dispatcher, so nobody claims the new
    // digest and the lease's digest stops matching the transcript.
    QList<TranscriptEntry> typed = state->recordingState().transcript.value();
    typed.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"a typed note"_s, start.addSecs(30)));
    test::seam::setTranscript(*state, typed);
    // Even the form that tolerates a streaming answer refuses now.
    EXPECT_FALSE(replay().leaseIsCurrent(*lease, true));
    // Its chunks are dropped from then on.
    dispatch(*lease, u"we roll back if errors pass one percent"_s, 10);
    // The two lines are the first replayed one and the typed note; the chunk dispatched afterwards
    // added nothing.
    EXPECT_EQ(state->recordingState().transcript.value().size(), 2);
}

TEST_F(SyntheticReplay, evidenceNeedsTheCompletedDigestAndAClearBoundary)
{
    if (!gateOpen())
        return;
    const auto lease = replayedOneLine();
    ASSERT_TRUE(lease);
    const QString digest = transcriptDigest();

    // Neither an empty string nor the digest of an empty transcript will do: the digest passed in
    // has to match the transcript as it is now.
    EXPECT_FALSE(replay().evidence(*lease, QString()));
    EXPECT_FALSE(replay().evidence(*lease, SyntheticCallReplayService::transcriptDigest({})));
    const auto evidence = replay().evidence(*lease, digest);
    ASSERT_TRUE(evidence);
    // IDs leave the store as text without braces, so the comparison has to use the same form.
    EXPECT_EQ(evidence->callID, callID().toString(QUuid::WithoutBraces));
    ASSERT_EQ(evidence->transcript.size(), 1);
    EXPECT_EQ(evidence->transcript.first().source, u"system"_s);
    EXPECT_FALSE(evidence->pendingDecisionReview);

    // The decision prompt's answer on screen keeps the boundary; any other answer closes it.
    test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::promptID, std::optional<QString>(u"logdecision"_s));
    EXPECT_TRUE(replay().evidenceBoundaryClear());
    EXPECT_TRUE(replay().evidence(*lease, digest));
    // The lease and the digest have not changed since the successful call above, so the refusal
    // comes from the boundary alone.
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
    // Under the strict check a streaming answer makes the lease not current; the metadata must be
    // available all the same.
    test::seam::setAnswerStreaming(*state, true);
    test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::promptID, std::optional<QString>(u"logdecision"_s));

    const auto metadata = replay().metadata(*lease);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->callID, callID().toString(QUuid::WithoutBraces));
    EXPECT_EQ(metadata->transcriptCount, 1);
    EXPECT_EQ(metadata->transcriptSHA256, transcriptDigest());
    EXPECT_FALSE(metadata->pendingDecisionReview);
    // No draft exists, so there is no hash at all, rather than the hash of an empty text.
    EXPECT_FALSE(metadata->draftSHA256);
    EXPECT_TRUE(metadata->meetingTitleBlank);
    // A streaming answer leaves the boundary clear as long as it belongs to the decision prompt.
    EXPECT_TRUE(metadata->evidenceBoundaryClear);
    EXPECT_TRUE(metadata->aiStreaming);
    EXPECT_EQ(metadata->responsePromptID, u"logdecision"_s);
    // This value and the recording context below are what a store reports when the test has set
    // neither.
    EXPECT_EQ(metadata->answerStyle, u"standard"_s);
    EXPECT_EQ(metadata->recordingContext, u"meeting"_s);
    EXPECT_TRUE(metadata->logDecisionUsesStructuredRoute);
    EXPECT_FALSE(metadata->customRoleGuidancePresent);
    // The replayed line went through the dispatcher and not through a microphone, so no buffer was
    // counted.
    EXPECT_EQ(metadata->microphoneBufferCount, 0);

    // The custom role counts only with guidance that is more than whitespace.
    test::seam::setUserRoleID(*state, std::optional<QString>(u"custom"_s));
    // The guidance is read again for each metadata call, so the same lease reports false for
    // whitespace and true once real text is stored.
    state->userDefaults().setString(u"skills.userCustomRole"_s, u" \n "_s);
    EXPECT_FALSE(replay().metadata(*lease)->customRoleGuidancePresent);
    state->userDefaults().setString(u"skills.userCustomRole"_s, u"release manager"_s);
    EXPECT_TRUE(replay().metadata(*lease)->customRoleGuidancePresent);

    // One space is not blank here either. The metadata still answers for the lease and reports the
    // closed boundary, whereas evidence would be refused.
    test::seam::setMeetingTitle(*state, u" "_s);
    const auto titled = replay().metadata(*lease);
    ASSERT_TRUE(titled);
    EXPECT_FALSE(titled->meetingTitleBlank);
    EXPECT_FALSE(titled->evidenceBoundaryClear);
}

namespace {

// A replay of the Falcon call as the driver starts it: the committed fixture copied into an
// owner-only root, a recognizer that answers each chunk from a script, the local engine set.
class SyntheticReplayRun : public SyntheticReplay
{
protected:
    // The tests that work through a table call this again for each row, so every step must also
    // work a second time in the same fixture.
    void SetUp() override
    {
        auto dependencies = AppStateDependencies {};
        // The factory returns whatever recognizer holds when the store asks, and ignores the
        // engine and the other arguments. A test that replaces the recognizer must do so before
        // calling SetUp again, because the script below is attached to the current object only.
        dependencies.transcriptionServiceFactory
            = [this](TranscriptionEngine, QString, QString, QString, std::optional<QString>) { return recognizer; };
        rebuildStore(std::move(dependencies));
        gateOpen();
        // A replay is refused with the server engine, so the local one has to be chosen before any
        // start.
        state->userDefaults().setString(u"transcription.engine"_s, u"local"_s);
        recognizer->reply = [this](int index, const test::ScriptedTranscriptionService::Call &) {
            // The hook runs before the chunk's text is returned, so whatever it changes or throws
            // takes effect while that chunk is still being recognized.
            if (onChunk)
                onChunk(index);
            // Indexes count from zero. With the six default lines, chunk 5 gets the last one and a
            // chunk 6 gets an empty text.
            return index < lines.size() ? lines[index] : QString();
        };
        ASSERT_TRUE(root.isValid());
        fixture = root.filePath(u"falcon.wav"_s);
        // QFile::copy does not overwrite, so without the removal a second SetUp would fail on the
        // copy left by the first.
        QFile::remove(fixture);
        ASSERT_TRUE(QFile::copy(test::testsSourceDir() + u"/fixtures/falcon-ramp-review-20260115.wav"_s, fixture));
        // QFile::copy takes over the source file's permissions, which depend on the checkout, so
        // they are narrowed to the owner here.
        ASSERT_TRUE(QFile::setPermissions(fixture, QFile::ReadOwner | QFile::WriteOwner));
    }

    std::optional<TaskHandle<void>> start(const QString &command = u"replay-1"_s)
    {
        // Returns none when the store refuses the start; otherwise the handle of a run that is
        // still going.
        return replay().start(
            QString::fromLatin1(SyntheticCallReplayService::fixtureID), command, fixture, root.path(), callID());
    }

    // Starts a replay and waits for its run to end; its outcome.
    QString replayed()
    {
        // Three kinds of result are possible: "refused" when no run started, the receipt's outcome
        // after a run, and an empty string if the run left no receipt.
        const std::optional<TaskHandle<void>> run = start();
        if (!run)
            return u"refused"_s;
        // A run that hangs is limited to 60 seconds.
        test::runAsync(run->wait(), std::chrono::seconds(60));
        EXPECT_FALSE(replay().active());
        return replay().receipt() ? replay().receipt()->outcome : QString();
    }

    // A refused status comes back as an empty object, so the tests read isEmpty() as a refusal.
    QJsonObject status(bool evidence)
    {
        const std::optional<QByteArray> json = replay().statusJSON(u"status-1"_s, evidence);
        return json ? QJsonDocument::fromJson(*json).object() : QJsonObject();
    }

    // It counts its calls and shutdowns over its whole life, so a table of runs needs a new one
    // for each row.
    std::shared_ptr<test::ScriptedTranscriptionService> recognizer
        = std::make_shared<test::ScriptedTranscriptionService>();
    QStringList lines { u"Falcon goes to ten percent of users on Monday."_s,
        u"We hold at ten percent until the error rate stays under one percent."_s,
        u"If the error rate stays under one percent we ramp Falcon to fifty percent on Thursday."_s,
        u"I will own the rollback plan and share the dashboard before Monday."_s,
        u"Agreed, the dashboard comes before Monday."_s, u"Then Falcon ramps on Thursday."_s };
    // Empty by default, which means no hook runs. SetUp does not clear it, nor does it restore the
    // lines.
    std::function<void(int index)> onChunk;
    QTemporaryDir root;
    QString fixture;
};

} // namespace

TEST_F(SyntheticReplayRun, theCommittedFixtureIsTheOneTheBuildPinsAndEspeakSpeaksItAgain)
{
    // A file that cannot be opened is hashed as empty bytes, so it shows up as a mismatch in the
    // expectation.
    const auto hashOf = [](const QString &path) {
        QFile file(path);
        return SyntheticCallReplayService::hash(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    };
    EXPECT_EQ(hashOf(fixture), QString::fromLatin1(SyntheticCallReplayService::fixtureSHA256));
    // The README's recipe still makes the same bytes, so a developer can speak the fixture anew.
    VELMORA_REQUIRE_SPEECH();
    test::SpeechOptions options;
    // Dither adds random noise, which would make the bytes differ from one run to the next and the
    // hash useless.
    options.dither = false;
    QString error;
    const QString spoken
        = test::SpeechFixture::make(QString::fromLatin1(SyntheticCallReplayService::fixtureScript), options, &error);
    ASSERT_FALSE(spoken.isEmpty()) << error.toStdString();
    EXPECT_EQ(hashOf(spoken), QString::fromLatin1(SyntheticCallReplayService::fixtureSHA256))
        << "espeak-ng or sox no longer speak the fixture as the build pins it";
}

TEST_F(SyntheticReplayRun, theFalconCallReplaysIntoTheCallWithItsReceiptAndEvidence)
{
    // The decision prompt needs a call grounded in nothing but itself.
    state->assistantSettings().setUseConnectedAppsInPrompts(false);
    test::seam::setGroundLedger(*state, false);
    const std::optional<TaskHandle<void>> run = start();
    ASSERT_TRUE(run);
    // The run is active and has a receipt as soon as start returns, before the test has waited for
    // anything.
    EXPECT_TRUE(replay().active());
    EXPECT_EQ(replay().receipt()->outcome, u"preparing"_s);
    // One run at a time.
    EXPECT_FALSE(start(u"replay-2"_s));
    test::runAsync(run->wait(), std::chrono::seconds(60));

    // This is a reference to the receipt the store holds, so it is good only while no new run
    // replaces it. The start at the end of the test is refused, which keeps it valid.
    const SyntheticCallReplayService::Receipt &receipt = *replay().receipt();
    EXPECT_EQ(receipt.outcome, u"completed"_s);
    EXPECT_EQ(receipt.commandID, u"replay-1"_s);
    EXPECT_EQ(receipt.callID, callID().toString(QUuid::WithoutBraces));
    // An exact count is possible because the fixture's bytes are pinned by their hash.
    EXPECT_EQ(receipt.pcmFrames, 352895);
    EXPECT_GT(receipt.chunkCount, 1);
    EXPECT_EQ(receipt.completedChunks, receipt.chunkCount);
    // One recognizer call for each chunk: none skipped and none repeated.
    EXPECT_EQ(recognizer->calls.size(), receipt.chunkCount);
    EXPECT_EQ(recognizer->shutdowns, 1);
    EXPECT_EQ(receipt.recognizerType, u"ScriptedTranscriptionService"_s);
    const QList<TranscriptEntry> transcript = state->recordingState().transcript.value();
    ASSERT_FALSE(transcript.isEmpty());
    EXPECT_EQ(transcript.first().source(), TranscriptSource::system);
    // The digest stored at completion equals the one computed now, so nothing has touched the
    // transcript since.
    EXPECT_EQ(receipt.completedTranscriptSHA256, transcriptDigest());
    EXPECT_TRUE(receipt.captureCountersUnchanged);

    // A request ID with a space and an exclamation mark is refused outright, not cleaned.
    EXPECT_FALSE(replay().statusJSON(u"bad id!"_s, false));
    const QJsonObject plain = status(false);
    // QJsonObject returns its keys sorted, so the list can be compared as it is. It also shows
    // that the evidence is left out unless asked for.
    EXPECT_EQ(plain.keys(), (QStringList { u"appliedAt"_s, u"replay"_s, u"requestID"_s }));
    const QJsonObject withEvidence = status(true);
    EXPECT_EQ(withEvidence[u"evidence"_s][u"transcript"_s].toArray().size(), transcript.size());

    // The decision prompt: only the replay's call, command and prompt, and once.
    const QString call = receipt.callID;
    // The refused tries come before the accepted one, which shows that a wrong prompt, command or
    // call does not use up the single authorization.
    EXPECT_FALSE(replay().authorizeDecisionPrompt(call, u"replay-1"_s, u"summary"_s));
    EXPECT_FALSE(replay().authorizeDecisionPrompt(call, u"replay-2"_s, u"logdecision"_s));
    EXPECT_FALSE(replay().authorizeDecisionPrompt(
        QUuid::createUuid().toString(QUuid::WithoutBraces), u"replay-1"_s, u"logdecision"_s));
    EXPECT_TRUE(replay().authorizeDecisionPrompt(call, u"replay-1"_s, u"logdecision"_s));
    EXPECT_FALSE(replay().authorizeDecisionPrompt(call, u"replay-1"_s, u"logdecision"_s));

    // The call now has lines: a new start is refused and the receipt stays.
    EXPECT_FALSE(start(u"replay-3"_s));
    // A refused start must not replace the receipt of the finished run.
    EXPECT_EQ(replay().receipt()->commandID, u"replay-1"_s);
}

TEST_F(SyntheticReplayRun, aRunEndsAsItsCallAndChunksAllow)
{
    // The rows copy the member's lines while the table is built. The loop below overwrites that
    // member, with an empty list for the first row, so reading it any later would lose the script.
    const struct
    {
        const char *what;
        QStringList lines;
        std::function<void(AppState &, int index)> during;
        const char *outcome;
    } cases[] = {
        { "no chunk yields a line", {}, nullptr, "no_speech" },
        { "a line typed during the run", lines,
            [](AppState &s, int index) {
                // Acts on the second chunk only, so the typed note arrives in the middle of the
                // run.
                if (index != 1)
                    return;
                QList<TranscriptEntry> typed = s.recordingState().transcript.value();
                typed.append(TranscriptEntry(
                    QUuid::createUuid(), TranscriptSource::mic, u"a typed note"_s, QDateTime::currentDateTimeUtc()));
                test::seam::setTranscript(s, typed);
            },
            "superseded" },
        { "a recording started during the run", lines,
            [](AppState &s, int) {
                // Takes effect from the first chunk on, before that chunk's text is returned.
                test::seam::setStatus(s, appstate::RecordingStatus(appstate::RecordingStatus::recording));
            },
            "superseded" },
        { "a failing chunk", lines,
            [](AppState &, int index) {
                // The exception leaves the recognizer during the second chunk, and the run has to
                // turn it into an outcome instead of passing it on to the waiting test.
                if (index == 1)
                    throw Error(u"decoder failed"_s);
            },
            "failed" },
    };
    for (const auto &row : cases) {
        // GoogleTest has already run SetUp once. Each row needs another, because a call that was
        // replayed, typed into or recorded gets no new lease.
        SetUp();
        lines = row.lines;
        // The hook gets the store that exists when the chunk runs, which is the one SetUp has just
        // built.
        onChunk = row.during ? [this, during = row.during](int index) { during(*state, index); }
                             : std::function<void(int)>();
        EXPECT_EQ(replayed(), QString::fromLatin1(row.outcome)) << row.what;
        // The engine is shut down exactly once however the run ends, after a failure or a lost
        // lease too.
        EXPECT_EQ(recognizer->shutdowns, 1) << row.what;
        // Evidence only for a completed run.
        EXPECT_TRUE(status(true).isEmpty()) << row.what;
        // The plain status still answers for these runs, so the refusal above is due to the
        // request for evidence.
        EXPECT_FALSE(status(false).isEmpty()) << row.what;
        // Replaced after the checks and before the next SetUp, which attaches the script to it.
        // The shutdown count starts at zero again for the next row.
        recognizer = std::make_shared<test::ScriptedTranscriptionService>();
    }
}

TEST_F(SyntheticReplayRun, aRefusedStartChangesNothing)
{
    const QString fixtureID = QString::fromLatin1(SyntheticCallReplayService::fixtureID);
    // Each entry is a call made later, after SetUp, so callID() and fixture are read from the
    // rebuilt store. Apart from its one fault, every start is made as a valid one would be.
    const struct
    {
        const char *what;
        std::function<std::optional<TaskHandle<void>>()> start;
    } refusals[] = {
        { "another fixture",
            [this] {
                return replay().start(u"falcon-ramp-review-20260116"_s, u"r"_s, fixture, root.path(), callID());
            } },
        { "an invalid command id",
            [&] { return replay().start(fixtureID, u"r/1"_s, fixture, root.path(), callID()); } },
        { "no new call", [&] { return replay().start(fixtureID, u"r"_s, fixture, root.path(), std::nullopt); } },
        { "a file outside the root",
            [&] {
                // The path begins with the root but climbs out of it, so comparing the start of
                // the text would not be enough.
                return replay().start(fixtureID, u"r"_s, root.filePath(u"../falcon.wav"_s), root.path(), callID());
            } },
        { "a cloud engine",
            [this] {
                // Signing in and choosing the server engine change the store, which is one reason
                // every row starts with its own SetUp.
                signIn(account(u"u1"_s));
                state->userDefaults().setString(u"transcription.engine"_s, u"server"_s);
                return start();
            } },
    };
    for (const auto &refusal : refusals) {
        SetUp();
        EXPECT_FALSE(refusal.start()) << refusal.what;
        // A refusal leaves neither a receipt nor an active run behind.
        EXPECT_FALSE(replay().receipt()) << refusal.what;
        EXPECT_FALSE(replay().active()) << refusal.what;
    }
}

TEST(SyntheticReplayChunks, areCutLikeLiveOnesAndSilenceYieldsNone)
{
    // A loud square wave the voice gate hears, and silence it drops.
    const auto tone = [](qsizetype count) {
        // The sign flips every 20 samples: samples 0 to 19 are -8000, 20 to 39 are 8000. A full
        // wave takes 40 samples, which is 400 Hz at 16,000 samples a second.
        QList<qint16> samples(count);
        for (qsizetype i = 0; i < count; ++i)
            samples[i] = (i / 20) % 2 ? 8000 : -8000;
        return samples;
    };
    // The same settings serve every case, so the results differ only because of the audio.
    const auto cut = [](const QList<qint16> &samples) { return appstate::SyntheticReplay::chunks(samples, 6, 1.5, 0); };

    const auto spoken = cut(tone(16000 * 20));
    // The result is either a list of chunks or a failure. Checking which one it holds keeps
    // std::get below from throwing.
    ASSERT_TRUE(std::holds_alternative<QList<SyntheticCallReplayService::Chunk>>(spoken));
    const QList<SyntheticCallReplayService::Chunk> &chunks = std::get<QList<SyntheticCallReplayService::Chunk>>(spoken);
    ASSERT_GE(chunks.size(), 3);
    EXPECT_DOUBLE_EQ(chunks.first().startSeconds, 0);
    for (qsizetype i = 1; i < chunks.size(); ++i) {
        // Starts must strictly increase: no two chunks begin at the same moment and none goes
        // back.
        EXPECT_GT(chunks[i].startSeconds, chunks[i - 1].startSeconds);
        EXPECT_TRUE(chunks[i].wav.startsWith("RIFF"));
    }
    // The last chunk holds the rest: it ends where the audio does.
    EXPECT_NEAR(chunks.last().startSeconds + double(chunks.last().wav.size() - 44) / 32000.0, 20, 0.01);

    // Ten seconds of zeros are valid audio with nothing to recognize, so the answer is an empty
    // list and not a failure.
    const auto silent = cut(QList<qint16>(16000 * 10, 0));
    ASSERT_TRUE(std::holds_alternative<QList<SyntheticCallReplayService::Chunk>>(silent));
    EXPECT_TRUE(std::get<QList<SyntheticCallReplayService::Chunk>>(silent).isEmpty());

    // Exactly 120 seconds is taken; one sample more, or none, is not.
    EXPECT_TRUE(std::holds_alternative<QList<SyntheticCallReplayService::Chunk>>(cut(QList<qint16>(1'920'000, 0))));
    // At 16,000 samples a second, 120 seconds are 1,920,000 samples, so 1,920,001 is the first
    // length refused. If a list came back instead, std::get would throw and the test would fail as
    // well.
    EXPECT_EQ(std::get<SyntheticCallReplayService::Failure>(cut(QList<qint16>(1'920'001, 0))),
        SyntheticCallReplayService::Failure::unsupportedAudio);
    // No samples at all count as unsupported audio, unlike silence, which yields an empty list.
    EXPECT_EQ(
        std::get<SyntheticCallReplayService::Failure>(cut({})), SyntheticCallReplayService::Failure::unsupportedAudio);
}

} // namespace VELMORA_UNITY_ID
