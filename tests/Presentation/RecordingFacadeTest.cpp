/*
 * Checks how the recording facade mirrors the store to a view. The store is changed beneath the
 * facade, which catches up on the next turn of the event loop, so assertions on new values come
 * after turn(). Changes made within one turn arrive as one announcement per property, with the
 * values already in place. The start and toggle calls go the other way, from the view into the
 * store, where a missing consent stops them before a call begins.
 */
#include "Presentation/RecordingFacade.h"
#include "AppState/AppState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "Platform/ModelHubClient.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/LocalModelRefusals.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using RecordingFacadeTest = test::FacadeTest<RecordingFacade>;

TEST_F(RecordingFacadeTest, severalChangesOfOneOperationAreAnnouncedOnceAfterItAndTogether)
{
    QSignalSpy phase(&facade, &RecordingFacade::phaseChanged);
    QSignalSpy quality(&facade, &RecordingFacade::speechQualityIsPoorChanged);
    QSignalSpy live(&facade, &RecordingFacade::isLiveChanged);
    bool qualitySeenWithPhase = false;
    // Sampled inside the handler itself: read after the turn, it would be true whatever the order
    // of updates and signals.
    QObject::connect(
        &facade, &RecordingFacade::phaseChanged, [&] { qualitySeenWithPhase = facade.speechQualityIsPoor(); });

    // One operation's steps: the status passes through a state the view must never see.
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::recording);
    appstate::StoreTestSeam::setSpeechQualityIsPoor(store, true);
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::paused);
    EXPECT_EQ(phase.count(), 0) << "no view code runs inside the store's operation";
    // The facade's own values lag too, not just its signals, so a read in mid-operation agrees
    // with what was last announced.
    EXPECT_EQ(facade.phase(), RecordingFacade::Phase::idle);

    turn();
    // Idle to paused is one change, as the recording status in between was overwritten before the
    // turn.
    EXPECT_EQ(phase.count(), 1);
    EXPECT_EQ(quality.count(), 1);
    EXPECT_EQ(live.count(), 1);
    EXPECT_EQ(facade.phase(), RecordingFacade::Phase::paused);
    // Paused still counts as live; failed, in the next test, does not.
    EXPECT_TRUE(facade.isLive());
    EXPECT_TRUE(qualitySeenWithPhase) << "every property holds its new value when the first one announces";

    turn();
    EXPECT_EQ(phase.count(), 1) << "nothing changed, nothing announced";
}

TEST_F(RecordingFacadeTest, showsTheStoresRecordingFields)
{
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::makeError(u"The microphone is in use."_s));
    appstate::StoreTestSeam::setIdleRecordingNotice(store, u"Nothing heard for 10 minutes."_s);
    appstate::StoreTestSeam::setMicrophoneNamingGap(store, MicrophoneNamingGap::farSideAudible);
    // Fractions of a second are cut, not rounded: 75.6 shows as 75.
    store.recording().tickClock(75.6);
    store.recordingState().audioMeter->update(0.5);
    turn();
    EXPECT_EQ(facade.phase(), RecordingFacade::Phase::failed);
    EXPECT_EQ(facade.errorMessage(), u"The microphone is in use."_s);
    EXPECT_FALSE(facade.isLive());
    EXPECT_EQ(facade.idleNotice(), u"Nothing heard for 10 minutes."_s);
    EXPECT_EQ(facade.microphoneNamingGap(), MicrophoneNamingGap::farSideAudible);
    EXPECT_EQ(facade.elapsedSeconds(), 75);
    EXPECT_GT(facade.inputLevel(), 0.0);

    // The error text belongs to the failed status, so leaving that status empties it without a
    // separate clear. An absent notice reads as an empty string.
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus::idle);
    appstate::StoreTestSeam::setIdleRecordingNotice(store, std::nullopt);
    turn();
    EXPECT_TRUE(facade.errorMessage().isEmpty());
    EXPECT_TRUE(facade.idleNotice().isEmpty());
}

TEST_F(RecordingFacadeTest, aStartWithoutConsentAsksForItThroughTheStore)
{
    UserDefaults::standard().setBool(u"consent.recording"_s, false);
    QSignalSpy consent(&facade, &RecordingFacade::consentRequestedChanged);
    facade.startRecording();
    turn();
    EXPECT_TRUE(facade.consentRequested());
    EXPECT_EQ(consent.count(), 1);
    EXPECT_EQ(facade.phase(), RecordingFacade::Phase::idle) << "no call starts before the consent";
}

// A start the user asks for (Start recording, Try again) asks the hub again for the chosen model
// it refused earlier in this launch, and only for that one.
TEST_F(RecordingFacadeTest, theUsersStartForgetsARefusalOfTheChosenModel)
{
    UserDefaults &defaults = UserDefaults::standard();
    // Without consent a press stops at the question, so the forgetting is tested without a
    // recording being started.
    defaults.setBool(u"consent.recording"_s, false);
    defaults.setBool(u"transcription.localModelHardwareDefaultV2"_s, true);
    defaults.setString(u"transcription.localModelProvenance"_s, u"user"_s);
    // This makes small the chosen model, the one whose refusal must go.
    defaults.setString(u"transcription.localModel"_s, u"small"_s);
    // One object shared across the process, hence the clearing before each case and again after
    // the last.
    LocalModelRefusals &refusals = LocalModelRefusals::shared();
    const auto refuse = [&refusals](const QString &model) {
        refusals.noted(model, std::make_exception_ptr(ModelHubError(403, u"refused"_s)));
    };
    struct Case
    {
        const char *name;
        appstate::RecordingStatus status;
        std::function<void()> press;
    };
    // toggleRecording is pressed from idle and from a failed recording, since it acts as a start
    // in both.
    const QList<Case> cases {
        { "Start recording", appstate::RecordingStatus::idle, [&] { facade.startRecording(); } },
        { "the record pill", appstate::RecordingStatus::idle, [&] { facade.toggleRecording(); } },
        { "Try again", appstate::RecordingStatus::makeError(u"failed"_s), [&] { facade.toggleRecording(); } },
    };
    for (const Case &c : cases) {
        refusals.forgetAll();
        // Both refusals are put in afresh for each case, because the press before has removed the
        // one for small.
        refuse(u"small"_s);
        refuse(u"base"_s);
        appstate::StoreTestSeam::setStatus(store, c.status);
        c.press();
        turn();
        EXPECT_FALSE(refusals.isRefused(u"small"_s)) << c.name;
        EXPECT_TRUE(refusals.isRefused(u"base"_s)) << c.name << ": another model than the chosen one";
    }
    refusals.forgetAll();
}

} // namespace

} // namespace VELMORA_UNITY_ID
