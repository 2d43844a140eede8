/*
 * Drives the recognition control with key and mouse events and checks that its labels, the stored
 * preferences and the store's selected engine agree. The fixture writes the preferences, then
 * builds the store, the presentation over it and the control over that. Tests open the popup from
 * the summary button and look up its rows and steps by object name. Changes made through the seam
 * or inside the popup are followed by a turn of the event loop, because the control is expected to
 * have caught up only then.
 */
#include "Views/Live/RecognitionControl.h"
#include "AppState/AppState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "DesignSystem/StyledButton.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/Presentation.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Seam = appstate::StoreTestSeam;

// A store over a fresh home on the on-device route with the middle model of the ladder, and the
// control over it, shown.
class RecognitionControlTest : public testing::Test
{
protected:
    // The session is cleared and the preferences written before the store exists, so the store
    // starts from them. The first test reads the summary's text without any further setup and
    // depends on this order.
    RecognitionControlTest()
    {
        Config::credentialCache().setKestromSession(std::nullopt);
        UserDefaults::standard().setString(u"transcription.engine"_s, u"local"_s);
        UserDefaults::standard().setString(u"transcription.localModelProvenance"_s, u"user"_s);
        UserDefaults::standard().setString(u"transcription.localModel"_s, u"small"_s);
        store = std::make_unique<AppState>(AppStateDependencies {});
        presentation = std::make_unique<Presentation>(*store);
        turn();
        control = std::make_unique<RecognitionControl>(*presentation);
        control->show();
    }
    ~RecognitionControlTest() override
    {
        // Torn down against the order of construction, since the control was given the
        // presentation and the presentation the store. The explicit resets also mean the shared
        // credential cache is cleared only once no store is left to use it.
        control.reset();
        presentation.reset();
        store.reset();
        Config::credentialCache().setKestromSession(std::nullopt);
    }

    static void turn() { QCoreApplication::processEvents(); }

    // Sends the key only while there is no popup, so a second call returns the one already open. A
    // null result means the key did not open it, which is why the tests assert on it first.
    QWidget *openPopup()
    {
        if (!control->popup()) {
            control->summary()->setFocus();
            QTest::keyClick(control->summary(), Qt::Key_Space);
        }
        return control->popup();
    }
    // Null stands for a closed popup as well as for no child of that name and type.
    template<typename T = QAbstractButton> T *inPopup(const QString &name)
    {
        return control->popup() ? control->popup()->findChild<T *>(name) : nullptr;
    }
    // The engine's name completes the object name: row("local") finds
    // transcript.recognition.engine.local. A route that is not offered gives null.
    QAbstractButton *row(const char *engine)
    {
        return inPopup(u"transcript.recognition.engine."_s + QLatin1String(engine));
    }
    // The wrapping texts the popup shows now.
    QStringList shownTexts()
    {
        // Needs an open popup. Visibility is judged relative to the popup, so a label hidden
        // inside it is left out whatever the state of the window around it.
        QStringList texts;
        for (QLabel *label : control->popup()->findChildren<QLabel *>())
            if (label->isVisibleTo(control->popup()) && !label->text().isEmpty())
                texts << label->text();
        return texts;
    }
    void signIn()
    {
        // Signing in takes two steps here, the cached session and the store's connected flag. The
        // turn at the end lets an open popup follow before the caller looks at it.
        KestromSession session;
        session.accessToken = u"at-1"_s;
        session.email = u"ana@example.com"_s;
        session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
        Config::credentialCache().setKestromSession(session);
        Seam::setKestromConnected(*store, true);
        turn();
    }

    // Declared first, so the temporary home is there before the store is built and goes away after
    // it.
    test::TempHome home;
    std::unique_ptr<AppState> store;
    std::unique_ptr<Presentation> presentation;
    std::unique_ptr<RecognitionControl> control;
};

TEST_F(RecognitionControlTest, onTheDeviceRouteTheSummaryNamesTheModelAndTheStepsMoveAlongTheLadder)
{
    StyledButton *summary = control->summary();
    EXPECT_EQ(summary->objectName(), u"transcript.recognition.toggle"_s);
    EXPECT_EQ(summary->text(), u"Transcript: This computer"_s);
    EXPECT_EQ(summary->accessibleName(), u"Transcription: This computer. Change"_s);
    EXPECT_EQ(summary->toolTip(), u"Transcribing on this computer — Better model. Click to change."_s);

    // The keyboard opens it, and focus lands on the chosen route.
    ASSERT_NE(openPopup(), nullptr);
    EXPECT_TRUE(control->isExpanded());
    // Asks the popup which of its children holds the focus, which does not depend on the window
    // system having made the window active.
    EXPECT_EQ(control->popup()->focusWidget(), row("local"));
    auto *boost = inPopup<StyledButton>(u"transcript.recognition.boost"_s);
    auto *reduce = inPopup<StyledButton>(u"transcript.recognition.reduce"_s);
    ASSERT_TRUE(boost && reduce);
    EXPECT_TRUE(boost->isVisibleTo(control->popup()));
    EXPECT_TRUE(reduce->isVisibleTo(control->popup()));
    EXPECT_EQ(boost->text(), u"Switch to Best"_s);
    EXPECT_EQ(reduce->text(), u"Switch to Basic"_s);
    EXPECT_TRUE(boost->toolTip().startsWith(u"Best catches more names and jargon"_s)) << boost->toolTip().toStdString();
    EXPECT_EQ(boost->accessibleDescription(), boost->toolTip());
    EXPECT_TRUE(shownTexts().contains(boost->toolTip())) << "the caution stands under its step";

    QTest::keyClick(boost, Qt::Key_Space);
    turn();
    EXPECT_EQ(UserDefaults::standard().string(u"transcription.localModel"_s), u"large-v3-v20240930"_s);
    // The step up also leaves a notice in the store that opens with the same words as the tooltip.
    // The value is asserted before it is dereferenced below.
    ASSERT_TRUE(store->transcriptionRoute().transcriptionPerformanceNotice().value().has_value());
    EXPECT_TRUE(
        store->transcriptionRoute().transcriptionPerformanceNotice().value()->message.startsWith(u"Best catches"_s));
    // At the top of the ladder only the step down is offered; the popup stays open.
    ASSERT_TRUE(control->isExpanded());
    EXPECT_FALSE(boost->isVisibleTo(control->popup()));
    EXPECT_TRUE(reduce->isVisibleTo(control->popup()));
    EXPECT_EQ(reduce->text(), u"Switch to Better"_s);
    EXPECT_EQ(summary->toolTip(), u"Transcribing on this computer — Best model. Click to change."_s);

    // Two clicks on the same button walk down from Best: the first stores small, the second base.
    // The button's target has to be worked out again after each step.
    for (const QString &model : { u"small"_s, u"base"_s }) {
        QTest::mouseClick(reduce, Qt::LeftButton);
        turn();
        EXPECT_EQ(UserDefaults::standard().string(u"transcription.localModel"_s), model);
    }
    EXPECT_TRUE(boost->isVisibleTo(control->popup()));
    EXPECT_FALSE(reduce->isVisibleTo(control->popup())) << "the bottom of the ladder offers no step down";
}

TEST_F(RecognitionControlTest, theCloudRowIsDimmedWithItsReasonUntilSignedInAndAPickMovesTheMarkInPlace)
{
    ASSERT_NE(openPopup(), nullptr);
    // Both pointers are kept across the sign-in, so the test holds only if the popup updates its
    // rows and does not rebuild them.
    QAbstractButton *local = row("local");
    QAbstractButton *cloud = row("deepgram");
    ASSERT_TRUE(local && cloud);
    EXPECT_EQ(row("server"), nullptr) << "withheld routes are not offered";
    EXPECT_TRUE(local->isEnabled());
    // Compares the first 24 characters, up to the space after "your", and leaves the rest of the
    // sentence open.
    EXPECT_EQ(local->toolTip().left(24), u"Audio never leaves your "_s);
    EXPECT_FALSE(cloud->isEnabled());
    EXPECT_EQ(cloud->text(), u"Cloud — most accurate, instant"_s);
    EXPECT_EQ(cloud->toolTip(), u"Sign in to use cloud captions"_s);
    EXPECT_TRUE(shownTexts().contains(u"Sign in to use cloud captions"_s));
    // The same effect object is read again after the sign-in, when its opacity has gone from 0.55
    // to 1.0. Giving the row a new effect would delete this one and leave the pointer dangling.
    auto *dim = qobject_cast<QGraphicsOpacityEffect *>(cloud->graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.55);
    QTest::mouseClick(cloud, Qt::LeftButton);
    turn();
    EXPECT_EQ(store->transcriptionRoute().selectedTranscriptionEngine().value(), TranscriptionEngine::local)
        << "a disabled row cannot be picked";

    signIn();
    ASSERT_EQ(row("deepgram"), cloud) << "the rows update in place";
    EXPECT_TRUE(cloud->isEnabled());
    EXPECT_DOUBLE_EQ(dim->opacity(), 1.0);
    EXPECT_FALSE(shownTexts().contains(u"Sign in to use cloud captions"_s));
    cloud->setFocus();
    QTest::keyClick(cloud, Qt::Key_Space);
    turn();
    EXPECT_EQ(store->transcriptionRoute().selectedTranscriptionEngine().value(), TranscriptionEngine::deepgram);
    ASSERT_TRUE(control->isExpanded()) << "choosing a route does not close the popup";
    EXPECT_EQ(control->popup()->focusWidget(), cloud) << "the picked row keeps the focus";
    EXPECT_EQ(control->summary()->text(), u"Transcript: Cloud"_s);
    EXPECT_EQ(control->summary()->toolTip(), u"Transcribing via Cloud. Click to change."_s);
    // Off the device route the steps are hidden but still exist, so the lookup finds them and
    // visibility is what is checked.
    EXPECT_FALSE(inPopup(u"transcript.recognition.boost"_s)->isVisibleTo(control->popup()));
    EXPECT_FALSE(inPopup(u"transcript.recognition.reduce"_s)->isVisibleTo(control->popup()));

    // Escape closes it.
    QTest::keyClick(cloud, Qt::Key_Escape);
    turn();
    EXPECT_FALSE(control->isExpanded());
}

TEST_F(RecognitionControlTest, whileTheCallStartsOrIsPausedTheHintSaysWhyAndTheStoreRefusesTheSwitch)
{
    signIn();
    ASSERT_NE(openPopup(), nullptr);
    const std::pair<appstate::RecordingStatus, QString> hints[] = {
        { appstate::RecordingStatus::starting,
            u"This recording is still starting — the engine can change once it is running."_s },
        { appstate::RecordingStatus::paused, u"Resume the recording to change what transcribes it."_s },
    };
    for (const auto &[status, hint] : hints) {
        SCOPED_TRACE(hint.toStdString());
        Seam::setStatus(*store, status);
        // Clears the error left by the previous pass, so that an error found after the click
        // belongs to this status.
        Seam::setLastError(*store, std::optional<QString>());
        turn();
        EXPECT_TRUE(shownTexts().contains(hint));
        ASSERT_TRUE(row("deepgram")->isEnabled()) << "the rows stay enabled";
        // The row takes the click because it is enabled, yet the engine stays local: the switch is
        // stopped in the store, not by the widget.
        QTest::mouseClick(row("deepgram"), Qt::LeftButton);
        turn();
        EXPECT_EQ(store->transcriptionRoute().selectedTranscriptionEngine().value(), TranscriptionEngine::local);
        EXPECT_TRUE(store->contextState().lastError.value().has_value()) << "the refusal is the store's to say";
    }
    // Once the recording runs, neither hint may remain, including the one from the last pass.
    Seam::setStatus(*store, appstate::RecordingStatus::recording);
    turn();
    for (const auto &[status, hint] : hints)
        EXPECT_FALSE(shownTexts().contains(hint));
}

} // namespace

} // namespace VELMORA_UNITY_ID
