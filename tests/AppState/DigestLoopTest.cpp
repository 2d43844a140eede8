/*
 * Runs the loop that folds new transcript lines into a call's digest, against a scripted chat
 * server and a manual clock, and checks when a fold is sent, what it holds and what its reply
 * changes. A test puts lines into the store, moves the clock in 120-second steps, then reads the
 * request body, the digest text and the count of digested entries. Text and count belong together:
 * the lines past the count are what the next fold sends. The loop is started before the clock
 * moves, because its waits are measured on that clock.
 */
#include "AI/SystemInstructions.h"
#include "AppState/Conversation/Conversation.h"
#include "FramingLoopFixture.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class DigestLoop : public FramingLoopFixture
{
protected:
    const QString &digest() const { return state->assistant().callDigest; }
    int digested() const { return state->assistant().digestedEntryCount; }
    // Far-side lines whose prompt form (timed and labelled) reaches `characters`.
    QList<TranscriptEntry> segmentOf(qsizetype characters, int from = 0)
    {
        // The whole list is formatted again after each added line, so the result is the shortest
        // run that reaches the size. `from` lets a second segment carry on the numbering and times
        // of an earlier one.
        QList<TranscriptEntry> lines;
        for (int row = from; SystemInstructions::formatEntries(lines).size() < characters; ++row)
            lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
                u"line %1 of the rollout discussion"_s.arg(row), clock.now().addSecs(row)));
        return lines;
    }
};

TEST_F(DigestLoop, foldsOnlyOnce4000CharactersArePendingAndKeepsLinesAdmittedDuringTheFold)
{
    server.on("POST", chatPath, reply(u"  - Budget agreed (Dana)\n"_s, true));
    watches().startDigestLoop();
    // Without its last line the run falls below 3999 characters, so it is surely under the limit
    // of 4000.
    QList<TranscriptEntry> lines = segmentOf(3999);
    lines.removeLast();
    ASSERT_LT(SystemInstructions::formatEntries(lines).size(), 4000);
    seam::setTranscript(*state, lines);
    for (int attempt = 0; attempt < 5; ++attempt)
        advance(120s);
    EXPECT_EQ(server.requestCount(), 0) << "ten minutes under 4000 pending characters make no fold";
    EXPECT_GT(clock.sleeperCount(), baseSleepers) << "the loop waits for its next try, not for a model";

    lines = segmentOf(4000);
    seam::setTranscript(*state, lines);
    // Nothing is sent after 119 seconds and one more second brings the request, which pins the
    // interval at 120 seconds.
    advance(119s);
    EXPECT_EQ(server.requestCount(), 0);
    advance(1s);
    ASSERT_TRUE(server.waitForRequests(1));
    const QJsonObject body = requestBody(0);
    EXPECT_EQ(body.value(u"system"_s).toString(), appstate::LiveWatches::digestFoldSystemText());
    // The exact length pins the prompt's wording, so an edit that changes its size has to be made
    // here too.
    EXPECT_EQ(appstate::LiveWatches::digestFoldSystemText().size(), 440);
    EXPECT_EQ(body.value(u"user"_s).toString(),
        u"CURRENT digest:\n(empty)\n\nNEW transcript segment:\n"_s + SystemInstructions::formatEntries(lines));

    // Lines admitted while the model folds stay pending for the next fold.
    QList<TranscriptEntry> grown = lines + segmentOf(200, int(lines.size()));
    seam::setTranscript(*state, grown);
    server.releaseHeldParts();
    requestsReach(1, state->assistant().digestTask);
    EXPECT_EQ(digest(), u"- Budget agreed (Dana)"_s);
    // Only the lines that were sent count as digested. Counting those in `grown` would keep them
    // out of every later fold.
    EXPECT_EQ(digested(), lines.size());

    // The next segment starts where the fold ended and sends the digest it wrote.
    grown += segmentOf(4000, int(grown.size()));
    seam::setTranscript(*state, grown);
    server.on("POST", chatPath, reply(u"- Budget agreed\n- Beta ships Friday"_s));
    advance(120s);
    ASSERT_TRUE(requestsReach(2, state->assistant().digestTask));
    EXPECT_EQ(requestBody(1).value(u"user"_s).toString(),
        u"CURRENT digest:\n- Budget agreed (Dana)\n\nNEW transcript segment:\n"_s
            + SystemInstructions::formatEntries(grown.mid(lines.size())));
    EXPECT_EQ(digest(), u"- Budget agreed\n- Beta ships Friday"_s);
    EXPECT_EQ(digested(), grown.size());
}

TEST_F(DigestLoop, aBlankOrFailedReplyLeavesTheDigestAndItsCountAsTheyWere)
{
    seam::setCallDigest(*state, QString());
    watches().startDigestLoop();
    seam::setTranscript(*state, segmentOf(4000));
    for (const Response &response : { reply(u"  \n \n"_s), Response(500, "{\"error\":\"down\"}") }) {
        server.on("POST", chatPath, response);
        // A failed round leaves the count at 0, so the next round sends the same lines again. The
        // server's total keeps growing, hence the comparison with its value before the round.
        const int before = server.requestCount();
        advance(120s);
        ASSERT_TRUE(requestsReach(before + 1, state->assistant().digestTask));
        EXPECT_TRUE(digest().isEmpty());
        EXPECT_EQ(digested(), 0);
    }
}

TEST_F(DigestLoop, aFoldAnsweredAfterTheNextCallStartedIsDropped)
{
    server.on("POST", chatPath, reply(u"- Old call's digest"_s, true));
    watches().startDigestLoop();
    seam::setTranscript(*state, segmentOf(4000));
    advance(120s);
    ASSERT_TRUE(server.waitForRequests(1));

    watches().startDigestLoop(); // the next recording's start
    // The held reply arrives only after the restart, so a late answer must not write into the
    // digest of the new call.
    server.releaseHeldParts();
    requestsReach(1, state->assistant().digestTask);
    EXPECT_TRUE(digest().isEmpty());
    EXPECT_EQ(digested(), 0);
}

TEST_F(DigestLoop, aPauseEndsTheLoopAndTheResumeRestartsItOverTheDigestItHas)
{
    // With a goal and a title, the resume restarts only the digest.
    watches().setCallGoal(u"Ship the beta"_s);
    seam::setMeetingTitle(*state, u"Beta sync"_s);
    watches().startDigestLoop();
    seam::setCallDigest(*state, u"- Budget agreed"_s);
    state->recording().pauseRecording();
    advance(120s);
    // After a pause the task is finished but still held, whereas the stop at the end leaves no
    // task at all.
    ASSERT_TRUE(state->assistant().digestTask->isFinished());

    state->recording().resumeRecording();
    EXPECT_FALSE(state->assistant().digestTask->isFinished());
    EXPECT_EQ(digest(), u"- Budget agreed"_s);

    server.on("POST", chatPath, reply(u"- Budget agreed\n- Beta on Friday"_s));
    seam::setTranscript(*state, segmentOf(4000));
    advance(120s);
    ASSERT_TRUE(requestsReach(1, state->assistant().digestTask));
    // The first fold after the resume builds on the digest from before the pause, not on an empty
    // one.
    EXPECT_TRUE(requestBody(0).value(u"user"_s).toString().startsWith(u"CURRENT digest:\n- Budget agreed\n\n"_s));
    EXPECT_EQ(digest(), u"- Budget agreed\n- Beta on Friday"_s);

    pressStop();
    EXPECT_FALSE(state->assistant().digestTask) << "the stop ends the loop";
    advance(240s);
    EXPECT_EQ(server.requestCount(), 1);
}

} // namespace

} // namespace VELMORA_UNITY_ID
