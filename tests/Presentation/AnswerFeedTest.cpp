#include "FacadeTestFixture.h"

#include "Presentation/AnswerFeed.h"
#include "Presentation/AnswerFeedFacade.h"
#include "Presentation/AnswerFeedScroller.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using AnswerFeed::ClarificationStatus;

namespace {

QuickPrompt prompt(const QString &id, const QString &title)
{
    return { .id = id, .icon = u"✨"_s, .title = title, .prompt = u"Do it."_s };
}

AIExchange exchange(AIExchangeStatus status, const QString &answer, const QString &prompt = u"What next?"_s)
{
    AIExchange e;
    e.id = QUuid::createUuid();
    e.prompt = prompt;
    e.answer = answer;
    e.status = status;
    return e;
}

PromptActivitySnapshot activity(bool withStep, bool withOrigin)
{
    QList<WorkflowStep> steps;
    if (withStep)
        steps.append({ .id = 1, .label = u"Read the transcript"_s, .status = WorkflowStep::Status::succeeded });
    std::optional<PromptActivitySnapshot::Origin> origin;
    if (withOrigin)
        origin = PromptActivitySnapshot::Origin { .title = u"Nobody owns the budget"_s };
    return PromptActivitySnapshot(steps, {}, origin, {});
}

TEST(AnswerFeedTest, emptyStateNeedsAllNineConditionsAndAnyOneShowsTheFeed)
{
    EXPECT_TRUE(AnswerFeed::showsEmptyState({}));
    // A blank question, a blank submitted prompt and an activity with nothing in it still count as empty.
    AnswerFeed::Inputs blank;
    blank.responsePrompt = u" \n\t"_s;
    blank.submittedPromptPreview = u"  "_s;
    blank.activity = PromptActivitySnapshot();
    EXPECT_TRUE(AnswerFeed::showsEmptyState(blank));

    const std::pair<const char *, std::function<void(AnswerFeed::Inputs &)>> changes[] = {
        { "content", [](AnswerFeed::Inputs &in) { in.hasContent = true; } },
        { "streaming", [](AnswerFeed::Inputs &in) { in.streaming = true; } },
        { "history", [](AnswerFeed::Inputs &in) { in.history = { exchange(AIExchangeStatus::failed, {}) }; } },
        { "steps", [](AnswerFeed::Inputs &in) { in.hasWorkflowSteps = true; } },
        { "activity origin", [](AnswerFeed::Inputs &in) { in.activity = activity(false, true); } },
        { "question", [](AnswerFeed::Inputs &in) { in.responsePrompt = u"Why?"_s; } },
        { "submitted", [](AnswerFeed::Inputs &in) { in.submittedPromptPreview = u"Why?"_s; } },
        { "pending clarification", [](AnswerFeed::Inputs &in) { in.pendingClarification = true; } },
        { "clarifying", [](AnswerFeed::Inputs &in) { in.clarifying = true; } },
    };
    for (const auto &[name, change] : changes) {
        AnswerFeed::Inputs inputs = blank;
        change(inputs);
        EXPECT_FALSE(AnswerFeed::showsEmptyState(inputs)) << name;
        const AnswerFeed::Layout layout = AnswerFeed::layout(inputs, { { u"agenda"_s, u"Agenda"_s, u"Why"_s } });
        EXPECT_FALSE(layout.empty) << name;
        EXPECT_TRUE(layout.starters.isEmpty()) << name;
    }
    const QList<ImportedCallStarters::Starter> starters { { u"agenda"_s, u"Agenda"_s, u"No agenda was set."_s } };
    EXPECT_EQ(AnswerFeed::layout(blank, starters).starters, starters);
}

TEST(AnswerFeedTest, everyEndedExchangeWithAnAnswerIsArchivedInStoredOrder)
{
    QList<AIExchange> history;
    for (const AIExchangeStatus status : AIExchangeStatus::allCases())
        history.append(exchange(status, u"Answer %1"_s.arg(status.rawValue())));
    history.append(exchange(AIExchangeStatus::succeeded, u" \n "_s));
    history[1].activity = activity(false, true);
    history[4].activity = PromptActivitySnapshot();

    const QList<AnswerFeed::ArchivedBlock> blocks = AnswerFeed::archivedBlocks(history, {}, {});
    // Not the one still in progress, nor the blank one; an answer that failed or was stopped
    // keeps what it said.
    ASSERT_EQ(blocks.size(), 4);
    const AIExchangeStatus order[] = { AIExchangeStatus::succeeded, AIExchangeStatus::failed,
        AIExchangeStatus::cancelled, AIExchangeStatus::superseded };
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].exchange.status, order[i]) << i;
        // Only the superseded one carries the note, and only the succeeded one is a finished
        // answer; only an activity with something in it a trace.
        EXPECT_EQ(blocks[i].interrupted, order[i] == AIExchangeStatus::superseded) << i;
        EXPECT_EQ(blocks[i].finished, order[i] == AIExchangeStatus::succeeded) << i;
        EXPECT_EQ(blocks[i].showsTrace, i == 0) << i;
    }
}

TEST(AnswerFeedTest, echoPrefersTheEchoThenTheFirstPromptTitleThenTheFullPrompt)
{
    const QuickPrompt &builtIn = QuickPrompts::all().first();
    const QList<QuickPrompt> custom { prompt(u"custom-1"_s, u"  Pricing check "_s), prompt(builtIn.id, u"Mine"_s),
        prompt(u"shared"_s, u"Custom wins"_s) };
    const QList<QuickPrompt> followUps { prompt(u"follow-1"_s, u"Dig deeper"_s),
        prompt(u"shared"_s, u"Follow-up loses"_s), prompt(u"blank-title"_s, u"  "_s) };
    struct Case
    {
        const char *name;
        std::optional<QString> promptID;
        std::optional<QString> echo;
        QString expected;
    };
    const QString full = u"  What did we agree on pricing?\n"_s;
    const Case cases[] = {
        { "freeform", u"freeform"_s, u"  "_s, full },
        { "no id", std::nullopt, std::nullopt, full },
        { "deleted custom prompt", u"custom-gone"_s, std::nullopt, full },
        { "blank title", u"blank-title"_s, std::nullopt, full },
        { "built-in over custom", builtIn.id, u"\n"_s, builtIn.title },
        { "custom", u"custom-1"_s, std::nullopt, u"Pricing check"_s },
        { "custom over follow-up", u"shared"_s, std::nullopt, u"Custom wins"_s },
        { "follow-up", u"follow-1"_s, std::nullopt, u"Dig deeper"_s },
        { "echo wins", u"custom-1"_s, u" pricing? "_s, u"pricing?"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(AnswerFeed::echoText(c.promptID, full, c.echo, custom, followUps), c.expected) << c.name;

    // The live question is trimmed before it is echoed; an earlier exchange's full prompt is not.
    AnswerFeed::Inputs inputs;
    inputs.responsePrompt = full;
    inputs.promptID = u"freeform"_s;
    EXPECT_EQ(AnswerFeed::liveRows(inputs).question, u"What did we agree on pricing?"_s);
    AIExchange archived = exchange(AIExchangeStatus::succeeded, u"Ten percent."_s, full);
    archived.promptID = u"freeform"_s;
    EXPECT_EQ(AnswerFeed::archivedBlocks({ archived }, custom, followUps).first().echo, full);
}

TEST(AnswerFeedTest, clarificationShowsOnceUnderThePromptWaitingForItsAnswer)
{
    AnswerFeed::Inputs inputs;
    inputs.responsePrompt = u"Earlier question"_s;
    inputs.pendingClarification = true;
    inputs.clarifying = true;
    AnswerFeed::LiveRows rows = AnswerFeed::liveRows(inputs);
    // The card wins over the checking row.
    EXPECT_EQ(rows.underQuestion, ClarificationStatus::card);
    EXPECT_EQ(rows.underSubmitted, ClarificationStatus::none);
    EXPECT_FALSE(rows.submittedPrompt);

    inputs.submittedPromptPreview = u"  Which vendor?  "_s;
    rows = AnswerFeed::liveRows(inputs);
    EXPECT_EQ(rows.submittedPrompt, u"Which vendor?"_s);
    EXPECT_EQ(rows.underSubmitted, ClarificationStatus::card);
    EXPECT_EQ(rows.underQuestion, ClarificationStatus::none);

    inputs.pendingClarification = false;
    EXPECT_EQ(AnswerFeed::liveRows(inputs).underSubmitted, ClarificationStatus::checking);
    inputs.clarifying = false;
    EXPECT_EQ(AnswerFeed::liveRows(inputs).underSubmitted, ClarificationStatus::none);
}

TEST(AnswerFeedTest, streamingHidesTheControlsUnderTheAnswerAndShowsTheCaretOnceTextArrives)
{
    AnswerFeed::Inputs inputs;
    inputs.hasContent = true;
    inputs.canExportAnswer = true;
    inputs.followUpPrompts = { prompt(u"follow-1"_s, u"Dig deeper"_s) };
    inputs.meetingTitle = u"Pilot review"_s;
    inputs.followUp = SavedFollowUp { .actionItems = { { .title = u"Send the quote"_s } } };
    inputs.streaming = true;
    AnswerFeed::LiveRows rows = AnswerFeed::liveRows(inputs);
    EXPECT_FALSE(rows.refineControls || rows.actionsRow || rows.followUpPrompts || rows.typingCaret);
    EXPECT_FALSE(rows.followUpDraft);
    inputs.answer = u" "_s; // white space so far still gets the caret
    EXPECT_TRUE(AnswerFeed::liveRows(inputs).typingCaret);

    inputs.streaming = false;
    rows = AnswerFeed::liveRows(inputs);
    EXPECT_TRUE(rows.refineControls && rows.actionsRow && rows.followUpPrompts);
    EXPECT_FALSE(rows.typingCaret);
    ASSERT_TRUE(rows.followUpDraft);
    EXPECT_EQ(rows.followUpDraft->subject, u"Follow-up: Pilot review"_s);
    // Nothing agreed, nothing to draft.
    inputs.followUp->actionItems.clear();
    EXPECT_FALSE(AnswerFeed::liveRows(inputs).followUpDraft);
    // An exportable earlier answer keeps the actions row without live content; refining needs it.
    inputs.hasContent = false;
    inputs.followUpPrompts.clear();
    rows = AnswerFeed::liveRows(inputs);
    EXPECT_TRUE(rows.actionsRow);
    EXPECT_FALSE(rows.refineControls || rows.followUpPrompts);
}

// A failed answer, cut in mid-answer or empty, offers only what its failure strip offers: none of
// a finished answer's controls, not even the export of an earlier answer.
TEST(AnswerFeedTest, aFailedAnswerGetsOnlyItsFailureStrip)
{
    AnswerFeed::Inputs inputs;
    inputs.canExportAnswer = true;
    inputs.followUpPrompts = { prompt(u"follow-1"_s, u"Dig deeper"_s) };
    inputs.hasFailure = true;
    inputs.answerFailed = true;
    for (const bool partial : { true, false }) {
        inputs.hasContent = partial;
        inputs.answer = partial ? u"[15:31:48][Unidentified speaker"_s : QString();
        const AnswerFeed::LiveRows rows = AnswerFeed::liveRows(inputs);
        EXPECT_TRUE(rows.failureStrip) << partial;
        EXPECT_FALSE(rows.refineControls || rows.actionsRow || rows.followUpPrompts || rows.typingCaret) << partial;
    }
    // A failure of a request that never replaced the finished answer leaves that answer's controls.
    inputs.answerFailed = false;
    EXPECT_TRUE(AnswerFeed::liveRows(inputs).actionsRow);
}

TEST(AnswerFeedTest, startersRunOnlyBuiltInPrompts)
{
    const QuickPrompt &builtIn = QuickPrompts::all().last();
    EXPECT_EQ(AnswerFeed::starterPrompt(builtIn.id), builtIn);
    EXPECT_FALSE(AnswerFeed::starterPrompt(u"custom-1"_s));
    EXPECT_FALSE(AnswerFeed::starterPrompt(QString()));
}

TEST(AnswerFeedTest, automaticScrollsAreThrottledToOnePer80Milliseconds)
{
    struct Case
    {
        const char *name;
        bool follows;
        bool throttled;
        bool pending;
        std::optional<double> last;
        double now;
        std::optional<double> delay;
    };
    const Case cases[] = {
        { "not following", false, false, false, std::nullopt, 5, std::nullopt },
        { "pending takes it", true, true, true, 4.99, 5, std::nullopt },
        { "first scroll", true, true, false, std::nullopt, 5, 0.0 },
        { "within the window", true, true, false, 4.95, 5, 0.03 },
        { "window over", true, true, false, 4.5, 5, 0.0 },
        { "clock went back", true, true, false, 6, 5, 0.08 },
        { "not throttled", true, false, true, 4.99, 5, 0.0 },
    };
    for (const Case &c : cases) {
        const std::optional<double> delay
            = AnswerFeed::automaticScrollDelay(c.follows, c.throttled, c.pending, c.last, c.now);
        ASSERT_EQ(delay.has_value(), c.delay.has_value()) << c.name;
        if (delay)
            EXPECT_NEAR(*delay, *c.delay, 1e-9) << c.name;
    }
}

class AnswerFeedScrollerTest : public testing::Test
{
protected:
    double now = 100;
    AnswerFeedScroller scroller { [this] { return now; } };
    QSignalSpy bottom { &scroller, &AnswerFeedScroller::scrollToBottomRequested };
    QSignalSpy head { &scroller, &AnswerFeedScroller::scrollToHeadRequested };
};

TEST_F(AnswerFeedScrollerTest, aDeltaSoonAfterAScrollWaitsOutTheWindowAndLaterDeltasAddNothing)
{
    scroller.answerChanged(true);
    EXPECT_EQ(scroller.pendingDelay(), 0.0);
    ASSERT_TRUE(bottom.wait());
    EXPECT_EQ(scroller.lastAutomaticScrollAt(), 100.0);
    EXPECT_FALSE(scroller.hasPendingScroll());

    now = 100.05;
    scroller.answerChanged(true);
    ASSERT_TRUE(scroller.pendingDelay());
    EXPECT_NEAR(*scroller.pendingDelay(), 0.03, 1e-9);
    now = 100.06;
    scroller.answerChanged(true);
    scroller.answerChanged(true);
    EXPECT_NEAR(*scroller.pendingDelay(), 0.03, 1e-9);
    ASSERT_TRUE(bottom.wait());
    EXPECT_EQ(bottom.count(), 2);
    EXPECT_EQ(scroller.lastAutomaticScrollAt(), 100.06);
    // A change of the answer while nothing streams is no reason to scroll.
    scroller.answerChanged(false);
    EXPECT_FALSE(scroller.hasPendingScroll());
}

TEST_F(AnswerFeedScrollerTest, streamingPinsTheHeadAndKeepsItPinnedUntilTheReaderOrTheJumpMoves)
{
    QSignalSpy follows(&scroller, &AnswerFeedScroller::followsLatestChanged);
    scroller.promptSubmitted();
    ASSERT_TRUE(scroller.hasPendingScroll());
    scroller.streamingChanged(true);
    EXPECT_EQ(head.count(), 1);
    EXPECT_TRUE(scroller.pinsHead());
    EXPECT_FALSE(scroller.followsLatest());
    EXPECT_FALSE(scroller.hasPendingScroll());
    EXPECT_FALSE(scroller.lastAutomaticScrollAt());
    ASSERT_EQ(follows.count(), 1);
    // The head climbs with the answer until it reaches the top, whatever the position observer
    // says: new text and taller content scroll to the head again, never to the bottom.
    scroller.answerChanged(true);
    ASSERT_TRUE(head.wait());
    now += 1;
    scroller.setFollowsLatest(true);
    scroller.setFollowsLatest(false);
    scroller.contentResized(true);
    ASSERT_TRUE(head.wait());
    EXPECT_EQ(head.count(), 3);
    EXPECT_EQ(bottom.count(), 0);

    // The reader scrolled: the pin lets go, and nothing scrolls while the reader does not follow.
    scroller.readerScrolled();
    EXPECT_FALSE(scroller.pinsHead());
    now += 1;
    scroller.answerChanged(true);
    scroller.contentResized(true);
    QTest::qWait(20);
    EXPECT_EQ(head.count() + bottom.count(), 3);

    scroller.setFollowsLatest(true); // the reader came back to the bottom
    scroller.answerChanged(true);
    ASSERT_TRUE(bottom.wait());
    scroller.setFollowsLatest(false);
    scroller.jumpToLatest();
    EXPECT_TRUE(scroller.followsLatest());
    EXPECT_EQ(bottom.count(), 2); // at once
    EXPECT_FALSE(scroller.lastAutomaticScrollAt());

    // The jump also ends a pin, and so does the end of the stream.
    for (const bool jump : { true, false }) {
        scroller.streamingChanged(true);
        ASSERT_TRUE(scroller.pinsHead());
        if (jump)
            scroller.jumpToLatest();
        else
            scroller.streamingChanged(false);
        EXPECT_FALSE(scroller.pinsHead()) << jump;
    }
}

TEST_F(AnswerFeedScrollerTest, theJumpButtonShowsOnlyWithNewerContentBelowThatIsNotFollowed)
{
    struct Case
    {
        const char *name;
        bool streams;
        bool follows;
        double distance;
        bool offered;
    };
    const Case cases[] = {
        { "following the bottom", false, true, 500, false },
        { "scrolled away, content below", false, false, 500, true },
        { "scrolled away, nothing below", false, false, 0, false },
        { "within the near-bottom band", false, false, 24, false },
        { "pinned head, answer below", true, true, 500, true },
        { "pinned head, the whole answer in view", true, false, 0, false },
    };
    for (const Case &c : cases) {
        AnswerFeedScroller tested { [this] { return now; } };
        if (c.streams)
            tested.streamingChanged(true);
        tested.setFollowsLatest(c.follows);
        EXPECT_EQ(tested.offersJump(c.distance), c.offered) << c.name;
    }
}

TEST_F(AnswerFeedScrollerTest, leavingTheBottomOrHidingTheFeedCancelsThePendingScroll)
{
    for (const bool hide : { false, true }) {
        scroller.setFollowsLatest(true);
        now += 0.01;
        scroller.schedule(false);
        ASSERT_TRUE(scroller.hasPendingScroll());
        if (hide)
            scroller.feedHidden();
        else
            scroller.setFollowsLatest(false);
        EXPECT_FALSE(scroller.hasPendingScroll()) << hide;
        QTest::qWait(20);
        EXPECT_EQ(bottom.count(), 0) << hide;
    }
    // The end of an answer scrolls at once, replacing a throttled scroll still waiting.
    scroller.setFollowsLatest(true);
    scroller.answerChanged(true);
    ASSERT_TRUE(bottom.wait());
    now += 0.01;
    scroller.answerChanged(true);
    EXPECT_GT(*scroller.pendingDelay(), 0.0);
    scroller.streamingChanged(false);
    EXPECT_EQ(scroller.pendingDelay(), 0.0);
    ASSERT_TRUE(bottom.wait());
    QTest::qWait(100);
    EXPECT_EQ(bottom.count(), 2);
}

using AnswerFeedFacadeTest = test::FacadeTest<AnswerFeedFacade>;

TEST_F(AnswerFeedFacadeTest, layoutFollowsTheStore)
{
    EXPECT_TRUE(facade.layout().empty);
    EXPECT_TRUE(facade.layout().starters.isEmpty());

    AIExchange earlier = exchange(AIExchangeStatus::succeeded, u"Ship on the 14th."_s, u"When do we ship?"_s);
    // A stopped answer with nothing said is no earlier exchange to show.
    appstate::StoreTestSeam::setAIHistory(store, { earlier, exchange(AIExchangeStatus::cancelled, u" "_s) });
    appstate::StoreTestSeam::setLiveAnswer(
        store, &appstate::LiveAnswerValue::submittedPromptPreview, std::optional<QString>(u" Who owns QA? "_s));
    QSignalSpy layoutChanges(&facade, &AnswerFeedFacade::layoutChanged);
    turn();
    const AnswerFeed::Layout layout = facade.layout();
    EXPECT_FALSE(layout.empty);
    ASSERT_EQ(layout.archived.size(), 1);
    EXPECT_EQ(layout.archived.first().exchange.id, earlier.id);
    EXPECT_EQ(layout.archived.first().echo, u"When do we ship?"_s);
    EXPECT_EQ(layout.live.submittedPrompt, u"Who owns QA?"_s);
    EXPECT_EQ(facade.historyCount(), 2);
    EXPECT_EQ(facade.submittedPromptPreview(), u" Who owns QA? "_s);
    EXPECT_EQ(layoutChanges.count(), 1);

    // Streamed text changes the answer, not the layout, once the caret shows.
    appstate::StoreTestSeam::setAnswerStreaming(store, true);
    appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Priya"_s);
    turn();
    EXPECT_TRUE(facade.layout().live.typingCaret);
    layoutChanges.clear();
    appstate::StoreTestSeam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Priya owns it."_s);
    turn();
    EXPECT_EQ(facade.answer(), u"Priya owns it."_s);
    EXPECT_EQ(layoutChanges.count(), 0);
}

} // namespace

} // namespace VELMORA_UNITY_ID
