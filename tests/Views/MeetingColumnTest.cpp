/*
 * Runs the meeting column and related widgets as real Qt widgets over a real store and checks both
 * directions between them. A test puts a state into the store through StoreTestSeam, lets the
 * event loop run with turn() and reads the widgets; or it clicks and types, then reads the store.
 * The fixture holds the store and a presentation over it, and googletest builds a new fixture for
 * each test, so neither object carries over. Where a check follows an action with no turn()
 * between them, the effect has to happen within that call.
 */
#include "Views/MeetingColumn.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "DesignSystem/PillTabStrip.h"
#include "Models/NotesRtf.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Presentation/TranscriptModel.h"
#include "Views/Live/RecognitionControl.h"
#include "Views/Live/RecordingControlGeometry.h"
#include "Views/Live/SessionControls.h"
#include "Views/MeetingNotesEditor.h"
#include "Views/PostCallTools.h"
#include "Views/SelectableTranscriptText.h"
#include "Views/TranscriptView.h"
#include "Views/WindowNotices.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

class MeetingColumnTest : public testing::Test
{
protected:
    // Handles the events pending now and returns; it does not wait for timers that are due later,
    // so delayed effects need QTest::qWaitFor instead.
    static void turn() { QCoreApplication::processEvents(); }

    // Searches the whole tree below root by object name and type, and gives null when nothing
    // matches both. The default type accepts any button class, so a test depends on the name
    // rather than on the concrete widget.
    template<typename T = QAbstractButton> T *find(QWidget &root, const QString &name)
    {
        return root.findChild<T *>(name);
    }

    // A column at the live surface's size, on screen.
    std::unique_ptr<MeetingColumn> shownColumn()
    {
        // The caller owns the column. Held in a local of the test body, it is destroyed before the
        // fixture's presentation and store.
        auto column = std::make_unique<MeetingColumn>(presentation, 180);
        column->resize(640, 760);
        // Children report isVisible() as false until their ancestors are shown, so the visibility
        // checks need this call.
        column->show();
        return column;
    }

    // Declaration order matters: the temporary home exists before the store is built and outlives
    // it, and the store in turn outlives the presentation that refers to it.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
};

TEST_F(MeetingColumnTest, theControlsFollowTheCallAndEachPressCallsTheStore)
{
    const auto shown = shownColumn();
    MeetingColumn &column = *shown;
    auto *record = find(column, u"recording.record"_s);
    auto *pause = find(column, u"recording.pauseResume"_s);
    auto *stop = find(column, u"recording.stop"_s);
    ASSERT_TRUE(record && pause && stop);
    // In the idle state the pill is the one visible control of the three; the other two exist but
    // are hidden, which is why they can be looked up once and kept for the whole test.
    EXPECT_TRUE(record->isVisible());
    EXPECT_FALSE(pause->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_EQ(record->accessibleName(), u"Start recording"_s);
    EXPECT_EQ(record->toolTip(), u"Start recording (Ctrl+R)"_s);

    // Without consent the press asks for it and nothing starts.
    QTest::mouseClick(record, Qt::LeftButton);
    turn();
    EXPECT_TRUE(presentation.recording().consentRequested());
    EXPECT_EQ(presentation.recording().phase(), RecordingFacade::Phase::idle);

    // Starting: the pill cannot be pressed and does not grow under the pointer.
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::starting);
    turn();
    EXPECT_EQ(record->accessibleName(), u"Starting…"_s);
    EXPECT_FALSE(record->isEnabled());
    // The cast is unchecked, since find established no more than a QAbstractButton: the widget
    // with this name has to stay a RecordPill. A scale of 1.0 is the unenlarged size.
    EXPECT_DOUBLE_EQ(static_cast<RecordPill *>(record)->hoverScale(), 1.0);

    // Recording: pause and stop replace the pill; Ctrl+Shift+P pauses through the store, again resumes.
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    turn();
    EXPECT_FALSE(record->isVisible());
    ASSERT_TRUE(pause->isVisible() && stop->isVisible());
    // Pause has a lower bound because its label changes between "Pause" and "Resume", while stop
    // has one exact width. The constants are cut to int to compare with widget sizes in whole
    // pixels.
    EXPECT_GE(pause->width(), int(RecordingControlGeometry::pauseMinWidth));
    EXPECT_EQ(stop->width(), int(RecordingControlGeometry::stopWidth));
    EXPECT_EQ(pause->height(), int(RecordingControlGeometry::controlHeight));
    EXPECT_EQ(pause->accessibleName(), u"Pause recording"_s);
    // The seam set nothing but the recording state, so the paused state read below has to come
    // from this click, through the store and back to the label.
    QTest::mouseClick(pause, Qt::LeftButton);
    turn();
    EXPECT_EQ(store.recording().status().value().kind, appstate::RecordingStatus::paused);
    EXPECT_EQ(pause->text(), u"Resume"_s);
    EXPECT_EQ(pause->accessibleName(), u"Resume recording"_s);
    // Compares the beginning alone, so the tooltip may go on after the shortcut.
    EXPECT_TRUE(pause->toolTip().startsWith(u"Resume recording (Ctrl+Shift+P)"_s));
    QTest::mouseClick(pause, Qt::LeftButton);
    turn();
    EXPECT_EQ(store.recording().status().value().kind, appstate::RecordingStatus::recording);
    EXPECT_EQ(pause->text(), u"Pause"_s);

    // A failed start reads "Try again" and can be pressed.
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::makeError(u"No input device."_s));
    turn();
    EXPECT_TRUE(record->isVisible());
    EXPECT_TRUE(record->isEnabled());
    EXPECT_EQ(record->accessibleName(), u"Try again"_s);
}

TEST_F(MeetingColumnTest, startStaysPressableWhateverTheSpeechModelDoesAndTheSetupLineSaysSo)
{
    const auto shown = shownColumn();
    MeetingColumn &column = *shown;
    auto *record = find(column, u"recording.record"_s);
    ASSERT_NE(record, nullptr);
    using appstate::TranscriptionState;
    // Covers a model still being prepared and one that failed to download; in neither case may the
    // pill be disabled. The kind is printed on failure to tell which of the two states broke.
    for (const TranscriptionState &state : { TranscriptionState(TranscriptionState::preparing),
             TranscriptionState::makeFailed(u"The model file ggml-base.bin couldn't be downloaded."_s) }) {
        appstate::StoreTestSeam::setTranscriptionState(store, state);
        turn();
        EXPECT_TRUE(record->isEnabled()) << int(state.kind);
        // findChildren also returns nested and hidden labels, so the word is ruled out even in
        // text that is not on screen at the moment.
        for (QLabel *label : column.findChildren<QLabel *>())
            EXPECT_FALSE(label->text().contains(u"unlocks"_s)) << label->text().toStdString();
    }
}

TEST_F(MeetingColumnTest, ctrlRBelongsToTheOneControlShown)
{
    MeetingColumn column(presentation, 180);
    column.show();
    QApplication::setActiveWindow(&column);
    // Shortcuts of this kind fire in the active window, so without activation the key presses
    // below would reach no button and the counts would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&column));
    auto *record = find(column, u"recording.record"_s);
    auto *stop = find(column, u"recording.stop"_s);
    ASSERT_TRUE(record && stop);
    int recordPresses = 0;
    int stopPresses = 0;
    int stopClicks = 0;
    // A shortcut presses the button at once and clicks it a moment later.
    QObject::connect(record, &QAbstractButton::pressed, [&] { ++recordPresses; });
    QObject::connect(stop, &QAbstractButton::pressed, [&] { ++stopPresses; });
    QObject::connect(stop, &QAbstractButton::clicked, [&] { ++stopClicks; });
    // Both buttons hold the same key sequence. Qt leaves hidden or disabled widgets out of
    // shortcut matching; if both were visible and enabled, the key would be ambiguous and click
    // neither.
    EXPECT_EQ(record->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_EQ(stop->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    turn();
    // The key goes to the window rather than to a button, so Qt's shortcut matching picks the
    // receiver.
    QTest::keyClick(column.windowHandle(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(recordPresses, 0);
    EXPECT_EQ(stopPresses, 1);
    // One turn() would not outlast the delay before the click, so this keeps running the event
    // loop until the click arrives or the wait times out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stopClicks == 1; }));
    auto *pause = find(column, u"recording.pauseResume"_s);
    EXPECT_EQ(pause->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    // While stopping the pill is back but inert, shortcut included.
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::stopping);
    turn();
    QTest::keyClick(column.windowHandle(), Qt::Key_R, Qt::ControlModifier);
    // The counters run on from the earlier step: stop's count of 1 is still the press made while
    // recording, and a 2 would mean that the hidden button had reacted again.
    EXPECT_EQ(recordPresses, 0);
    EXPECT_EQ(stopPresses, 1);
}

TEST_F(MeetingColumnTest, startsOnTheTranscriptAndTheStripSwitchesTabs)
{
    MeetingColumn column(presentation, 180);
    column.show();
    EXPECT_EQ(column.tab(), MeetingTab::transcript);
    auto *strip = column.findChild<PillTabStrip *>();
    ASSERT_NE(strip, nullptr);
    // Stops the test on a wrong count, because the click further down takes the pill at index 0.
    ASSERT_EQ(strip->pills().size(), 3);
    QStringList names;
    for (PillButton *pill : strip->pills())
        names << pill->objectName();
    // The names are gathered in strip order, so this fixes the order as well as the set. The
    // starting tab, the transcript, is the middle pill.
    EXPECT_EQ(names, (QStringList { u"meeting.tab.notes"_s, u"meeting.tab.transcript"_s, u"meeting.tab.summary"_s }));
    EXPECT_EQ(strip->accessibleName(), u"Meeting view"_s);
    QTest::mouseClick(strip->pills().at(0), Qt::LeftButton);
    // Read straight after the click: the tab has to change inside the click handling, not in a
    // later event.
    EXPECT_EQ(column.tab(), MeetingTab::notes);
}

TEST_F(MeetingColumnTest, theTitleFieldWritesEveryKeystrokeAndASuggestionCanBeAdopted)
{
    MeetingColumn column(presentation, 180);
    column.show();
    auto *title = column.findChild<QLineEdit *>(u"meeting.title"_s);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->placeholderText(), u"Untitled meeting"_s);
    QTest::keyClicks(title, u"Q3"_s);
    // There is no turn() after the typing, so the field has to write to the store while it handles
    // the keys, not when editing finishes.
    EXPECT_EQ(store.assistant().meetingTitle.value(), u"Q3"_s);

    auto *use = find(column, u"meeting.suggestedTitle.use"_s);
    ASSERT_NE(use, nullptr);
    EXPECT_FALSE(use->isVisible());
    appstate::StoreTestSeam::setSuggestedMeetingTitle(store, std::optional<QString>(u"Quarterly review"_s));
    turn();
    // The button exists from the start and is merely hidden while the store holds no suggestion.
    EXPECT_TRUE(use->isVisible());
    QTest::mouseClick(use, Qt::LeftButton);
    turn();
    // Adopting a suggestion has four effects, checked in turn: it replaces the typed "Q3" in the
    // store, clears the suggestion, updates the field and hides the button.
    EXPECT_EQ(store.assistant().meetingTitle.value(), u"Quarterly review"_s);
    EXPECT_FALSE(store.assistant().suggestedMeetingTitle.value().has_value());
    EXPECT_EQ(title->text(), u"Quarterly review"_s);
    EXPECT_FALSE(use->isVisible());
}

TEST_F(MeetingColumnTest, theErrorToastShowsDismissesAndOffersNoSettingsForOtherErrors)
{
    QWidget window;
    // The window owns the toast as its Qt parent, so the bare new needs no delete. The window is a
    // local, so both are gone before the fixture's presentation.
    auto &toast = *new ErrorToast(presentation, &window);
    window.show();
    // Showing a parent also shows its children unless they were hidden explicitly, so the toast
    // has to hide itself while there is no error.
    EXPECT_FALSE(toast.isVisible());
    appstate::StoreTestSeam::setLastError(store, std::optional<QString>(u"Recognition stopped. Try again."_s));
    turn();
    EXPECT_TRUE(toast.isVisible());
    EXPECT_EQ(toast.message(), u"Recognition stopped. Try again."_s);
    EXPECT_FALSE(toast.offersSettings());
    QTest::mouseClick(find(toast, u"error.dismiss"_s), Qt::LeftButton);
    turn();
    // Dismissing has to clear the error in the store. Hiding the widget alone would leave an error
    // that the next update could bring back.
    EXPECT_FALSE(store.contextState().lastError.value().has_value());
    EXPECT_FALSE(toast.isVisible());
}

TEST_F(MeetingColumnTest, theBannerShowsTheAdviceAndItsDismissClearsIt)
{
    QWidget window;
    auto &banner = *new TranscriptionPerformanceBanner(presentation, &window);
    window.show();
    EXPECT_FALSE(banner.isVisible());
    appstate::StoreTestSeam::setTranscriptionPerformanceNotice(store,
        std::optional<TranscriptionPerformanceNotice>(TranscriptionPerformanceNotice { u"Captions fall behind."_s,
            TranscriptionPerformanceNotice::Action { TranscriptionPerformanceNotice::Action::Kind::none, {} } }));
    turn();
    // Checked first because a child of a hidden banner is not visible either; this is what gives
    // the hidden remedy button below its meaning.
    EXPECT_TRUE(banner.isVisible());
    EXPECT_FALSE(find(banner, u"performance.remedy"_s)->isVisible()) << "no remedy for an advice without action";
    QTest::mouseClick(find(banner, u"performance.dismiss"_s), Qt::LeftButton);
    turn();
    EXPECT_FALSE(store.transcriptionRoute().transcriptionPerformanceNotice().value().has_value());
    EXPECT_FALSE(banner.isVisible());
}

TEST_F(MeetingColumnTest, aDownloadWritesTheTranscriptAndAFailedWriteIsReported)
{
    QWidget window;
    auto &button = *new TranscriptDownloadButton(presentation, &window);
    window.show();
    EXPECT_FALSE(button.isVisible()) << "no lines, no button";
    store.callContext().setMeetingTitle(u"Weekly sync"_s);
    appstate::StoreTestSeam::setTranscript(store,
        { TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::mic, u"Hello there"_s, QDateTime::currentDateTime()) });
    turn();
    EXPECT_TRUE(button.isVisible());

    const QString target = home.path() + u"/saved.txt"_s;
    QString proposed;
    // Stands in for the file dialog: the callback receives the suggested file name and returns the
    // path to write. It captures locals by reference, so it may run no longer than this test.
    button.setSaveLocation([&](QWidget *, const QString &name) {
        proposed = name;
        return target;
    });
    button.downloadTranscript();
    // The space in "Weekly sync" becomes a hyphen in the file name, and another hyphen leads to a
    // part that the test leaves open.
    EXPECT_TRUE(proposed.startsWith(u"Weekly-sync-"_s)) << proposed.toStdString();
    QFile saved(target);
    // The file is opened right after the download call, so the text has to be fully written by the
    // time that call returns.
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(text.startsWith(u"Weekly sync\n"_s));
    // The title keeps its space inside the file. The line is indented by two spaces, and an entry
    // from the microphone is labelled "You".
    EXPECT_TRUE(text.contains(u"  You: Hello there\n"_s)) << text.toStdString();
    EXPECT_FALSE(store.contextState().lastError.value().has_value());

    // A folder that does not exist: the toast says so and nothing else changes.
    button.setSaveLocation(
        [&](QWidget *, const QString &) -> QString { return home.path() + u"/missing/saved.txt"_s; });
    button.downloadTranscript();
    turn();
    // Has to be an assertion that ends the test, as the next line dereferences the optional. That
    // line compares the prefix alone and leaves the reason after the colon open.
    ASSERT_TRUE(store.contextState().lastError.value().has_value());
    EXPECT_TRUE(store.contextState().lastError.value()->startsWith(u"Couldn't save the transcript: "_s));

    // Cancelling writes nothing and reports nothing.
    appstate::StoreTestSeam::setLastError(store, std::optional<QString>());
    // An empty path is how the callback reports that the user cancelled.
    button.setSaveLocation([](QWidget *, const QString &) { return QString(); });
    button.downloadTranscript();
    turn();
    EXPECT_FALSE(store.contextState().lastError.value().has_value());
}

TEST_F(MeetingColumnTest, theRoutePickerNamesTheRouteAndListsTheRoutesWithTheirReasons)
{
    UserDefaults::standard().setString(u"transcription.engine"_s, u"local"_s);
    UserDefaults::standard().setString(u"transcription.localModel"_s, u"small"_s);
    // The fixture's presentation was built before these settings were written, so the column gets
    // a second one, created afterwards over the same store.
    Presentation fresh { store };
    turn();
    MeetingColumn column(fresh, 180);
    column.show();
    auto *toggle = find(column, u"transcript.recognition.toggle"_s);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), u"Transcript: This computer"_s);
    EXPECT_EQ(toggle->accessibleName(), u"Transcription: This computer. Change"_s);
    QTest::mouseClick(toggle, Qt::LeftButton);
    auto *control = column.findChild<RecognitionControl *>();
    // The popup is requested after the click on the toggle, and its rows are looked up from the
    // popup itself rather than from the column.
    ASSERT_TRUE(control && control->popup());
    auto *local = control->popup()->findChild<QAbstractButton *>(u"transcript.recognition.engine.local"_s);
    auto *cloud = control->popup()->findChild<QAbstractButton *>(u"transcript.recognition.engine.deepgram"_s);
    ASSERT_TRUE(local && cloud);
    EXPECT_TRUE(local->isEnabled());
    // Signed out in a fresh home: the cloud row is dimmed with its reason.
    EXPECT_FALSE(cloud->isEnabled());
    // A disabled row stays in the list and explains itself through its tooltip.
    EXPECT_EQ(cloud->toolTip(), u"Sign in to use cloud captions"_s);
}

TEST_F(MeetingColumnTest, theNotesTabWritesTheNotesToTheStore)
{
    const auto shown = shownColumn();
    MeetingColumn &column = *shown;
    column.setTab(MeetingTab::notes);
    auto *editor = column.findChild<MeetingNotesEditor *>(u"transcript.notes.editor"_s);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());
    // Braces delimit groups in RTF, so they have to be escaped when stored. Typing them and
    // reading plain text back shows that the round trip keeps them.
    QTest::keyClicks(editor, u"Ask about {pricing}"_s);
    turn();
    EXPECT_EQ(NotesRtf::plainText(store.callContext().meetingNotesRTF().value()), u"Ask about {pricing}"_s);
}

TEST_F(MeetingColumnTest, thePolishFooterReportsHeldAudioOnlyOffTheRecordingAndDiscardsIt)
{
    const auto shown = shownColumn();
    MeetingColumn &column = *shown;
    auto *footer = column.findChild<PolishFooter *>();
    ASSERT_NE(footer, nullptr);
    EXPECT_FALSE(footer->isVisible()) << "nothing to show after no call";

    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    // Held audio would normally bring up the footer; with the status at recording it must stay
    // hidden.
    appstate::StoreTestSeam::setRetainedAudioSeconds(store, 125);
    turn();
    EXPECT_FALSE(footer->isVisible()) << "the audio of a call still recording is not offered";

    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::idle);
    // Gives the footer a second reason to show, independent of the held audio, which the end of
    // the test relies on.
    appstate::StoreTestSeam::setMicrophoneNamingGap(store, MicrophoneNamingGap::farSideUnwitnessed);
    turn();
    ASSERT_TRUE(footer->isVisible());
    auto *discard = find(*footer, u"polish.retainedAudio.discard"_s);
    ASSERT_TRUE(discard && discard->isVisible());
    // Collects the visible labels afresh at each call, one per line, so a text in a hidden row
    // does not count as shown.
    const auto texts = [&] {
        QStringList shown;
        for (QLabel *label : footer->findChildren<QLabel *>())
            if (label->isVisible())
                shown << label->text();
        return shown.join(u'\n');
    };
    // 125 seconds split into 2 × 60 + 5, hence "2m 5s".
    EXPECT_TRUE(texts().contains(u"Audio kept in memory for polish: 2m 5s · 1 MB."_s)) << texts().toStdString();
    EXPECT_TRUE(texts().contains(u"nothing was capturing everyone else's audio"_s)) << texts().toStdString();
    auto *notice = footer->findChild<QWidget *>(u"polish.speakers.microphone"_s);
    ASSERT_TRUE(notice && notice->isVisible());

    // The notes tab has no post-call tools, whatever changes meanwhile.
    column.setTab(MeetingTab::notes);
    EXPECT_FALSE(footer->isVisible());
    // Changing the value makes the footer update while the notes tab is open; that update has to
    // respect the tab and not show the footer again.
    appstate::StoreTestSeam::setRetainedAudioSeconds(store, 130);
    turn();
    EXPECT_FALSE(footer->isVisible());
    column.setTab(MeetingTab::transcript);
    EXPECT_TRUE(footer->isVisible());

    QTest::mouseClick(discard, Qt::LeftButton);
    turn();
    // Discarding sets the held seconds in the store to 0. Its own button goes away, but the footer
    // remains for as long as the other reason holds.
    EXPECT_EQ(store.retainedAudio().seconds().value(), 0);
    EXPECT_FALSE(discard->isVisible());
    EXPECT_TRUE(footer->isVisible()) << "the naming notice stays";
}

TEST_F(MeetingColumnTest, theTranscriptShowsTheLinesThenTheProvisionalText)
{
    const auto shown = shownColumn();
    MeetingColumn &column = *shown;
    auto *view = column.findChild<TranscriptView *>();
    ASSERT_NE(view, nullptr);
    const QDateTime now = QDateTime::currentDateTime();
    appstate::StoreTestSeam::setTranscript(store,
        { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Where are we?"_s, now, u"Anna"_s),
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"On track."_s, now.addSecs(2)) });
    appstate::StoreTestSeam::setProvisional(store, { { TranscriptSource::mic, u"And the"_s } });
    turn();
    // The second pass gives work that was posted during the first one a chance to run before the
    // document is read.
    turn();
    const QString text = view->text()->document()->toPlainText();
    const qsizetype anna = text.indexOf(u"Anna"_s);
    // indexOf gives -1 for a missing text, and -1 would pass the "comes before" check below, so
    // the name has to be found first.
    EXPECT_GE(anna, 0);
    EXPECT_LT(anna, text.indexOf(u"Where are we?"_s));
    EXPECT_LT(text.indexOf(u"Where are we?"_s), text.indexOf(u"On track."_s));
    // The newline belongs to the expectation: nothing may follow the provisional line.
    EXPECT_TRUE(text.endsWith(u"And the\n"_s)) << "the provisional text ends the transcript";
    auto *jump = column.findChild<QAbstractButton *>(u"transcript.jumpToLatest"_s);
    ASSERT_NE(jump, nullptr);
    EXPECT_FALSE(jump->isVisible()) << "no jump while following";
    // Turning following off has to show the jump button at once, and clicking that button turns
    // following on again, which hides it.
    view->text()->setFollowsLatest(false);
    EXPECT_TRUE(jump->isVisible());
    QTest::mouseClick(jump, Qt::LeftButton);
    EXPECT_TRUE(view->text()->followsLatest());
    EXPECT_FALSE(jump->isVisible());
}

TEST_F(MeetingColumnTest, theMandatoryNoticeCoversItsParentWithAcknowledgeFocused)
{
    QWidget window;
    window.resize(800, 600);
    auto *overlay = new MandatoryInformationOverlay(presentation, &window);
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget has keyboard focus in the active window alone, so the focus check below depends on
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(overlay->isVisible());
    appstate::StoreTestSeam::setLiveTestMandatoryNotice(
        store, std::optional(appstate::LiveTestMandatoryNotice { u"n1"_s, u"Read this before the next call."_s }));
    turn();
    ASSERT_TRUE(overlay->isVisible());
    // The overlay's geometry is in its parent's coordinates and rect() starts at 0,0, so equality
    // means that the full 800 by 600 area is covered.
    EXPECT_EQ(overlay->geometry(), window.rect());
    auto *acknowledge = find(*overlay, u"mandatory.acknowledge"_s);
    ASSERT_NE(acknowledge, nullptr);
    EXPECT_TRUE(acknowledge->hasFocus());
    window.resize(900, 700);
    // A visible window gets its resize event during resize(), so the overlay has to follow within
    // that call, with no turn().
    EXPECT_EQ(overlay->geometry(), window.rect()) << "the scrim follows the window";
    int acknowledged = 0;
    QObject::connect(acknowledge, &QAbstractButton::clicked, [&] { ++acknowledged; });
    // The key is sent to the overlay and not to the focused button, so the overlay itself has to
    // turn Return into a click, and into exactly one.
    QTest::keyClick(overlay, Qt::Key_Return);
    EXPECT_EQ(acknowledged, 1) << "Return is the card's default action";
}

} // namespace

} // namespace VELMORA_UNITY_ID
