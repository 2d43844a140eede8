#include "../LocalServerSettings.h"
#include "../RecordingLifecycleFixture.h"
#include "AI/LLMGatewayFactory.h"
#include "AppState/AppStateHelpers.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/Composer/Composer.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "support/LocalModelPeer.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString budgetLine = u"We still need to agree the budget for the third quarter before the board meets again "
                           u"next week, and nobody has said who signs off on it."_s;

// A recorded call with a goal whose cards are scanned by the user's own model server on this
// computer, one request at a time (a second request ends the first), while the call's loops
// sleep on the manual clock.
class LocalServerScans : public RecordingLifecycleFixture
{
protected:
    LocalServerScans()
        : peer([this](const LocalModelPeer::Arrival &arrival) { return reply(arrival); })
    {
        UserDefaults defaults = localServerSettings(peer.address(), false);
        AppStateDependencies dependencies = lifecycleDependencies();
        dependencies.defaults = defaults;
        dependencies.llm = LLMGatewayFactory::make(defaults, false);
        // The scan's own road to the selected model, as a build without a managed backend takes it.
        dependencies.blindSpotSuggestionProvider
            = [defaults](TaskContext context, appstate::BlindSpotProviderRequest request) mutable {
                  BrainstormService::Route route = BrainstormService::Route::standard(defaults);
                  route.backendBaseURL.clear();
                  return BrainstormService::suggestionsWithExecution(context, std::move(request.goal),
                      std::move(request.transcript), std::move(request.priorTitles), std::move(request.accessToken),
                      std::move(request.guidance), std::move(request.context), std::move(request.probe),
                      std::move(request.theme), request.grounded, request.canProbe, request.analysisProfile,
                      std::move(request.externalSources), std::move(route));
              };
        rebuildStore(std::move(dependencies));
        appstate::LiveWatches &watches = state->liveWatches();
        watches.setAgendaCheckingEnabled(false);
        watches.setFactCheckDuringCallsEnabled(false);
        watches.setRhetoricDuringCallsEnabled(false);
        watches.setFacilitationDuringCallsEnabled(false);
        beginCall();
        for (int line = 0; line < 3; ++line)
            say(budgetLine);
        watches.setCallGoal(u"Agree the Q3 budget"_s);
        settle();
    }
    ~LocalServerScans() override
    {
        for (const LocalModelPeer::Arrival &arrival : peer.arrivals())
            peer.release(arrival);
        settle();
    }

    static bool isScan(const LocalModelPeer::Arrival &arrival)
    {
        return arrival.system.startsWith(u"You are a silent co-pilot"_s);
    }
    // The user's question, not the follow-up chips drawn from it.
    static bool isQuestion(const LocalModelPeer::Arrival &arrival)
    {
        return arrival.system.startsWith(u"You are an AI assistant analyzing"_s)
            && arrival.user.contains(u"What did finance say"_s);
    }
    LocalModelPeer::Reply reply(const LocalModelPeer::Arrival &arrival)
    {
        if (isScan(arrival))
            return { .text
                = uR"({"suggestions":[{"title":"Name an approver before the vote","detail":"Nobody named the )"
                  uR"(approver.","kind":")"_s
                    + scanKind
                    + uR"(","evidence":"before the board meets again next week, and nobody has said who signs )"
                      uR"(off on it."}]})"_s,
                .held = holdScans };
        if (isQuestion(arrival))
            return { .text = u"Finance wants another review of the numbers."_s, .held = true };
        return { .text = u"[]"_s };
    }

    void say(const QString &text)
    {
        lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, clock.now()));
        seam::setTranscript(*state, lines);
    }
    void advance(std::chrono::milliseconds by)
    {
        for (std::chrono::milliseconds done { 0 }; done < by; done += 500ms) {
            clock.advance(std::min<std::chrono::milliseconds>(500ms, by - done));
            settle();
        }
    }
    QList<LocalModelPeer::Arrival> scans() const
    {
        QList<LocalModelPeer::Arrival> found;
        for (const LocalModelPeer::Arrival &arrival : peer.arrivals())
            if (isScan(arrival))
                found.append(arrival);
        return found;
    }
    std::optional<LocalModelPeer::Arrival> question() const
    {
        for (const LocalModelPeer::Arrival &arrival : peer.arrivals())
            if (isQuestion(arrival))
                return arrival;
        return std::nullopt;
    }
    bool answerEnded()
    {
        return waitUntil([&] {
            clock.advance(AIStreamDeltaBuffer::drainInterval);
            return !state->liveAnswer().streaming().value();
        });
    }
    BlindSpotScanDelay delay() const { return state->blindSpots().scanDelay().value(); }
    QStringList cardTitles() const
    {
        QStringList titles;
        for (const Suggestion &card : state->assistant().suggestions.value())
            titles.append(card.title);
        return titles;
    }

    LocalModelPeer peer;
    QList<TranscriptEntry> lines;
    bool holdScans = false;
    QString scanKind = u"risk"_s;
};

// The first scan of the call falls due while the user's answer streams from the one-request
// server: it is owed, the tab says it waits, and it goes as soon as the answer is done, not a
// whole interval later.
TEST_F(LocalServerScans, aScanDueWhileAnAnswerStreamsGoesAsSoonAsTheAnswerIsDone)
{
    state->liveWatches().startBrainstorming();
    settle();
    ASSERT_TRUE(state->composer().ask(u"What did finance say?"_s));
    ASSERT_TRUE(waitUntil([&] { return question() && state->liveAnswer().streaming().value(); }));

    advance(120s);
    EXPECT_TRUE(scans().isEmpty()) << "nothing goes beside the user's answer";
    EXPECT_EQ(delay(), BlindSpotScanDelay::waiting);

    ASSERT_TRUE(peer.release(*question()));
    ASSERT_TRUE(answerEnded());
    advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return !cardTitles().isEmpty(); }));
    EXPECT_EQ(scans().size(), 1);
    EXPECT_EQ(cardTitles(), QStringList { u"Name an approver before the vote"_s });
    EXPECT_EQ(delay(), BlindSpotScanDelay::none);
    for (const LocalModelPeer::Arrival &arrival : peer.arrivals())
        EXPECT_TRUE(arrival.cut.isEmpty()) << "the server ended a stream the app had not stopped";
}

// A scan streaming when the user asks is stopped by the app, not by the server, and the tab says
// it waits while the answer streams; once the answer is done it is sent again first, the waiting
// line goes as it runs, and its cards still come.
TEST_F(LocalServerScans, aScanTheUsersQuestionStopsSaysItWaitsAndIsSentAgainOnceTheAnswerIsDone)
{
    holdScans = true;
    state->liveWatches().startBrainstorming();
    settle();
    advance(120s);
    ASSERT_TRUE(waitUntil([&] { return scans().size() == 1; }));
    EXPECT_EQ(delay(), BlindSpotScanDelay::none);

    ASSERT_TRUE(state->composer().ask(u"What did finance say?"_s));
    ASSERT_TRUE(waitUntil([&] { return question() && state->liveAnswer().streaming().value(); }));
    EXPECT_EQ(delay(), BlindSpotScanDelay::waiting) << "the stopped scan waits behind the answer";
    // Held after its first piece: the scan is not sent again beside it.
    ASSERT_TRUE(waitUntil([&] { return peer.release(*question()); }));
    EXPECT_EQ(scans().size(), 1);
    ASSERT_TRUE(answerEnded());
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return scans().size() == 2;
    }));
    EXPECT_EQ(delay(), BlindSpotScanDelay::none) << "it streams again, it waits no longer";
    EXPECT_TRUE(cardTitles().isEmpty());

    holdScans = false;
    ASSERT_TRUE(waitUntil([&] { return peer.release(scans().last()); }));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !cardTitles().isEmpty();
    }));
    EXPECT_EQ(scans().size(), 2);
    EXPECT_EQ(cardTitles(), QStringList { u"Name an approver before the vote"_s });
    EXPECT_EQ(delay(), BlindSpotScanDelay::none);
    for (const LocalModelPeer::Arrival &arrival : peer.arrivals())
        EXPECT_TRUE(arrival.cut.isEmpty()) << "the server ended a stream the app had not stopped";
}

// A scan still streaming when the call stops is cut off by the stop; the call's last scan then
// reads the whole call, the line said after the cut-off one began included, and its cards show.
TEST_F(LocalServerScans, theStopRunsTheCallsLastScanOnTheWholeCall)
{
    holdScans = true;
    state->liveWatches().startBrainstorming();
    settle();
    advance(120s);
    ASSERT_TRUE(waitUntil([&] { return scans().size() == 1; }));
    const QString later = u"Finance also wants the vendor quote reviewed again before anyone signs the renewal "
                          u"this quarter, since it came in higher."_s;
    say(later);
    holdScans = false;

    pressStop();
    ASSERT_NE(state->recording().status().value().kind, appstate::RecordingStatus::recording);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !cardTitles().isEmpty();
    }));
    ASSERT_EQ(scans().size(), 2);
    EXPECT_FALSE(scans().first().user.contains(later));
    EXPECT_TRUE(scans().last().user.contains(budgetLine));
    EXPECT_TRUE(scans().last().user.contains(later));
    EXPECT_EQ(cardTitles(), QStringList { u"Name an approver before the vote"_s });
    EXPECT_EQ(delay(), BlindSpotScanDelay::none);
    EXPECT_FALSE(state->assistant().blindSpotScanInFlight.value());
}

// A question the call's last scan finds shows after the stop, though no line will come to move
// the pen it would wait in during the call.
TEST_F(LocalServerScans, aQuestionFromTheCallsLastScanShowsAfterTheStop)
{
    scanKind = u"question"_s;
    state->liveWatches().startBrainstorming();
    settle();
    pressStop();
    ASSERT_NE(state->recording().status().value().kind, appstate::RecordingStatus::recording);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return scans().size() == 1 && delay() == BlindSpotScanDelay::none;
    }));
    EXPECT_EQ(state->assistant().blindSpotLastOutcome, u"succeeded"_s);
    EXPECT_EQ(cardTitles(), QStringList { u"Name an approver before the vote"_s });
    ASSERT_EQ(state->assistant().suggestions.value().size(), 1);
    EXPECT_EQ(state->assistant().suggestions.value().first().kind, SuggestionKind::question);
}

} // namespace

} // namespace VELMORA_UNITY_ID
