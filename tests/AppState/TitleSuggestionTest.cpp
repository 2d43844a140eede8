/*
 * Runs the title suggestion loop on a clock the test advances, with a loopback server answering
 * its chat requests. A test sets the transcript, starts the loop and moves time on: the first look
 * comes at 300 s, later ones 60 s apart. What happened is read back from the assistant state, the
 * loop's task handle and the server's request count.
 */
#include "AppState/Conversation/Conversation.h"
#include "FramingLoopFixture.h"
#include "Platform/Text/UnicodeText.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class TitleSuggestion : public FramingLoopFixture
{
protected:
    const std::optional<QString> &suggested() const { return state->assistant().suggestedMeetingTitle.value(); }
    // A missing handle and a finished task both count as ended, so this alone does not tell a stop
    // from a loop that ran out.
    bool loopEnded() const { return !watches().titleSuggestTask() || watches().titleSuggestTask()->isFinished(); }
    appstate::LiveWatches &watches() const { return state->liveWatches(); }
};

TEST_F(TitleSuggestion, theFirstLookAt300SecondsProposesTheCleanedTitleOnceFromTheTranscriptsLast4000Characters)
{
    // Cleaning has to drop the label, the asterisks, the closing full stop and the second line.
    server.on("POST", chatPath, reply(u"Title: **Q3 Launch Readiness Review.**\nor maybe something else"_s));
    // The 2,000 leading characters differ from the 4,000 after them, so sending the head or the
    // whole transcript would fail the suffix comparison.
    seam::setTranscript(*state, linesOf(2000, clock.now(), u'a') + linesOf(4000, clock.now(), u'b'));
    seam::setSuggestedMeetingTitle(*state, u"left from before"_s);
    watches().startTitleSuggestion();
    EXPECT_FALSE(suggested()) << "the start clears a suggestion still shown";
    advance(299s);
    EXPECT_EQ(server.requestCount(), 0);
    advance(1s);
    ASSERT_TRUE(requestsReach(1, watches().titleSuggestTask()));
    const QJsonObject body = requestBody(0);
    EXPECT_EQ(body.value(u"system"_s).toString(), appstate::LiveWatches::titleSuggestionSystemText());
    EXPECT_EQ(text::characterCount(appstate::LiveWatches::titleSuggestionSystemText()), 362);
    EXPECT_EQ(body.value(u"user"_s).toString(), text::suffixCharacters(state->conversation().transcriptText(), 4000));
    EXPECT_EQ(suggested(), std::optional<QString>(u"Q3 Launch Readiness Review"_s));
    EXPECT_TRUE(loopEnded());

    state->callContext().acceptSuggestedMeetingTitle();
    EXPECT_EQ(state->assistant().meetingTitle.value(), u"Q3 Launch Readiness Review"_s);
    EXPECT_FALSE(suggested());
    state->callContext().acceptSuggestedMeetingTitle();
    EXPECT_EQ(state->assistant().meetingTitle.value(), u"Q3 Launch Readiness Review"_s) << "nothing to accept";
}

TEST_F(TitleSuggestion, a399CharacterTranscriptWaitsThroughPollTenWithoutAsking)
{
    setTranscriptCharacters(399);
    watches().startTitleSuggestion();
    advance(300s);
    // The looks run on from 300 s to 900 s: the loop must be alive before each of the ten advances
    // and over after the tenth.
    for (int poll = 1; poll <= 10; ++poll) {
        EXPECT_FALSE(loopEnded()) << poll;
        advance(60s);
    }
    EXPECT_TRUE(loopEnded());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(TitleSuggestion, aReplyThatCleansToNothingIsRefusedAndTheNextAskWaitsFor240MoreCharacters)
{
    server.on("POST", chatPath, reply(u"\"**\"  \n"_s));
    setTranscriptCharacters(1000);
    watches().startTitleSuggestion();
    advance(300s);
    ASSERT_TRUE(requestsReach(1, watches().titleSuggestTask()));
    EXPECT_FALSE(suggested()) << "never the answers' stock title";
    advance(60s);
    // The first request went out at 1,000 characters. 1,239 is 239 more and stays silent at the
    // 420 s look; 1,240 is exactly 240 more and asks at 480 s.
    setTranscriptCharacters(1239);
    advance(60s);
    EXPECT_EQ(server.requestCount(), 1);
    setTranscriptCharacters(1240);
    advance(60s);
    EXPECT_TRUE(requestsReach(2, watches().titleSuggestTask()));
    EXPECT_FALSE(loopEnded());
}

TEST_F(TitleSuggestion, aTitleTypedDuringTheRequestRefusesTheReplyAndStopsTheLoop)
{
    server.on("POST", chatPath, reply(u"Beta launch plan"_s, true));
    setTranscriptCharacters(800);
    watches().startTitleSuggestion();
    advance(300s);
    ASSERT_TRUE(server.waitForRequests(1));
    // The reply is still held here, so the title changes after the request left and before its
    // answer can be used.
    seam::setMeetingTitle(*state, u"Weekly sync"_s);
    server.releaseHeldParts();
    requestsReach(1, watches().titleSuggestTask());
    EXPECT_FALSE(suggested());
    advance(60s);
    EXPECT_TRUE(loopEnded());
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(TitleSuggestion, theStopEndsTheLoopAndAPausedCallResumesIt)
{
    setTranscriptCharacters(399);
    watches().startTitleSuggestion();
    state->recording().pauseRecording();
    advance(300s);
    EXPECT_TRUE(loopEnded()) << "a paused call ends the loop at its look";
    state->recording().resumeRecording();
    EXPECT_FALSE(loopEnded()) << "the resume starts it again";

    pressStop();
    EXPECT_FALSE(watches().titleSuggestTask());
    // With a reply ready and 800 characters, enough for a request in the other tests, the silence
    // over 600 s comes from the stop and not from a short transcript.
    server.on("POST", chatPath, reply(u"Beta launch plan"_s));
    setTranscriptCharacters(800);
    advance(600s);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(TitleSuggestion, aDismissedProposalIsNotAskedForAgainAfterAPause)
{
    server.on("POST", chatPath, reply(u"Beta launch plan"_s));
    setTranscriptCharacters(800);
    watches().startTitleSuggestion();
    advance(300s);
    ASSERT_TRUE(requestsReach(1, watches().titleSuggestTask()));
    state->callContext().dismissSuggestedMeetingTitle();
    state->recording().pauseRecording();
    state->recording().resumeRecording();
    // Unlike the paused loop that had proposed nothing, a run that already made its proposal is
    // not restarted by the resume.
    EXPECT_TRUE(loopEnded()) << "the resume starts no second title run";
    EXPECT_FALSE(state->assistant().suggestedMeetingTitle.value());
}

} // namespace

} // namespace VELMORA_UNITY_ID
