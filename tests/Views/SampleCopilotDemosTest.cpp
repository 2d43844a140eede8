// The tour's example copilot panes: the blind-spot cards and the chat answer arriving on their
// schedule (or at once when motion is off), the past-call and decision rows cut to their lines,
// and every pane a picture that screen readers meet as an example.
#include "Views/Onboarding/SampleCopilotDemos.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "Onboarding/ExampleSession.h"
#include "Platform/Async/Clock.h"
#include "Views/Live/HeadsUpBlock.h"
#include "Views/ThemedWidgets.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A window of a given size that lays one demo over all of it.
struct Host
{
    // root is declared before layout because the layout's initialiser takes its address. As the
    // parent it also owns the layout and each widget shown, which is why the tests never delete a
    // demo that is still in its host at the end.
    QWidget root;
    QVBoxLayout *layout = new QVBoxLayout(&root);

    explicit Host(QSize size = { 320, 520 })
    {
        // With no margins the demo gets exactly the host's size, which the width checks below rely
        // on.
        layout->setContentsMargins(0, 0, 0, 0);
        root.resize(size);
    }
    // Hands the demo to root and returns the same pointer with its own type, so a test can create
    // and show it in one expression. Events are processed first, so the layout has been applied by
    // the time the caller measures anything.
    template<typename Demo> Demo *show(Demo *demo)
    {
        layout->addWidget(demo);
        root.show();
        QCoreApplication::processEvents();
        return demo;
    }
};

// Switches reduced motion on for a scope. The setting is global, and the destructor sets it to
// false rather than to its earlier value, so scopes must not be nested. Copying and moving are
// disabled so that it is put back once.
struct ReducedMotion
{
    ReducedMotion() { Motion::setReduceMotion(true); }
    ~ReducedMotion() { Motion::setReduceMotion(false); }
    Q_DISABLE_COPY_MOVE(ReducedMotion)
};

// Built on the first call and then shared by the tests, so nobody may change it; a test that needs
// other texts uses editedSession.
ExampleSession &session()
{
    static ExampleSession example(TourSampleCall::mobileBeta());
    return example;
}

// A session whose call carries the given edits.
std::unique_ptr<ExampleSession> editedSession(const std::function<void(TourSampleCall &)> &edit)
{
    // The edit is applied to a local call before the session is built from it, so the shared
    // sample stays as it was.
    TourSampleCall call = TourSampleCall::mobileBeta();
    edit(call);
    return std::make_unique<ExampleSession>(std::move(call));
}

const QString longText = u"A long example text that keeps going well past the width of a narrow pane, "
                         "so that it must take several lines, and then some more words after that"_s;

// True when the label is tall enough for all its wrapped lines at its present width. A label cut
// off at the bottom is shorter than heightForWidth and fails. Visibility is taken relative to the
// window, so hidden parents in between count too.
bool fullyShown(const QWidget *label)
{
    return label->isVisibleTo(label->window()) && label->height() >= label->heightForWidth(label->width());
}

} // namespace

TEST(SampleBlindSpotsDemo, cardsLandAtOneAndTwoPointEightSecondsWhileTheStatusTurnsFromScanningToWatching)
{
    // Time moves only when the test advances this clock. It is declared before the host so that it
    // outlives the demo, which is given it on construction.
    ManualClock clock;
    Host host;
    auto *demo = host.show(new SampleBlindSpotsDemo(session(), false, clock));
    ASSERT_FALSE(demo->isStatic());
    ASSERT_EQ(demo->cards().size(), 2);

    struct Moment
    {
        std::chrono::milliseconds advance;
        int shown;
        QString status;
        HeadsUpWatch::Indicator mode;
    };
    // The durations are steps, not points in time: 0 + 999 + 1 gives 1000 ms for the first card,
    // and 1799 + 1 more gives 2800 ms for the second. The 999 and 1799 steps stop one millisecond
    // short, so a card that comes early is caught too. The last step shows that nothing follows.
    const Moment moments[] = {
        { 0ms, 0, u"Scanning now"_s, HeadsUpWatch::Indicator::scanning },
        { 999ms, 0, u"Scanning now"_s, HeadsUpWatch::Indicator::scanning },
        { 1ms, 1, u"Scanning now"_s, HeadsUpWatch::Indicator::scanning }, // 1.0 s
        { 1799ms, 1, u"Scanning now"_s, HeadsUpWatch::Indicator::scanning },
        { 1ms, 2, u"Watching this call"_s, HeadsUpWatch::Indicator::watching }, // 2.8 s
        { 10s, 2, u"Watching this call"_s, HeadsUpWatch::Indicator::watching },
    };
    for (const Moment &moment : moments) {
        clock.advance(moment.advance);
        // Advancing the clock makes a wait due, and processing events lets the demo act on it
        // before it is read.
        QCoreApplication::processEvents();
        const auto at = clock.uptime().count();
        EXPECT_EQ(demo->shownCount(), moment.shown) << at;
        EXPECT_EQ(demo->statusText(), moment.status) << at;
        EXPECT_EQ(demo->indicator()->mode(), moment.mode) << at;
        EXPECT_EQ(demo->indicator()->isPulsing(), moment.mode == HeadsUpWatch::Indicator::scanning) << at;
        for (int index = 0; index < 2; ++index)
            EXPECT_EQ(demo->cards()[index]->isVisibleTo(&host.root), index < moment.shown) << at << " card " << index;
    }
    EXPECT_FALSE(demo->isRevealing());
    // No sleeper left means that the demo has stopped waiting on the clock, not merely that its
    // cards are all shown.
    EXPECT_EQ(clock.sleeperCount(), 0);
    // Once they have slid in, the cards sit whole and opaque at the top of their places.
    for (SampleBlindSpotCard *card : demo->cards())
        EXPECT_TRUE(
            QTest::qWaitFor([card] { return card->pos().y() == 0 && !card->parentWidget()->graphicsEffect(); }));
    // The first card is the prepared suggestion, the later one below it.
    EXPECT_EQ(demo->cards()[0]->titleLabel()->text(), session().call().preparedSuggestion.title);
    // The positions are mapped to root because each card sits at y 0 of its own parent, so their
    // own coordinates would be equal.
    EXPECT_LT(demo->cards()[0]->mapTo(&host.root, QPoint()).y(), demo->cards()[1]->mapTo(&host.root, QPoint()).y());
}

TEST(SampleBlindSpotsDemo, staticModeShowsBothCardsAndTheWatchingStateAtOnceWithNoTimer)
{
    ManualClock clock;
    // The clock is never advanced in this test, so whatever this finds must have been in place
    // from the start.
    const auto check = [&clock](SampleBlindSpotsDemo *demo) {
        EXPECT_TRUE(demo->isStatic());
        EXPECT_EQ(demo->shownCount(), 2);
        EXPECT_TRUE(demo->cards()[0]->isVisible());
        EXPECT_TRUE(demo->cards()[1]->isVisible());
        EXPECT_EQ(demo->statusText(), u"Watching this call"_s);
        EXPECT_EQ(demo->indicator()->mode(), HeadsUpWatch::Indicator::watching);
        EXPECT_FALSE(demo->indicator()->isPulsing());
        EXPECT_FALSE(demo->isRevealing());
        EXPECT_EQ(clock.sleeperCount(), 0);
    };
    {
        Host host;
        check(host.show(new SampleBlindSpotsDemo(session(), true, clock)));
    }
    {
        // The demo is created with its static argument false, so it is the global setting that
        // makes it static here. The guard comes before the host and thus stays in force until the
        // demo is gone.
        ReducedMotion reduced;
        Host host;
        check(host.show(new SampleBlindSpotsDemo(session(), false, clock)));
    }
}

TEST(SampleBlindSpotsDemo, aDemoLeftBeforeItsFirstCardNeverShowsOneAndTheNextStartsFromScanning)
{
    ManualClock clock;
    {
        Host host;
        auto *demo = host.show(new SampleBlindSpotsDemo(session(), false, clock));
        // Half of the one-second wait for the first card. Hiding the demo now has to end the
        // schedule, since the five seconds that follow would cover both cards.
        clock.advance(500ms);
        demo->hide();
        clock.advance(5s);
        QCoreApplication::processEvents();
        EXPECT_EQ(demo->shownCount(), 0);
        EXPECT_EQ(demo->statusText(), u"Scanning now"_s);
        // Destroyed mid-wait: nothing resumes into it.
        auto *again = host.show(new SampleBlindSpotsDemo(session(), false, clock));
        clock.advance(500ms);
        // Deleted 500 ms into its own wait, with the card still 500 ms away. The five seconds
        // advanced after this block would resume the wait if it were still alive.
        delete again;
    }
    clock.advance(5s);
    Host host;
    // The clock has been advanced 11 s by now, yet this demo shows no card until one more second
    // passes: its schedule counts from its own start, not from the clock's.
    auto *demo = host.show(new SampleBlindSpotsDemo(session(), false, clock));
    EXPECT_EQ(demo->shownCount(), 0);
    clock.advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(demo->shownCount(), 1);
}

TEST(SampleBlindSpotCard, theSourceLineQuotesTheEvidenceAndACardWithoutEvidenceHasNoneWhileLongTextsWrapWhole)
{
    // If mobileBeta() returns by value, binding a reference to its member keeps the whole
    // temporary alive until the end of the test.
    const Suggestion &prepared = TourSampleCall::mobileBeta().preparedSuggestion;
    Host host({ 220, 600 });
    // The host lays one widget over its whole area, so the three cards share a column.
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *quoted = new SampleBlindSpotCard(prepared);
    Suggestion bare = prepared;
    // Evidence is optional, and reset() leaves it absent, which is not the same as an empty
    // quotation.
    bare.evidence.reset();
    auto *unquoted = new SampleBlindSpotCard(bare);
    Suggestion wordy = prepared;
    wordy.title = longText;
    wordy.evidence = longText;
    auto *longCard = new SampleBlindSpotCard(wordy);
    layout->addWidget(quoted);
    layout->addWidget(unquoted);
    layout->addWidget(longCard);
    // The stretch takes up the spare height. Without it the cards would be drawn out to fill 600
    // pixels, and comparing their heights would say little about their contents.
    layout->addStretch(1);
    host.show(column);

    ASSERT_TRUE(quoted->sourceLabel());
    EXPECT_EQ(quoted->sourceLabel()->text(),
        u"Source: \u201CI'd ship behind a flag on the 22nd and fix it in the point release\u201D"_s);
    // The label must be null, not just hidden, so code that uses sourceLabel() has to check it
    // first.
    EXPECT_FALSE(unquoted->sourceLabel());
    EXPECT_TRUE(unquoted->findChildren<QLabel *>().size() == 2); // "Example" and the title
    EXPECT_LT(unquoted->height(), quoted->height());

    const QFontMetrics metrics(longCard->titleLabel()->font());
    // More than two line heights means that the title really wrapped; otherwise the fullyShown
    // checks would prove nothing about long texts.
    EXPECT_GT(longCard->titleLabel()->height(), 2 * metrics.height());
    EXPECT_TRUE(fullyShown(longCard->titleLabel()));
    EXPECT_TRUE(fullyShown(longCard->sourceLabel()));
    // right() is the last column inside the rectangle, so a host 220 pixels wide ends at 219.
    EXPECT_LE(longCard->geometry().right(), 219);
}

TEST(SampleChatDemo, theAnswerReplacesTheReadingRowAtOnePointOneSecondsOrAtOnceWhenStatic)
{
    ManualClock clock;
    {
        Host host;
        auto *demo = host.show(new SampleChatDemo(session(), false, clock));
        // The answer card and the reading row exclude each other, so one flag is enough to check
        // both.
        const auto check = [&](bool answered) {
            EXPECT_EQ(demo->isAnswerShown(), answered);
            EXPECT_EQ(demo->answerCard()->isVisible(), answered);
            EXPECT_EQ(demo->readingRow()->isVisible(), !answered);
        };
        check(false);
        const auto reading = demo->readingRow()->findChildren<QLabel *>();
        ASSERT_EQ(reading.size(), 1);
        EXPECT_EQ(reading[0]->text(), u"Reading the transcript\u2026"_s);
        EXPECT_TRUE(demo->readingRow()->findChild<BreathingDots *>());
        // Stops 1 ms short of the 1100 ms mark, where the reading row must still be there; the
        // next step reaches it exactly.
        clock.advance(1099ms);
        QCoreApplication::processEvents();
        check(false);
        clock.advance(1ms);
        QCoreApplication::processEvents();
        check(true);
        EXPECT_FALSE(demo->isRevealing());
        // The effect goes away while the event loop runs in real time, with the manual clock
        // standing still, so this has to wait instead of advancing.
        EXPECT_TRUE(QTest::qWaitFor([demo] { return !demo->answerCard()->graphicsEffect(); }));
        EXPECT_EQ(demo->sourceLabel()->text(),
            u"Source: \u201CThen that's the call \u2014 the beta ships behind a flag on the 22nd, and Tavila owns "
            "the point release fix.\u201D"_s);
    }
    // Covers both ways to be static: true passes it as an argument, false leaves the argument off
    // and relies on reduced motion.
    for (const bool atRest : { true, false }) {
        std::optional<ReducedMotion> reduced;
        // Built in place because ReducedMotion can be neither copied nor moved. The optional is
        // declared before the host, so the setting lasts until the demo is destroyed and ends with
        // each pass.
        if (!atRest)
            reduced.emplace();
        Host host;
        auto *demo = host.show(new SampleChatDemo(session(), atRest, clock));
        EXPECT_TRUE(demo->isStatic());
        EXPECT_TRUE(demo->answerCard()->isVisible());
        EXPECT_FALSE(demo->readingRow()->isVisible());
        EXPECT_FALSE(demo->isRevealing());
        EXPECT_EQ(clock.sleeperCount(), 0);
    }
}

TEST(SampleChatDemo, aChatLeftBeforeItsAnswerNeverShowsItAndLongTextsWrapWhole)
{
    ManualClock clock;
    {
        Host host;
        auto *demo = host.show(new SampleChatDemo(session(), false, clock));
        // 600 ms lies inside the 1100 ms wait, so the demo is hidden while its answer is still
        // pending.
        clock.advance(600ms);
        demo->hide();
        clock.advance(5s);
        QCoreApplication::processEvents();
        EXPECT_FALSE(demo->isAnswerShown());
    }
    auto wordy = editedSession([](TourSampleCall &call) {
        call.preparedExchange = { longText, longText + longText, longText };
    });
    // Declared after wordy, so the demo is destroyed before the session it was built from.
    Host host({ 220, 900 });
    auto *demo = host.show(new SampleChatDemo(*wordy, true, clock));
    for (QLabel *label : { demo->questionLabel(), demo->answerLabel(), demo->sourceLabel() }) {
        EXPECT_GT(label->height(), 2 * label->fontMetrics().height()) << label->text().toStdString();
        EXPECT_TRUE(fullyShown(label)) << label->text().toStdString();
    }
}

TEST(SamplePastCallDemo, titleAndPreviewStopAtTwoLinesAndTheMetaAtOneEachEndingInAnEllipsis)
{
    auto wordy = editedSession([](TourSampleCall &call) {
        call.pastCallCard
            = { longText, u"Yesterday \u00B7 12 min \u00B7 14 lines \u00B7 1 decision \u00B7 and more"_s, longText };
    });
    Host narrow({ 180, 400 });
    auto *cut = narrow.show(new SamplePastCallDemo(*wordy));
    const struct
    {
        ClampedText *text;
        qsizetype lines;
    } limits[] = { { cut->titleText(), 2 }, { cut->metaText(), 1 }, { cut->previewText(), 2 } };
    for (const auto &[text, lines] : limits) {
        const QStringList shown = text->shownLines();
        // An exact count: the long texts must fill every line they are allowed and go no further.
        ASSERT_EQ(shown.size(), lines) << text->text().toStdString();
        EXPECT_TRUE(shown.last().endsWith(u'\u2026')) << shown.last().toStdString();
        // The ellipsis itself takes room, so the last line is measured with it and must still fit
        // the width.
        EXPECT_LE(text->fontMetrics().horizontalAdvance(shown.last()), text->width());
        EXPECT_EQ(text->height(), text->heightForWidth(text->width()));
    }

    // The sample's own row at the copilot pane's width: the title whole on its line.
    Host wide({ 600, 400 });
    // Wide enough that nothing is cut: the title and meta are compared as whole lines, with no
    // ellipsis added.
    auto *whole = wide.show(new SamplePastCallDemo(session()));
    EXPECT_EQ(whole->titleText()->shownLines(), QStringList { u"Mobile beta \u2014 go / no-go"_s });
    EXPECT_EQ(whole->metaText()->shownLines(),
        QStringList { u"Yesterday \u00B7 12 min \u00B7 14 lines \u00B7 1 decision"_s });
    const auto labels = whole->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(
        labels.begin(), labels.end(), [](const QLabel *label) { return label->text() == u"In AI context"_s; }));
}

TEST(SampleDecisionDemo, theDecisionStaysOnOneLineCutWithAnEllipsisAndKeepsEightPixelsBeforeTheOwner)
{
    for (const int width : { 360, 1600 }) {
        Host host({ width, 36 });
        auto *demo = host.show(new SampleDecisionDemo(session()));
        ThemedLabel *decision = demo->decisionLabel();
        ThemedLabel *owner = demo->ownerLabel();
        // text() keeps the full sentence even when the label is too narrow for it, so comparing
        // its advance with the width tells whether it is cut: it is at 360 and not at 1600.
        const bool fits = decision->fontMetrics().horizontalAdvance(decision->text()) <= decision->width();
        EXPECT_EQ(fits, width == 1600) << width;
        EXPECT_FALSE(decision->wordWrap());
        EXPECT_LE(decision->height(), decision->fontMetrics().height() + 1);
        EXPECT_EQ(owner->text(), u"Owner: Tavila"_s);
        // When room runs short the decision gives way; the owner keeps at least its natural width.
        EXPECT_GE(owner->width(), owner->sizeHint().width());
        // right() is the last column inside the decision, so one more is taken off to get the free
        // pixels between: a decision ending at column 199 and an owner starting at 208 leave 8.
        EXPECT_GE(owner->x() - decision->geometry().right() - 1, Space::s) << width;
        // The row is as wide as its rectangle, at its natural height, at the top.
        EXPECT_EQ(demo->row()->geometry(), QRect(0, 0, width, demo->row()->sizeHint().height()));
        EXPECT_LE(demo->row()->height(), 36);
        // The owner stands Space::s from the right edge. With a spacing of 8 and a width of 360
        // its last column is 351.
        EXPECT_EQ(owner->geometry().right(), width - Space::s - 1) << width;
    }
}

TEST(SampleCopilotDemos, everyPaneIsAnExamplePictureThatTakesNoFocusOrClicks)
{
    ManualClock clock;
    const TourSampleCall &call = session().call();
    struct Case
    {
        // A function rather than a widget, so each demo is created only when its turn comes and
        // goes straight to the host that owns it.
        std::function<QWidget *()> make;
        QString name;
    };
    const Case cases[] = {
        { [&] { return new SampleBlindSpotsDemo(session(), true, clock); }, u"Example ridav uzivu"_s },
        { [&] { return new SampleChatDemo(session(), true, clock); }, u"Example question and answer"_s },
        { [&] { return new SamplePastCallDemo(session()); }, u"Example past call: Mobile beta \u2014 go / no-go"_s },
        { [&] { return new SampleDecisionDemo(session()); }, u"Example decision: "_s + call.preparedDecision.text },
    };
    for (const Case &each : cases) {
        Host host;
        QWidget *demo = host.show(each.make());
        EXPECT_EQ(demo->accessibleName(), each.name);
        EXPECT_EQ(demo->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(demo->testAttribute(Qt::WA_TransparentForMouseEvents));
        // findChildren searches at every depth, so a single nested widget that takes focus or
        // clicks fails the pane.
        for (QWidget *child : demo->findChildren<QWidget *>()) {
            EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << each.name.toStdString() << child->metaObject()->className();
            EXPECT_TRUE(child->testAttribute(Qt::WA_TransparentForMouseEvents)) << each.name.toStdString();
        }
    }
    Host host;
    auto *demo = host.show(new SampleBlindSpotsDemo(session(), true, clock));
    EXPECT_EQ(demo->cards()[0]->accessibleName(), u"Example blind spot: "_s + call.preparedSuggestion.title);
    EXPECT_EQ(demo->cards()[1]->accessibleName(), u"Example blind spot: Support's thirty tickets went unchallenged"_s);
}

} // namespace VELMORA_UNITY_ID
