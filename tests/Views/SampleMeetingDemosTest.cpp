// The tour's example transcript, notes and live summary over the meeting column: built from the
// live screen's views, fed from the sample call, revealed on the pane's own timer, inert, and
// silent towards the backend.
#include "Views/Onboarding/SampleMeetingDemos.h"
#include "AI/LiveSummaryService.h"
#include "DesignSystem/Metrics.h"
#include "Net/HttpExchange.h"
#include "Onboarding/ExampleSession.h"
#include "Platform/Async/Errors.h"
#include "Presentation/LiveSummaryFacade.h"
#include "Presentation/TranscriptModel.h"
#include "Views/LiveSummaryTab.h"
#include "Views/MeetingNotesEditor.h"
#include "Views/Onboarding/DemoFrames.h"
#include "Views/SelectableTranscriptText.h"

#include <QApplication>
#include <QLabel>
#include <QNetworkRequest>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Keeps the first count lines of the sample call and leaves its notes and briefing alone, so a
// reveal can be played to its end in a few steps. The count must lie between zero and the number
// of lines; zero gives a call in which nothing is said.
TourSampleCall withLines(qsizetype count)
{
    TourSampleCall call = TourSampleCall::mobileBeta();
    call.lines = call.lines.first(count);
    return call;
}

// Holds the process-wide motion setting for one scope. Its end sets the value to false rather than
// to what it was before, so two of these must not be nested.
struct ReducedMotion
{
    explicit ReducedMotion(bool on) { Motion::setReduceMotion(on); }
    ~ReducedMotion() { Motion::setReduceMotion(false); }
};

// The layout makes the pane a child of the window, so the window deletes it and callers may pass a
// bare new. Events are processed before returning so that the pane is shown and laid out when a
// test measures it. The same pointer comes back, which is why callers can cast it to the type they
// just created.
QWidget *host(QWidget &window, QWidget *pane)
{
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane);
    window.resize(420, 520);
    window.show();
    QCoreApplication::processEvents();
    return pane;
}

// Plays the reveal by hand: the test adds up the delays the pane asks for and calls step() itself,
// so the times are exact and no real time passes.
TEST(SampleTranscriptDemoTest, RevealsOneLineEveryNineTenthsOfASecond)
{
    ExampleSession example(withLines(3));
    SampleTranscriptDemo pane(example);
    ASSERT_TRUE(pane.moves());

    struct Row
    {
        int atMs;
        qsizetype committed;
        std::optional<qsizetype> arriving;
        bool transcribing;
    };
    // Delays alternate between 350 ms for a line to finish and 550 ms until the next one arrives:
    // 0 + 350 = 350, + 550 = 900, + 350 = 1250. Lines therefore start at 0, 900 and 1800, and the
    // transcribing row goes with the last commit at 2150.
    const QList<Row> table {
        { 0, 0, 0, true },
        { 350, 1, std::nullopt, true },
        { 900, 1, 1, true },
        { 1250, 2, std::nullopt, true },
        { 1800, 2, 2, true },
        { 2150, 3, std::nullopt, false },
    };
    int now = 0;
    for (qsizetype i = 0; i < table.size(); ++i) {
        const Row &row = table[i];
        // Row 0 is the state straight after construction, before any step.
        if (i > 0) {
            // The delay belongs to the state the pane is in now, so it has to be read before
            // step() moves on.
            const auto delay = pane.nextStepDelay();
            ASSERT_TRUE(delay) << "a step before " << row.atMs << " ms";
            now += *delay;
            pane.step();
        }
        SCOPED_TRACE(row.atMs);
        EXPECT_EQ(now, row.atMs);
        EXPECT_EQ(pane.committed(), row.committed);
        EXPECT_EQ(pane.arriving(), row.arriving);
        EXPECT_EQ(pane.showsTranscribingRow(), row.transcribing);
        EXPECT_EQ(pane.model().lines().size(), row.committed);
        EXPECT_EQ(pane.model().provisionalLines().size(), row.arriving ? 1 : 0);
    }
    // A finished reveal asks for no further delay, and one step too many changes nothing.
    EXPECT_EQ(pane.nextStepDelay(), std::nullopt);
    pane.step();
    EXPECT_EQ(pane.committed(), 3);
    EXPECT_EQ(pane.model().rowCount(), 3);
}

TEST(SampleTranscriptDemoTest, AnArrivingLineShowsNoSpeakerUntilItStandsFinished)
{
    ExampleSession example(withLines(2));
    QWidget window;
    // Taken before the pane exists, so that the start of play must fall between this moment and
    // the one taken after the step.
    const QDateTime before = QDateTime::currentDateTime();
    auto *pane = static_cast<SampleTranscriptDemo *>(host(window, new SampleTranscriptDemo(example)));
    const QString line = example.call().lines[0].text;
    EXPECT_TRUE(pane->text()->toPlainText().contains(line));
    EXPECT_FALSE(pane->text()->toPlainText().contains(u"Kelt"_s));
    // A provisional line carries only its track and its text, so there is no speaker for the view
    // to show yet.
    EXPECT_EQ(pane->model().provisionalLines(), (QList<ProvisionalLine> { { TranscriptSource::system, line } }));

    // Stepping by hand finishes the first line without waiting for the timer.
    pane->step();
    QCoreApplication::processEvents();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_TRUE(pane->text()->toPlainText().contains(u"Kelt"_s));
    ASSERT_EQ(pane->model().lines().size(), 1);
    EXPECT_EQ(pane->model().lines()[0].speaker(), u"Kelt"_s);
    // Timed from when the call began to play, at the line's offset into it.
    const QDateTime began
        = pane->model().lines()[0].timestamp().addMSecs(-std::llround(example.call().lines[0].atSeconds * 1000));
    // Both bounds are inclusive because the clock counts whole milliseconds and the calls can fall
    // within the same one.
    EXPECT_TRUE(before <= began && began <= after) << "lines carry times of this moment";
}

TEST(SampleTranscriptDemoTest, WithoutMotionTheWholeCallShowsAtOnce)
{
    // Set before the pane is built, so the pane meets the reduced setting from its first moment.
    ReducedMotion reduced(true);
    ExampleSession example(TourSampleCall::mobileBeta());
    QWidget window;
    auto *pane = static_cast<SampleTranscriptDemo *>(host(window, new SampleTranscriptDemo(example)));
    EXPECT_FALSE(pane->moves());
    EXPECT_EQ(pane->committed(), 14);
    EXPECT_EQ(pane->model().lines().size(), 14);
    EXPECT_TRUE(pane->model().provisionalLines().isEmpty());
    EXPECT_FALSE(pane->showsTranscribingRow());
    EXPECT_EQ(pane->nextStepDelay(), std::nullopt);
    // isVisibleTo asks whether the row itself is hidden inside the pane, whatever the state of the
    // window around it.
    EXPECT_FALSE(pane->findChild<QWidget *>(u"transcript.transcribing"_s)->isVisibleTo(pane));
    // Either form will do: a pane that has no timer at all, or one whose timer is not running.
    EXPECT_TRUE(pane->findChildren<QTimer *>().isEmpty() || !pane->findChild<QTimer *>()->isActive());
}

TEST(SampleTranscriptDemoTest, RunsOnItsOwnTimerAndStopsWhenThePaneGoes)
{
    ExampleSession example(withLines(3));
    // Held by pointer so the test can destroy the window, and the pane with it, halfway through.
    auto window = std::make_unique<QWidget>();
    QPointer<SampleTranscriptDemo> pane
        = static_cast<SampleTranscriptDemo *>(host(*window, new SampleTranscriptDemo(example)));
    EXPECT_TRUE(pane->findChild<QWidget *>(u"transcript.transcribing"_s)->isVisibleTo(pane));
    // Nothing here calls step(), so only the pane's own timer can commit the line. It is due after
    // 350 ms; the 2000 ms leave room for a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->committed() == 1; }, 2000));
    EXPECT_EQ(pane->arriving(), std::nullopt);

    // Leaving the stop mid-reveal: the pane and its timer go, and nothing fires later.
    window.reset();
    EXPECT_TRUE(pane.isNull());
    // The next step would have come 550 ms after the first commit, so a timer that outlived the
    // pane would fire within this wait.
    QTest::qWait(700);
}

TEST(SampleTranscriptDemoTest, ShowingAgainStartsFromTheFirstLine)
{
    ExampleSession example(withLines(3));
    {
        SampleTranscriptDemo first(example);
        first.step();
        first.step();
        EXPECT_EQ(first.arriving(), 1);
    }
    SampleTranscriptDemo again(example);
    EXPECT_EQ(again.committed(), 0);
    EXPECT_EQ(again.arriving(), 0);

    // With no lines there is nothing to arrive, so the pane is finished from the start.
    ExampleSession silent(withLines(0));
    SampleTranscriptDemo none(silent);
    EXPECT_EQ(none.arriving(), std::nullopt);
    EXPECT_FALSE(none.showsTranscribingRow());
    EXPECT_EQ(none.nextStepDelay(), std::nullopt);
}

TEST(SampleNotesDemoTest, NotesAreBulletLinesInTheNotesStoredForm)
{
    const auto rtf = SampleNotesDemo::rtf(TourSampleCall::mobileBeta());
    ASSERT_TRUE(rtf);
    EXPECT_EQ(MeetingNotesEditor::plainText(rtf),
        u"•  Offline sync: ~4% of sessions, write queue is the risk\n"
        u"•  Ship 22nd behind a flag, off by default — internal cohort on\n"
        u"•  Tavila → point-release fix · Orvin → support note once the date is locked"_s);

    TourSampleCall none = TourSampleCall::mobileBeta();
    // Without prepared notes there is no stored form at all, rather than an empty one, and the
    // editor stays blank.
    none.preparedNotes.clear();
    EXPECT_EQ(SampleNotesDemo::rtf(none), std::nullopt);
    ExampleSession empty(none);
    SampleNotesDemo pane(empty);
    EXPECT_TRUE(pane.editor()->toPlainText().isEmpty());
}

TEST(SampleNotesDemoTest, ShowsTheNotesReadOnlyAndReportsNoEdit)
{
    ExampleSession example(TourSampleCall::mobileBeta());
    QWidget window;
    auto *pane = static_cast<SampleNotesDemo *>(host(window, new SampleNotesDemo(example)));
    MeetingNotesEditor *editor = pane->editor();
    EXPECT_TRUE(editor->isReadOnly());
    EXPECT_TRUE(editor->toPlainText().startsWith(u"•  Offline sync"_s));
    const QString before = editor->toPlainText();
    // Keys go straight to the editor and the click to its viewport, where a scroll area takes its
    // mouse input, so the text must hold even when input does reach them.
    QTest::keyClicks(editor, u"typed"_s);
    QTest::mouseClick(editor->viewport(), Qt::LeftButton);
    EXPECT_EQ(editor->toPlainText(), before);
    EXPECT_EQ(editor->lastKnown(), SampleNotesDemo::rtf(example.call()));
}

TEST(SampleMeetingDemosTest, PanesArePicturesWithTheirLabelsAndHeaders)
{
    ExampleSession example(TourSampleCall::mobileBeta());
    struct Case
    {
        // A factory rather than a finished pane, because each turn of the loop has its own window,
        // which takes the pane and deletes it.
        std::function<QWidget *()> make;
        QString label;
        QStringList header;
    };
    const QList<Case> cases {
        { [&] { return new SampleTranscriptDemo(example); }, u"Example transcript, fictional call"_s,
            { u"EXAMPLE"_s, u"Fictional call"_s } },
        { [&] { return new SampleNotesDemo(example); }, u"Example notes"_s,
            { u"NOTES"_s, u"Example · yours, private"_s } },
        { [&] { return new SampleSummaryDemo(example); }, u"Example live summary"_s,
            { u"LIVE SUMMARY"_s, u"Example"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        QWidget window;
        QWidget *pane = host(window, c.make());
        EXPECT_EQ(pane->accessibleName(), c.label);
        EXPECT_TRUE(pane->testAttribute(Qt::WA_TransparentForMouseEvents));
        // childAt passes over widgets that are transparent for the mouse, so it finds nothing
        // although the pane covers the centre.
        EXPECT_EQ(window.childAt(window.rect().center()), nullptr) << "clicks pass to what lies beneath";
        const auto *header = pane->findChild<DemoHeader *>();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ((QStringList { header->label(), header->detail() }), c.header);
        EXPECT_EQ(header->mapTo(pane, QPoint(0, 0)), QPoint(12, 12));
        // The search goes through all depths, so a focusable widget nested deep in a pane is
        // caught too.
        for (QWidget *child : pane->findChildren<QWidget *>())
            EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className();
    }
}

TEST(SampleSummaryDemoTest, ShowsThePreparedBriefingAndRecapAndSendsNothing)
{
    // Declared ahead of the window because the transport captures it by reference and must not
    // outlive it.
    int requests = 0;
    const auto counting = [&requests](const LiveSummaryBriefing &briefing, const QList<LiveSummaryChapter> &recap) {
        LiveSummaryService::Collaborators collaborators;
        collaborators.baseURLProvider = [] { return u"https://backend.example.com"_s; };
        collaborators.tokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return u"token"_s; };
        collaborators.send = [&requests](TaskContext, QNetworkRequest, QByteArray) -> QCoro::Task<HttpReply> {
            // Counted before the throw, so a request that fails still shows. The co_return below
            // is never reached, but without it the lambda would not be a coroutine.
            ++requests;
            throw CancellationError();
            co_return HttpReply {};
        };
        return LiveSummaryService::demo(briefing, recap, std::move(collaborators));
    };
    ExampleSession example(TourSampleCall::mobileBeta());
    QWidget window;
    auto *pane = static_cast<SampleSummaryDemo *>(host(window, new SampleSummaryDemo(example, counting)));
    LiveSummaryFacade &summary = pane->summary();

    const auto &prepared = example.call().preparedBriefing;
    ASSERT_TRUE(summary.latest());
    EXPECT_EQ(summary.latest()->headline, prepared.headline);
    EXPECT_EQ(summary.recap(), prepared.chapters());
    EXPECT_EQ(summary.phase().kind, LiveSummaryPhase::Kind::briefed);
    EXPECT_TRUE(summary.analysisProfile().isDefault());
    QStringList shown;
    for (QLabel *label : pane->tab()->findChildren<QLabel *>())
        shown << label->text();
    EXPECT_TRUE(shown.join(u'\n').contains(u"Ship date held: the 22nd"_s)) << shown.join(u'|').toStdString();

    // What the tab's controls would ask leaves the summary and the profile as they were.
    summary.refreshNow();
    summary.chooseCadence(u"5m"_s);
    summary.chooseLens(CallAnalysisLens::risks);
    summary.chooseOutputLanguage(CallOutputLanguage::english);
    // Gives work that was queued rather than done at once the time to reach the transport before
    // the count is read.
    QTest::qWait(50);
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(summary.phase().kind, LiveSummaryPhase::Kind::briefed);
    EXPECT_TRUE(summary.analysisProfile().isDefault());
    EXPECT_EQ(summary.selectedCadence(), u"adaptive"_s);

    // The count is real: a pass the service is made to run does reach the transport.
    summary.service().setSnapshotProvider([] {
        LiveSummarySnapshot snapshot;
        snapshot.transcript = snapshot.speechText = u"Kelt: Right — mobile beta."_s;
        return snapshot;
    });
    // Goes to the service directly, past the facade whose own refreshNow left the count at zero.
    summary.service().refreshNow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return requests == 1; }, 2000));
}

} // namespace

} // namespace VELMORA_UNITY_ID
