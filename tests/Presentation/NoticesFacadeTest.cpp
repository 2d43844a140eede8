/*
 * Checks how NoticesFacade turns the store's error and notice state into texts, flags and signals.
 * A test changes the store by an operation where one exists and by seed() otherwise, then calls
 * turn() so that the facade catches up, and compares its properties with the arguments its signals
 * carried. Several seeds before one turn() reach the facade as a single change, which one test
 * relies on.
 */
#include "Presentation/NoticesFacade.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "BuildSettings.h"
#include "FacadeTestFixture.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The states no store operation reaches yet (the account subsystem raises the signed-out notice,
// the sync subsystem its deletion notice); the only direct writes of this file.
struct Seed
{
    // An absent field means "leave this part of the store alone". The three fields below are
    // optional twice: the outer level says whether to write, the inner one what to write, so an
    // inner empty value clears the state instead of skipping it.
    std::optional<appstate::RecordingStatus> status;
    std::optional<std::optional<QString>> lastError;
    std::optional<std::optional<appstate::SignedOutNotice>> signedOut;
    std::optional<std::optional<QString>> deletionNotice;
};

// Writes only the fields that are set, so a test can change one part and keep what earlier seeds
// or operations left. It does not run a turn; the caller must do so before reading the facade.
void seed(AppState &store, const Seed &values)
{
    if (values.status)
        appstate::StoreTestSeam::setStatus(store, *values.status);
    if (values.lastError)
        appstate::StoreTestSeam::setLastError(store, *values.lastError);
    if (values.signedOut)
        appstate::StoreTestSeam::setSignedOutNotice(store, *values.signedOut);
    if (values.deletionNotice)
        appstate::StoreTestSeam::setSyncedMeetingDeletionNotice(store, *values.deletionNotice);
}

using NoticesFacadeTest = test::FacadeTest<NoticesFacade>;

TEST_F(NoticesFacadeTest, anErrorOfAStoreOperationIsShownAndRaisedOnceAfterIt)
{
    QSignalSpy shown(&facade, &NoticesFacade::lastErrorChanged);
    QSignalSpy raised(&facade, &NoticesFacade::errorRaised);
    // Refused: the call is paused and the engine differs from the one in use.
    UserDefaults::standard().setString(u"transcription.engine"_s, u"local"_s);
    seed(store, { .status = appstate::RecordingStatus::paused });
    // The refusal shows in two ways: the call returns false at once, and the store's error text
    // reaches the facade only with the next turn.
    EXPECT_FALSE(store.engineSelection().selectTranscriptionEngine(TranscriptionEngine::deepgram));
    EXPECT_EQ(raised.count(), 0) << "nothing is announced inside the store's operation";
    turn();
    ASSERT_EQ(raised.count(), 1);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_TRUE(facade.lastError().startsWith(u"Resume this recording before changing transcription."_s))
        << facade.lastError().toStdString();
    // The signal carries the same text the property shows, so a listener need not read the facade
    // again.
    EXPECT_EQ(raised.at(0).at(0).toString(), facade.lastError());

    // The same text again is no new event; another text is; a cleared error is none.
    seed(store, { .lastError = facade.lastError() });
    turn();
    EXPECT_EQ(raised.count(), 1);
    seed(store, { .lastError = u"Another."_s });
    // This passes an empty inner optional, which clears the error. The facade then sees only the
    // cleared state, never "Another.", and the count stays at 1.
    seed(store, { .lastError = std::optional<QString>() });
    turn();
    EXPECT_EQ(raised.count(), 1) << "an error set and cleared within one operation never shows";
    // The facade has no separate "no error" value: an absent error in the store reads as an empty
    // string.
    EXPECT_TRUE(facade.lastError().isEmpty());
}

TEST_F(NoticesFacadeTest, theSignedOutBarNeedsAnAccountBackendAndSaysWhyAndWho)
{
    struct Case
    {
        const char *name;
        appstate::SignedOutNotice notice;
        QString start;
        QString end;
    };
    // The second case has no address, so its message must end after "sync." with no "Last signed
    // in as" sentence.
    const Case cases[] = {
        { "expired, known address", { appstate::SignedOutReason::expired, u"ana@example.com"_s },
            u"Your Brindove session expired. Google Workspace was disconnected"_s,
            u"and sync. Last signed in as ana@example.com."_s },
        { "missing at launch, empty address", { appstate::SignedOutReason::sessionMissingAtLaunch, QString() },
            u"You've been signed out of Brindove."_s, u"assistant prompts, and sync."_s },
    };
    QSignalSpy raised(&facade, &NoticesFacade::signedOutNoticeRaised);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seed(store, { .signedOut = c.notice });
        turn();
        // Without an account backend the notice is in the store but the facade must hide it. The
        // loop goes on instead of returning, so the clearing step after it runs in both kinds of
        // build.
        if (!store.accountScope().kestromAvailable()) {
            EXPECT_FALSE(facade.hasSignedOutNotice()) << "nothing to sign in to again: no bar";
            EXPECT_TRUE(facade.signedOutMessage().isEmpty());
            continue;
        }
        EXPECT_TRUE(facade.hasSignedOutNotice());
        EXPECT_TRUE(facade.signedOutMessage().startsWith(c.start)) << facade.signedOutMessage().toStdString();
        EXPECT_TRUE(facade.signedOutMessage().endsWith(c.end)) << facade.signedOutMessage().toStdString();
        // Calling last() on an empty spy is not allowed, so a missing signal is turned into an
        // empty string, which then fails the comparison with the message. The last entry is used
        // because the spy collects the signals of both cases.
        EXPECT_EQ(raised.count() > 0 ? raised.last().at(0).toString() : QString(), facade.signedOutMessage());
    }
    seed(store, { .signedOut = std::optional<appstate::SignedOutNotice>() });
    turn();
    EXPECT_FALSE(facade.hasSignedOutNotice());
}

TEST_F(NoticesFacadeTest, aMandatoryNoticeIsRaisedAndAcknowledgedThroughTheStoresHooks)
{
    QSignalSpy raised(&facade, &NoticesFacade::mandatoryNoticeRaised);
    ASSERT_TRUE(store.callContext().presentMandatoryNotice(u"terms"_s, u"Read this."_s, true));
    turn();
    EXPECT_TRUE(facade.hasMandatoryNotice());
    EXPECT_EQ(facade.mandatoryNoticeID(), u"terms"_s);
    EXPECT_EQ(facade.mandatoryNoticeMessage(), u"Read this."_s);
    ASSERT_EQ(raised.count(), 1);
    EXPECT_EQ(raised.at(0).at(1).toString(), u"Read this."_s);

    // Acknowledging works only in a build with the automation hooks.
    EXPECT_EQ(facade.acknowledgeMandatoryNotice(), BuildSettings::liveTestHooksEnabled);
    turn();
    // With the hooks on, the acknowledgement returns true and the notice is gone after the turn;
    // with them off, it returns false and the notice stays.
    EXPECT_EQ(facade.hasMandatoryNotice(), !BuildSettings::liveTestHooksEnabled);

    // In a build without the hooks the mandatory notice is still up here, so the deletion notice
    // must be raised whether or not another notice is showing.
    QSignalSpy deletion(&facade, &NoticesFacade::syncedMeetingDeletionNoticeRaised);
    seed(store, { .deletionNotice = u"2 meetings deleted from your account."_s });
    turn();
    EXPECT_EQ(facade.syncedMeetingDeletionNotice(), u"2 meetings deleted from your account."_s);
    EXPECT_EQ(deletion.count(), 1);
}

} // namespace

} // namespace VELMORA_UNITY_ID
