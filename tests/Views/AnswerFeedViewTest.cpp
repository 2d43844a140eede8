/*
 * Runs the answer feed widget against an actual store and checks what ends up on screen. A test
 * writes state into the store through the seam, pumps the event loop so the widgets catch up, and
 * then looks up child widgets by type, object name, text or accessible name. Clicks go the other
 * way, from a button in the feed into the store, which is often read straight after the click and
 * before the feed is pumped again. Positions are compared after mapping them into the scroll
 * area's content or viewport, so widgets nested at different depths share one coordinate system.
 */
#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/Metrics.h"
#include "Presentation/AnswerFeedScroller.h"
#include "Presentation/LiveSurfaceRules.h"
#include "Presentation/Presentation.h"
#include "Views/AIResponseView.h"
#include "Views/AnswerActionsRow.h"
#include "Views/AnswerFeedbackRow.h"
#include "Views/AssistantFailureStrip.h"
#include "Views/ClarificationCard.h"
#include "Views/ExchangeBlocks.h"
#include "Views/JumpToLatestButton.h"
#include "Views/Live/AnswerRefineControls.h"
#include "Views/Live/AnswerTextView.h"
#include "Views/WorkflowTracePanel.h"
#include "Views/WrappingText.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

// Gives each exchange a random id of its own, so two with the same prompt and answer still differ.
// The feed builds the object names of a block and its delete button from that id. Fields not set
// here keep their defaults; tests that need offers or follow-ups add them afterwards.
AIExchange answered(const QString &prompt, const QString &answer, AIExchangeStatus status)
{
    AIExchange exchange;
    exchange.id = QUuid::createUuid();
    exchange.prompt = prompt;
    exchange.answer = answer;
    exchange.status = status;
    return exchange;
}

// Compares the whole text exactly, so a longer label that merely contains it does not match. Both
// widget classes are searched because the feed may use either for a piece of text.
bool showsText(QWidget &root, const QString &text)
{
    for (const QLabel *label : root.findChildren<QLabel *>()) {
        // isVisibleTo asks whether the label or an ancestor below root is hidden. Text that is
        // merely scrolled out of the pane therefore still counts as shown.
        if (label->text() == text && label->isVisibleTo(&root))
            return true;
    }
    for (const WrappingText *shown : root.findChildren<WrappingText *>()) {
        if (shown->text() == text && shown->isVisibleTo(&root))
            return true;
    }
    return false;
}

class AnswerFeedViewTest : public testing::Test
{
protected:
    // One pass can post further events, for instance a layout request raised by a state change, so
    // a single processEvents call may return before the widgets have settled. Three passes cover
    // short chains; deeper ones need more calls.
    static void turn()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // The feed refers to the fixture's presentation, so it must not outlive it; held in a test's
    // local variable, it is destroyed before the fixture's members. The height of 360 is small
    // enough for long content to overflow and scroll.
    std::unique_ptr<ResponseView> shownFeed()
    {
        auto feed = std::make_unique<ResponseView>(presentation);
        feed->resize(400, 360);
        feed->show();
        turn();
        return feed;
    }

    // Declaration order matters: home exists before the store is built, and the store before the
    // presentation that takes it. Destruction runs in reverse, so the presentation goes while its
    // store is still alive.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
};

TEST_F(AnswerFeedViewTest, earlierExchangesReplaceTheEmptyStateAndTheirDeleteButtonRemovesThem)
{
    // The feed is shown while the history is still empty, so the blocks checked below come from an
    // update to a live widget and not from its construction.
    auto feed = shownFeed();
    EXPECT_TRUE(feed->showsEmptyState());
    EXPECT_TRUE(showsText(*feed, u"Ask the assistant"_s));

    AIExchange shipped = answered(u"When do we ship?"_s, u"On the **12th**."_s, AIExchangeStatus::succeeded);
    shipped.answerActions = { { .id = u"a"_s, .title = u"Create an issue"_s, .rationale = u"Nobody owns it."_s } };
    AIExchange cut = answered(u"And pricing?"_s, u"Annual stays"_s, AIExchangeStatus::superseded);
    shipped.followUpPrompts = { QuickPrompt { .id = u"f"_s, .title = u"Who owns each fix?"_s } };
    // The interrupted exchange gets offers and follow-ups too. Their absence from its block below
    // is then caused by its status and not by missing data.
    cut.answerActions = shipped.answerActions;
    cut.followUpPrompts = { QuickPrompt { .id = u"g"_s, .title = u"Who owns pricing?"_s } };
    // Three exchanges go in but two blocks come out: the one still in progress gets no archived
    // block.
    Seam::setAIHistory(store, { shipped, cut, answered(u"Still going"_s, u"Half"_s, AIExchangeStatus::inProgress) });
    turn();
    ASSERT_FALSE(feed->showsEmptyState());
    QList<ArchivedExchangeBlock *> blocks = feed->findChildren<ArchivedExchangeBlock *>();
    ASSERT_EQ(blocks.size(), 2);
    // Only the interrupted answer carries the note; only offered actions make a "Do this" group,
    // whose labels say they came from an earlier answer and cannot be run.
    const QString note = u"Stopped before it finished because a newer question was asked."_s;
    // The object name is the prefix followed by the id without braces and in upper case. A change
    // to either part makes this lookup return null.
    ArchivedExchangeBlock *first = feed->findChild<ArchivedExchangeBlock *>(
        u"answer.exchange."_s + shipped.id.toString(QUuid::WithoutBraces).toUpper());
    ASSERT_TRUE(first);
    EXPECT_FALSE(showsText(*first, note));
    // The order of findChildren is not relied on: with two blocks, whichever is not the first
    // exchange's must be the interrupted one.
    EXPECT_TRUE(showsText(blocks.last() == first ? *blocks.first() : *blocks.last(), note));
    const QList<QWidget *> offered = first->findChildren<QWidget *>();
    // The offer is found by its accessible name and tooltip, and must not be a button: it can be
    // read but not pressed.
    EXPECT_TRUE(std::any_of(offered.begin(), offered.end(), [](QWidget *widget) {
        return widget->accessibleName() == u"Create an issue, from an earlier answer"_s
            && widget->toolTip() == u"Nobody owns it."_s && !qobject_cast<QAbstractButton *>(widget);
    }));
    // text() hands back the Markdown source, so the asterisks are still there.
    EXPECT_EQ(first->findChild<FormattedResponse *>()->text(), u"On the **12th**."_s);
    // A finished earlier answer keeps its own refine row and rating row, usable; the interrupted
    // one has none of them, nor its actions or chips: only its delete button.
    for (ArchivedExchangeBlock *block : blocks) {
        const int whole = block == first ? 1 : 0;
        EXPECT_EQ(block->findChildren<AnswerRefineControls *>().size(), whole);
        EXPECT_EQ(block->findChildren<AnswerFeedbackRow *>().size(), whole);
        EXPECT_EQ(block->findChildren<FollowUpPromptsBlock *>().size(), whole);
        EXPECT_EQ(block->findChildren<QWidget *>(u"answer.exchange.actions"_s).size(), whole);
        EXPECT_TRUE(
            block->findChild<QAbstractButton *>(ArchivedExchangeBlock::deleteIdentifier(block->block().exchange.id)));
    }

    auto *remove = feed->findChild<QAbstractButton *>(ArchivedExchangeBlock::deleteIdentifier(shipped.id));
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->toolTip(), u"Delete this question and its answer from the feed"_s);
    QTest::mouseClick(remove, Qt::LeftButton);
    // The store drops the exchange during the click itself, before any pumping. Three minus one
    // leaves two, as the unfinished exchange counts here although it has no block.
    EXPECT_EQ(store.assistant().aiHistory.value().size(), 2);
    turn();
    blocks = feed->findChildren<ArchivedExchangeBlock *>();
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks.first()->block().exchange.id, cut.id);
}

// The note on an answer a newer question stopped is shown whole however narrow the feed: it wraps
// inside the feed's width and takes the height its lines need.
TEST_F(AnswerFeedViewTest, theNoteOnAStoppedAnswerWrapsWholeInANarrowFeed)
{
    const QString note = u"Stopped before it finished because a newer question was asked."_s;
    auto feed = shownFeed();
    Seam::setAIHistory(store,
        { answered(u"And pricing?"_s, u"Annual stays"_s, AIExchangeStatus::superseded),
            answered(u"Who signs?"_s, u"Dana"_s, AIExchangeStatus::succeeded) });
    turn();
    // The same feed is resized from wide to narrow, so the note has to rewrap in place and not
    // just be laid out well once.
    for (const int width : { 400, 260, 200 }) {
        SCOPED_TRACE(width);
        feed->resize(width, 360);
        turn();
        // Whichever widget shows it, its whole text must be laid out in the room it has.
        QWidget *shown = nullptr;
        bool whole = false;
        for (QLabel *label : feed->findChildren<QLabel *>())
            if (label->text() == note) {
                shown = label;
                // A wrapping label fits when its height covers what its text needs at its width.
                // One that does not wrap has a single line, so the text's advance must fit the
                // contents width instead.
                whole = label->wordWrap()
                    ? label->height() >= label->heightForWidth(label->width())
                    : label->fontMetrics().horizontalAdvance(note) <= label->contentsRect().width();
            }
        for (WrappingText *text : feed->findChildren<WrappingText *>())
            if (text->text() == note) {
                shown = text;
                whole = text->height() >= text->heightForWidth(text->width());
            }
        ASSERT_TRUE(shown);
        EXPECT_TRUE(whole) << "every line has its room";
        QScrollArea *scroll = nullptr;
        // Climbs from the note to the nearest enclosing scroll area, whatever layouts lie between,
        // because the visible width is that of its viewport.
        for (QWidget *up = shown->parentWidget(); up && !scroll; up = up->parentWidget())
            scroll = qobject_cast<QScrollArea *>(up);
        ASSERT_TRUE(scroll);
        // QRect::right() is left + width - 1, so a note 200 pixels wide starting at 0 has its
        // right edge at 199.
        const QRect inFeed(shown->mapTo(scroll->viewport(), QPoint(0, 0)), shown->size());
        EXPECT_LE(inFeed.right(), scroll->viewport()->width()) << "inside the visible feed";
    }
}

TEST_F(AnswerFeedViewTest, tooltipsShowTheOffersReasonsAsTextNeverAsMarkup)
{
    // As QToolTip draws a tip: markup when it looks like markup, else the text.
    const auto drawn = [](const QString &tip) {
        if (!Qt::mightBeRichText(tip))
            return tip;
        // Going through HTML loses the tags. A raw "<b>Nobody</b>" would come back as "Nobody" and
        // differ from the reason, so the comparisons below hold only if the tooltip was escaped
        // first.
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText();
    };
    // Contains real tags, so Qt would take it for rich text if it were handed over unescaped.
    const QString rationale = u"<b>Nobody</b> owns <i>it</i> <img src=\"file:///etc/passwd\">"_s;
    auto feed = shownFeed();
    AIExchange shipped = answered(u"When do we ship?"_s, u"On the 12th."_s, AIExchangeStatus::succeeded);
    shipped.answerActions = { { .id = u"a"_s, .title = u"Create an issue"_s, .rationale = rationale } };
    Seam::setAIHistory(store, { shipped });
    // The same reason reaches the feed twice, through an earlier answer's offer and through a live
    // action, since each is shown by a widget of its own.
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Live text."_s);
    Seam::setAnswerActions(store,
        { { u"b"_s, u"linear"_s, u"Linear"_s, u"create_issue"_s, u"File it"_s, u"text.badge.plus"_s, rationale, false,
            false } });
    turn();

    const QList<QWidget *> widgets = feed->findChildren<QWidget *>();
    const auto offered = std::find_if(widgets.begin(), widgets.end(),
        [](QWidget *widget) { return widget->accessibleName() == u"Create an issue, from an earlier answer"_s; });
    // The iterator is dereferenced next, so a missing offer has to stop the test here.
    ASSERT_NE(offered, widgets.end());
    EXPECT_EQ(drawn((*offered)->toolTip()), rationale);
    // The chip's object name ends in the action's id, the "b" given above.
    auto *chip = feed->findChild<QWidget *>(u"answer.action.b"_s);
    ASSERT_TRUE(chip);
    EXPECT_EQ(drawn(chip->toolTip()), rationale);
}

TEST_F(AnswerFeedViewTest, aLongUnbrokenTokenInAQuestionWrapsInsideThePaneAndCutsNoAnswer)
{
    // A key pasted whole, as the user asked about it; the pane is the copilot's width.
    const QString token = u"sk-proj-"_s + QString(180, u'Q');
    // Built here and not with shownFeed() because the width must be CopilotLayout::copilotWidth.
    // The token holds 180 letters in a row with no space, far more than one line of that pane can
    // take.
    auto feed = std::make_unique<ResponseView>(presentation);
    feed->resize(CopilotLayout::copilotWidth, 600);
    feed->show();
    turn();
    Seam::setAIHistory(store,
        { answered(u"Why is "_s + token + u" refused?"_s, u"It was revoked on Monday, so every call with it fails."_s,
            AIExchangeStatus::succeeded) });
    // The token goes into the live prompt as well as the earlier question, so both kinds of
    // question block are put under the same strain.
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::prompt, u"And "_s + token + u"?"_s);
    Seam::setLiveAnswer(
        store, &appstate::LiveAnswerValue::text, u"Same key, same answer: rotate it and update the CI secret."_s);
    turn();

    auto *area = feed->findChild<QScrollArea *>(u"copilot.feed.scroll"_s);
    ASSERT_TRUE(area && area->isVisible());
    const int pane = area->viewport()->width();
    ASSERT_GT(pane, 0);
    // An unbreakable word would raise the content's minimum width and push it past the viewport,
    // cutting off the answers as well as the question.
    EXPECT_LE(area->widget()->width(), pane) << "the feed never grows beyond the pane";
    // Maps the point just past the widget's last pixel, so a widget flush with the pane gives
    // exactly the pane's width and still passes.
    const auto rightEdge
        = [&](QWidget *widget) { return widget->mapTo(area->viewport(), QPoint(widget->width(), 0)).x(); };
    const QList<AssistantPromptBlock *> questions = feed->findChildren<AssistantPromptBlock *>();
    int shown = 0;
    for (AssistantPromptBlock *question : questions) {
        if (!question->isVisibleTo(feed.get()) || !question->prompt().contains(token))
            continue;
        ++shown;
        EXPECT_LE(rightEdge(question), pane);
        // The token breaks inside itself: the question takes several lines, all of it shown.
        const int line = QFontMetrics(question->font()).lineSpacing();
        // With a line spacing of 16 pixels, for example, the block must be taller than 48. An
        // elided or clipped question of one line would stay below that.
        EXPECT_GT(question->height(), 3 * line);
    }
    // Without this count the loop would also pass if it had found no question at all.
    EXPECT_EQ(shown, 2) << "the earlier question and the live one";
    for (AnswerTextView *answer : feed->findChildren<AnswerTextView *>()) {
        if (!answer->isVisibleTo(feed.get()))
            continue;
        EXPECT_LE(rightEdge(answer), pane) << answer->toPlainText().toStdString();
    }
}

// Earlier exchanges stand one under the other at their height for the width, above the live
// answer, and follow a block that grows by itself or a width that rewraps them.
TEST_F(AnswerFeedViewTest, earlierExchangesStackAboveTheLiveAnswerAndFollowTheirOwnGrowth)
{
    auto feed = shownFeed();
    QList<AIExchange> history;
    for (const QString &answer :
        { u"Short."_s, u"A longer answer that wraps over a few lines in a narrow feed."_s, u"- one\n- two\n- three"_s })
        history.append(answered(u"Question"_s, answer, AIExchangeStatus::succeeded));
    Seam::setAIHistory(store, history);
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, u"Live text."_s);
    turn();

    // Finds the blocks by id in history order, because the order of findChildren need not be the
    // order on screen. Each call looks them up again, so no pointer is kept across a change.
    const auto blocksInOrder = [&] {
        QList<ArchivedExchangeBlock *> blocks;
        for (const AIExchange &exchange : history)
            blocks.append(feed->findChild<ArchivedExchangeBlock *>(
                u"answer.exchange."_s + exchange.id.toString(QUuid::WithoutBraces).toUpper()));
        return blocks;
    };
    // An ASSERT inside this lambda leaves the lambda and not the test, and the trace tells which
    // of the three calls failed.
    const auto expectStacked = [&](const char *when) {
        SCOPED_TRACE(when);
        const QList<ArchivedExchangeBlock *> blocks = blocksInOrder();
        QWidget *content = feed->feedArea()->widget();
        // Starts at the first block and adds up heights, so no gap is allowed: with heights of 60
        // and 90, the second block must start 60 below the first and the third 150 below.
        int top = blocks.first()->mapTo(content, QPoint()).y();
        for (ArchivedExchangeBlock *block : blocks) {
            ASSERT_TRUE(block);
            EXPECT_EQ(block->mapTo(content, QPoint()).y(), top);
            EXPECT_EQ(block->height(), block->heightForWidth(block->width()));
            EXPECT_EQ(block->width(), blocks.first()->width());
            top += block->height();
        }
        // The live answer may stand lower than the stack's end but must not overlap it, hence a
        // bound and not an exact position.
        EXPECT_GE(feed->liveResponse()->mapTo(content, QPoint()).y(), top);
    };
    expectStacked("as shown");

    const int before = blocksInOrder().at(1)->height();
    // Sets the text on the widget itself and leaves the store alone, so the stack has to react to
    // the block's own change of size, with no state update to trigger a new layout.
    blocksInOrder().at(1)->findChild<FormattedResponse *>()->setText(
        u"Grown by itself.\n\nWith a second paragraph.\n\nAnd a third one."_s);
    // The new size climbs one nested layout per turn.
    for (int level = 0; level < 3; ++level)
        turn();
    EXPECT_GT(blocksInOrder().at(1)->height(), before);
    expectStacked("after a block grew");

    feed->resize(260, 360);
    turn();
    // Each block spans the viewport less one Space::l margin on either side.
    EXPECT_EQ(blocksInOrder().first()->width(), feed->feedArea()->viewport()->width() - 2 * Space::l);
    expectStacked("at a narrower width");
}

TEST_F(AnswerFeedViewTest, startersOfARestoredCallRunOnlyTheirBuiltInPrompt)
{
    const QDateTime start = QDateTime::currentDateTime();
    QList<TranscriptEntry> lines;
    for (const QString &text : { u"Thanks for joining. Let's start with where the launch date stands today."_s,
             u"We're on track for the twelfth if the security review closes this week, which is a risk."_s,
             u"The review has two open findings; both have fixes in testing and Bob owns them."_s,
             u"Good. Then pricing is the only thing left to decide today, and we need a decision."_s,
             u"Annual stays at the current price; monthly goes up by two dollars next quarter."_s,
             u"Then that's the proposal we take to Thursday's review. Action item: Anna sends the note."_s })
        lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, start));
    // All of this state is in place before the feed exists, so the feed must pick it up when it is
    // built. The screen starts as context so that the change to live after the click can be seen.
    Seam::setTranscript(store, lines);
    Seam::setIsViewingRestoredSession(store, true);
    Seam::setAppScreen(store, AppScreen::context);
    auto feed = shownFeed();
    ASSERT_TRUE(feed->showsEmptyState());
    EXPECT_TRUE(showsText(*feed, u"Worth asking about this call"_s));
    QList<QAbstractButton *> starters;
    // Starters are told apart from the feed's other buttons by their object name prefix. Their
    // wording is not checked, only that there are one to three and that the first has a tooltip.
    for (QAbstractButton *button : feed->findChildren<QAbstractButton *>()) {
        if (button->objectName().startsWith(u"callStarter."_s))
            starters.append(button);
    }
    ASSERT_FALSE(starters.isEmpty());
    EXPECT_LE(starters.size(), 3);
    EXPECT_FALSE(starters.first()->toolTip().isEmpty());

    QTest::mouseClick(starters.first(), Qt::LeftButton);
    // Read without pumping, since the click switches the screen before it returns.
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::live);
}

TEST_F(AnswerFeedViewTest, aStreamingAnswerGrowsInPlacePinsItsHeadAndTheJumpFollowsAgain)
{
    // Forty paragraphs above the live answer put its head well down the content, so pinning it
    // takes a real scroll.
    Seam::setAIHistory(
        store, { answered(u"Earlier"_s, u"A long earlier answer.\n\n"_s.repeated(40), AIExchangeStatus::succeeded) });
    auto feed = shownFeed();
    appstate::LiveAnswerValue live;
    live.id = QUuid::createUuid();
    live.prompt = u"  What did we decide?  "_s;
    live.status = AIExchangeStatus::inProgress;
    // Long enough for its head to reach the top of the pane.
    live.text = u"We ship on the 12th.\n\n"_s.repeated(30);
    // The answer and its step are set before streaming is switched on, so the feed already has a
    // head to pin when the stream starts.
    Seam::setLiveAnswer(store, live);
    Seam::setWorkflowSteps(store, { { .id = 0, .label = u"Read the transcript"_s } });
    Seam::setAnswerStreaming(store, true);
    turn();
    // The start of the stream lets go of the bottom and shows the question at the top.
    EXPECT_FALSE(feed->scroller().followsLatest());
    EXPECT_TRUE(feed->jumpButton()->isVisible());
    // The prompt was stored with spaces around it; the feed shows it trimmed.
    EXPECT_TRUE(showsText(*feed, u"What did we decide?"_s));
    QWidget *head = feed->findChild<QWidget *>(u"response-head"_s);
    // The bar cannot pass content height minus viewport height. With the head at 900 and only 200
    // pixels from there to the end, a pane of 360 would stop at 740, short of the head, which is
    // why the live text has to be long.
    EXPECT_EQ(feed->feedArea()->verticalScrollBar()->value(), head->mapTo(feed->feedArea()->widget(), QPoint()).y());
    WorkflowTracePanel *trace = feed->findChild<WorkflowTracePanel *>();
    ASSERT_TRUE(trace);

    // Kept to compare pointers later: replacing the view on each delta would lose the user's
    // selection.
    AnswerTextView *text = feed->liveResponse()->markdown()->textView();
    for (const QString &delta : { u"Bob "_s, u"owns "_s, u"the fixes."_s }) {
        // Appends to the text the store now holds, so each new value has the previous one as its
        // prefix.
        Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::text, store.liveAnswer().answer().value().text + delta);
        turn();
    }
    // The same text view took every delta, and the same trace panel stayed with the answer.
    EXPECT_EQ(feed->liveResponse()->markdown()->textView(), text);
    // The blank line in the Markdown becomes one paragraph break, hence a single newline, and the
    // three deltas join into one paragraph.
    EXPECT_TRUE(text->toPlainText().endsWith(u"We ship on the 12th.\nBob owns the fixes."_s))
        << text->toPlainText().right(60).toStdString();
    EXPECT_EQ(feed->findChild<WorkflowTracePanel *>(), trace);

    // Finished earlier answers have refine rows too, so the live one is picked out as the row
    // whose direct parent is not an archived block.
    const auto liveRefine = [&] {
        for (AnswerRefineControls *row : feed->findChildren<AnswerRefineControls *>()) {
            if (!qobject_cast<ArchivedExchangeBlock *>(row->parentWidget()))
                return row;
        }
        // The cast gives both returns the same type, which a lambda without a declared return type
        // requires.
        return static_cast<AnswerRefineControls *>(nullptr);
    };
    ASSERT_TRUE(liveRefine());
    // While streaming, the row exists but is hidden, so it has to be checked for visibility and
    // not for absence.
    EXPECT_FALSE(liveRefine()->isVisibleTo(feed.get()));
    EXPECT_FALSE(feed->findChild<AnswerActionsRow *>()->isVisibleTo(feed.get()));

    QTest::mouseClick(feed->jumpButton(), Qt::LeftButton);
    EXPECT_TRUE(feed->scroller().followsLatest());
    EXPECT_FALSE(feed->jumpButton()->isVisible());
    QScrollBar *bar = feed->feedArea()->verticalScrollBar();
    // No turn() comes first: the click itself must bring the feed to the bottom.
    EXPECT_EQ(bar->value(), bar->maximum());

    // A finished answer shows its refine row and its actions under it.
    Seam::setAnswerStreaming(store, false);
    turn();
    EXPECT_TRUE(liveRefine()->isVisibleTo(feed.get()));
    AnswerActionsRow *actions = feed->findChild<AnswerActionsRow *>();
    ASSERT_TRUE(actions);
    EXPECT_TRUE(actions->isVisibleTo(feed.get()));
    EXPECT_GT(actions->mapTo(feed->feedArea()->widget(), QPoint()).y(),
        liveRefine()->mapTo(feed->feedArea()->widget(), QPoint()).y());
    AssistantFailureStrip *strip = feed->findChild<AssistantFailureStrip *>();
    ASSERT_TRUE(strip);
    EXPECT_FALSE(strip->isVisibleTo(feed.get()));

    // A failure in mid-answer: its strip under the text that streamed, and none of a finished
    // answer's controls.
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::status, std::optional(AIExchangeStatus::failed));
    Seam::setAssistantFailure(
        store, AssistantFailure { u"The model timed out."_s, true, AssistantFailure::RetryRoute::lastAssistantRun() });
    turn();
    EXPECT_TRUE(strip->isVisibleTo(feed.get()));
    EXPECT_FALSE(liveRefine()->isVisibleTo(feed.get()));
    EXPECT_FALSE(actions->isVisibleTo(feed.get()));
    // The strip must start below the answer's last pixel row. An answer at 100 that is 200 high
    // ends on row 299, so the strip may start at 300.
    EXPECT_GT(strip->mapTo(feed->feedArea()->widget(), QPoint()).y(),
        feed->liveResponse()->mapTo(feed->feedArea()->widget(), QPoint()).y() + feed->liveResponse()->height() - 1);

    // A new answer gets a fresh trace.
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::id, std::optional<QUuid>(QUuid::createUuid()));
    turn();
    EXPECT_NE(feed->findChild<WorkflowTracePanel *>(), trace);
    // Exactly one panel means the old one is gone and not just hidden beside the new one.
    EXPECT_EQ(feed->findChildren<WorkflowTracePanel *>().size(), 1);
}

TEST_F(AnswerFeedViewTest, theClarificationCardStandsUnderThePromptWaitingForItsAnswerAndSkipsThroughTheStore)
{
    // The live prompt still holds the earlier question while the preview holds the newly submitted
    // one; the card belongs under the latter.
    Seam::setLiveAnswer(store, &appstate::LiveAnswerValue::prompt, u"An earlier question"_s);
    Seam::setLiveAnswer(
        store, &appstate::LiveAnswerValue::submittedPromptPreview, std::optional<QString>(u"Draft the rollout plan"_s));
    Seam::setClarifying(store, true);
    auto feed = shownFeed();
    // Checking first, then the questions take its place.
    EXPECT_TRUE(showsText(*feed, u"Checking what you mean…"_s));
    const PendingClarification pending { .id = QUuid::createUuid(),
        .prompt = u"Draft the rollout plan"_s,
        .questions = { { .id = QUuid::createUuid(),
            .question = u"Which region first?"_s,
            .header = u"Region"_s,
            .options = { { .id = QUuid::createUuid(), .label = u"EMEA"_s },
                { .id = QUuid::createUuid(), .label = u"APAC"_s } } } } };
    // The clarifying flag stays set, so it is the arrival of the questions that has to take the
    // checking line away.
    Seam::setPendingClarification(store, pending);
    turn();
    EXPECT_FALSE(showsText(*feed, u"Checking what you mean…"_s));
    const QList<ClarificationCard *> cards = feed->findChildren<ClarificationCard *>();
    ASSERT_EQ(cards.size(), 1);
    ClarificationCard *card = cards.first();
    ASSERT_TRUE(card->isVisibleTo(feed.get()));
    QWidget *submitted = feed->findChild<QWidget *>(u"answer.submittedPrompt"_s);
    QWidget *content = feed->feedArea()->widget();
    EXPECT_GT(card->mapTo(content, QPoint()).y(), submitted->mapTo(content, QPoint()).y());

    QAbstractButton *skip = nullptr;
    for (QAbstractButton *button : card->findChildren<QAbstractButton *>()) {
        if (button->text() == u"Answer anyway"_s)
            skip = button;
    }
    ASSERT_TRUE(skip);
    QTest::mouseClick(skip, Qt::LeftButton);
    // The click empties the store's pending clarification at once; the card leaves the feed after
    // the next turn.
    EXPECT_FALSE(store.composer().pendingClarification().value());
    turn();
    EXPECT_TRUE(feed->findChildren<ClarificationCard *>().isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
