// The General page's facade over a real store: seeding from the settings, where each change is
// written and what it starts, the meeting sync switch with its backlog prompt and upload against a
// loopback backend, and the role write sheet's commands.
#include "../AppState/AppStateTestFixture.h"
#include "../AppState/QuietCallDetector.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "Config/Config.h"
#include "Detection/CallDetector.h"
#include "Detection/CallNotifier.h"
#include "Integrations/MeetingSync.h"
#include "Net/HttpExchange.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Presentation/GeneralSettingsFacade.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Status = appstate::RecordingStatus;

// Replaces the base fixture's store with one that runs on a manual clock, keeps its sessions in
// the temporary home and uploads to a loopback server over real HTTP. The facade is not made here
// but in openPage(), so a test can prepare settings and accounts first.
class GeneralSettingsFacadeTest : public test::StoreFixture
{
protected:
    GeneralSettingsFacadeTest()
    {
        AppStateDependencies dependencies;
        // Finished calls and recovery copies get separate folders, both inside the temporary home,
        // so no test sees the calls of another.
        dependencies.sessionStore = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
        dependencies.recoveryStore = std::make_shared<SessionStore>(home.path() + u"/Recovery"_s);
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        auto backend = std::make_shared<MeetingSync::Backend>();
        backend->baseURL = u"http://127.0.0.1:%1"_s.arg(server.port());
        backend->accessTokenProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(u"tok"_s); };
        // The sender captures the fixture and uses its network manager, so the store must be gone
        // before that member is. The destructor sees to it.
        backend->requestSender = [this](TaskContext context, QNetworkRequest request, QByteArray verb,
                                     QByteArray body) -> QCoro::Task<HttpReply> {
            co_return co_await Http::send(context, network, request, verb, body);
        };
        dependencies.meetingSyncBackend = backend;
        rebuildStore(std::move(dependencies));
        // Set after the rebuild, since it belongs to the store that the tests will use. The quiet
        // detector takes the same settings and clock as that store.
        test::seam::setCallDetection(*state, std::make_shared<CallNotifier>(nullptr, false),
            test::quietCallDetector(state->userDefaults(), clock));
        server.on("POST", "/api/transcripts", test::Response(201));
    }
    // The store is owned by the base class, whose members outlive the ones here, yet it uses this
    // class's clock and network manager. So it is dropped by hand, after the facade that refers to
    // it. Then the event loop and the clock finish what was still queued.
    ~GeneralSettingsFacadeTest() override
    {
        facade.reset();
        state.reset();
        QCoreApplication::processEvents();
        clock.settle();
    }

    // A page made and shown, as the settings window does each time the tab is selected.
    GeneralSettingsFacade &openPage()
    {
        // The facade is made once and used again by later calls, as a page reopened in the same
        // window. References returned earlier therefore stay valid.
        if (!facade)
            facade = std::make_unique<GeneralSettingsFacade>(*state);
        // Created comes before appeared. The first seeds all the settings, the second reads only
        // some of them again, which the first test below relies on.
        facade->pageCreated();
        facade->pageAppeared();
        return *facade;
    }

    // Listed calls of the signed-in owner that were never uploaded (not saved on disk).
    void listUnsyncedCalls(int count)
    {
        // The launch's listing lands first; these are listed after it.
        ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
        // The calls carry the current owner, since the backlog is counted per account.
        const QString owner = state->accountScope().historyOwnerID();
        QList<SavedSessionSummary> listed;
        for (int index = 0; index < count; ++index) {
            SavedSession session;
            session.id = QUuid::createUuid();
            session.startedAt = clock.now();
            session.ownerAccountID = owner;
            listed.append(SavedSessionSummary::of(session));
        }
        // The new list replaces the one before, so a count of 0 empties it.
        test::seam::setSavedSessions(*state, listed);
    }

    // A finished call of the signed-in owner, saved in full.
    void recordCall(const QString &text)
    {
        state->workspace().resetForNewRecording(std::nullopt, true, false);
        test::seam::enterRunningCall(*state, { .startedAt = clock.now() });
        // Inserting at the transcript's current size appends the line.
        test::seam::insertLine(*state, state->recordingState().transcript.size(),
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, text, clock.now()));
        // The call has to be over before it is saved as a finished one.
        test::seam::setStatus(*state, Status::idle);
        ASSERT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
        ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
        // With sync on, saving starts an upload by itself. Waiting for the listing and for the
        // uploads to end gives the caller a settled store and a backlog that no longer changes.
        ASSERT_TRUE(test::waitUntil([&] { return state->meetingSync().uploads().isEmpty(); }));
    }

    // Counts upload requests that reached the server, whatever came of them. The comparison adds 1
    // for a match and 0 otherwise.
    qsizetype uploads() const
    {
        qsizetype count = 0;
        for (const test::RecordedRequest &request : server.requests())
            count += request.method == "POST" && request.path == "/api/transcripts";
        return count;
    }

    // The store points at this clock, so time in it moves only when a test moves it.
    ManualClock clock;
    test::LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::unique_ptr<GeneralSettingsFacade> facade;
};

TEST_F(GeneralSettingsFacadeTest, aFirstLaunchShowsTheDefaultsAndStoredValuesSeedTheNextPage)
{
    GeneralSettingsFacade &page = openPage();
    EXPECT_EQ(page.appearance(), AppAppearance::dark) << "unset appearance is dark";
    EXPECT_DOUBLE_EQ(page.readingScale(), 1.0);
    EXPECT_TRUE(page.callDetection());
    EXPECT_TRUE(page.ignoreMedia());
    EXPECT_TRUE(page.idleGuard());
    EXPECT_TRUE(page.blindSpotBanners());
    EXPECT_TRUE(page.reminders());
    EXPECT_EQ(page.reminderMinutes(), 5);
    EXPECT_EQ(page.roleSelection(), QString()) << "no role";
    EXPECT_EQ(page.customRole(), QString());
    EXPECT_FALSE(page.signedIn());
    EXPECT_FALSE(page.syncMeetings());
    EXPECT_TRUE(page.syncCaption().startsWith(u"Sign in"_s));
    EXPECT_EQ(page.uploadResult(), QString());
    EXPECT_EQ(page.pendingBacklogPrompt(), 0);
    EXPECT_EQ(page.remindersCaption(),
        u"Reminders need Google Calendar access — enable Calendar and reconnect in Connected Apps."_s);
    EXPECT_FALSE(page.hasRoleDraft());

    UserDefaults &defaults = state->userDefaults();
    // The settings change behind an existing facade, so the values expected below can only come
    // from seeding again in openPage().
    defaults.setString(u"appearance.mode"_s, u"light"_s);
    defaults.setFloating(u"appearance.readingScale"_s, 1.2);
    defaults.setBool(u"calldetect.enabled"_s, false);
    defaults.setBool(u"recording.idleGuard"_s, false);
    defaults.setInteger(u"reminders.minutes"_s, 45);
    defaults.setString(u"skills.userCustomRole"_s, u"Head of Growth"_s);
    openPage();
    EXPECT_EQ(page.appearance(), AppAppearance::light);
    EXPECT_DOUBLE_EQ(page.readingScale(), 1.2) << "a value between the steps is kept";
    EXPECT_FALSE(page.callDetection());
    EXPECT_FALSE(page.idleGuard());
    EXPECT_EQ(page.reminderMinutes(), 45);
    EXPECT_EQ(page.customRole(), u"Head of Growth"_s);

    // Three values change, but only pageAppeared() runs. The appearance is read again, while the
    // reading size stays at 1.2 although 1.45 is stored, and the idle guard stays off although it
    // is stored as on.
    defaults.setString(u"appearance.mode"_s, u"sepia"_s);
    defaults.setFloating(u"appearance.readingScale"_s, 1.45);
    defaults.setBool(u"recording.idleGuard"_s, true);
    page.pageAppeared();
    EXPECT_EQ(page.appearance(), AppAppearance::dark) << "an unknown appearance reads as dark";
    EXPECT_DOUBLE_EQ(page.readingScale(), 1.2) << "showing again keeps the reading size the page was made with";
    EXPECT_FALSE(page.idleGuard()) << "and the idle guard";
}

TEST_F(GeneralSettingsFacadeTest, eachChangeIsWrittenToItsSettingAndReachesItsService)
{
    GeneralSettingsFacade &page = openPage();
    const UserDefaults &defaults = state->userDefaults();
    // This is the quiet detector that the fixture put in, so starting and stopping it can be seen
    // without a real call.
    const CallDetector &detector = *state->recordingState().callDetector;

    // The value is stored as "auto", not under the name of the enumerator, so renaming the
    // enumerator must not change the setting.
    page.setAppearance(AppAppearance::automatic);
    EXPECT_EQ(defaults.string(u"appearance.mode"_s), u"auto"_s);
    EXPECT_EQ(state->callContext().appAppearance().value(), AppAppearance::automatic);
    page.setAppearance(AppAppearance::light);
    EXPECT_EQ(defaults.string(u"appearance.mode"_s), u"light"_s);

    page.setReadingScale(1.45);
    // One change has to arrive in three places: the store's live value, the stored setting and the
    // page itself.
    EXPECT_DOUBLE_EQ(state->callContext().readingTextScale().value(), 1.45);
    EXPECT_DOUBLE_EQ(Config::readingTextScale(defaults), 1.45);
    EXPECT_DOUBLE_EQ(page.readingScale(), 1.45);

    // Switched on first, so that the stop below is a real change of a running detector.
    page.setCallDetection(true);
    EXPECT_TRUE(detector.isRunning());
    page.setCallDetection(false);
    EXPECT_EQ(defaults.boolean(u"calldetect.enabled"_s), false);
    EXPECT_FALSE(detector.isRunning()) << "turning detection off stops the detector at once";
    page.setIgnoreMedia(false);
    EXPECT_EQ(defaults.boolean(u"calldetect.ignoreMedia"_s), false);
    page.setIdleGuard(false);
    EXPECT_EQ(defaults.boolean(u"recording.idleGuard"_s), false);
    page.setBlindSpotBanners(false);
    EXPECT_EQ(defaults.boolean(u"notify.blindSpotText"_s), false);
    page.setReminders(false);
    EXPECT_EQ(defaults.boolean(u"reminders.enabled"_s), false);
    page.setReminderMinutes(30);
    EXPECT_EQ(defaults.integer(u"reminders.minutes"_s), 30);
    EXPECT_FALSE(
        page.callDetection() || page.ignoreMedia() || page.idleGuard() || page.blindSpotBanners() || page.reminders());
    EXPECT_EQ(page.reminderMinutes(), 30);

    // Each token is a counter that goes up by one per request. Comparing both after each command
    // shows that the tour and the audio setup do not trigger each other.
    const int tour = state->navigation().tourToken().value();
    const int audio = state->navigation().audioSetupToken().value();
    // Starting on another screen makes it visible that opening the audio setup goes to the live
    // screen.
    test::seam::setAppScreen(*state, AppScreen::context);
    page.showTour();
    EXPECT_EQ(state->navigation().tourToken().value(), tour + 1);
    EXPECT_EQ(state->navigation().audioSetupToken().value(), audio);
    page.openAudioSetup();
    EXPECT_EQ(state->navigation().appScreen().value(), AppScreen::live);
    EXPECT_EQ(state->navigation().audioSetupToken().value(), audio + 1);
    EXPECT_EQ(state->navigation().tourToken().value(), tour + 1);
}

TEST_F(GeneralSettingsFacadeTest, theRolePickerWritesTheStoresRoleAndTheOwnRoleFieldOnlyItsSetting)
{
    GeneralSettingsFacade &page = openPage();
    const UserDefaults &defaults = state->userDefaults();
    // Differs from every text typed below, so a write into the store's own role would show.
    test::seam::setUserCustomRole(*state, u"Analyst"_s);

    page.setRoleSelection(u"custom"_s);
    EXPECT_EQ(state->assistant().userRoleID.value(), u"custom"_s);
    EXPECT_EQ(defaults.string(u"skills.userRole"_s), u"custom"_s);
    EXPECT_EQ(page.roleSelection(), u"custom"_s) << "the picker follows at once";

    // Each step stands for a keystroke. The trailing space in "Head " has to survive, because
    // trimming while the user types would swallow the space before the next word.
    for (const QString &typed : { u"H"_s, u"He"_s, u"Head "_s }) {
        page.setCustomRole(typed);
        EXPECT_EQ(defaults.string(u"skills.userCustomRole"_s), typed) << "each text as typed, not trimmed";
    }
    EXPECT_EQ(state->assistant().userCustomRole.value(), u"Analyst"_s) << "the store's own role is not set here";

    page.setRoleSelection(u"founder"_s);
    EXPECT_EQ(defaults.string(u"skills.userCustomRole"_s), u"Head "_s) << "another role keeps the own text";
    // An empty selection stands for "no role" on the page, but the store holds it as an unset
    // value and the settings as an absent key.
    page.setRoleSelection(QString());
    EXPECT_FALSE(state->assistant().userRoleID.value());
    EXPECT_FALSE(defaults.contains(u"skills.userRole"_s)) << "no role removes the key";
}

TEST_F(GeneralSettingsFacadeTest, signedOutTheSyncSwitchStaysOffAndWritesNothing)
{
    GeneralSettingsFacade &page = openPage();
    // Two calls are waiting, so a prompt of 0 below comes from being signed out and not from an
    // empty backlog.
    listUnsyncedCalls(2);
    page.setSyncMeetings(true);
    EXPECT_FALSE(page.syncMeetings());
    EXPECT_EQ(page.pendingBacklogPrompt(), 0);

    // Signing in afterwards shows that the refused switch left nothing behind that this account
    // would pick up.
    signIn(account(u"u-1"_s));
    const std::optional<QString> owner = state->meetingSync().signedInOwnerID();
    EXPECT_FALSE(MeetingSync::isEnabled(owner, state->userDefaults()));
}

TEST_F(GeneralSettingsFacadeTest, turningSyncOnOffersThePastCallsAndNotNowKeepsSyncOnWithoutUploading)
{
    struct Case
    {
        int pastCalls;
        int offered;
        // Null means that the caption says nothing about past calls. The wording changes between 1
        // and several calls.
        const char *captionNote;
    };
    const Case cases[] = {
        { 3, 3, " The 3 past calls on this computer stay here" },
        { 1, 1, " The 1 past call on this computer stay here" },
        { 0, 0, nullptr },
    };
    signIn(account(u"u-1"_s));
    GeneralSettingsFacade &page = openPage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pastCalls);
        listUnsyncedCalls(c.pastCalls);
        // The list was changed under a page that is already open, so the page is told to count
        // again.
        page.refreshMeetingSyncState();
        EXPECT_TRUE(page.signedIn());
        EXPECT_TRUE(page.syncCaption().startsWith(u"Off by default."_s));
        EXPECT_EQ(page.syncCaption().contains(u"past call"_s), c.captionNote != nullptr);
        if (c.captionNote)
            EXPECT_TRUE(page.syncCaption().contains(QString::fromUtf8(c.captionNote)));

        page.setSyncMeetings(true);
        EXPECT_TRUE(page.syncMeetings());
        EXPECT_TRUE(state->meetingSync().isSyncEnabled(state->meetingSync().signedInOwnerID()));
        // Sync is already on when the prompt appears. The question is only about the past calls,
        // not about the switch.
        EXPECT_EQ(page.pendingBacklogPrompt(), c.offered);
        page.declineBacklogUpload();
        EXPECT_EQ(page.pendingBacklogPrompt(), 0);
        EXPECT_TRUE(page.syncMeetings()) << "Not now leaves sync on";

        // Declining is not remembered: with the same calls still waiting, the next switch from off
        // to on offers the same number.
        page.setSyncMeetings(false);
        EXPECT_FALSE(state->meetingSync().isSyncEnabled(state->meetingSync().signedInOwnerID()));
        page.setSyncMeetings(true);
        EXPECT_EQ(page.pendingBacklogPrompt(), c.offered) << "turning it on again asks again";
        // The prompt is open at this point, so switching off has to take it away. It also leaves
        // sync off for the next case.
        page.setSyncMeetings(false);
        EXPECT_EQ(page.pendingBacklogPrompt(), 0) << "turning it off drops the prompt";
    }
    // Lets queued work run first, so that an upload started by mistake has its chance to be
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(uploads(), 0);
}

TEST_F(GeneralSettingsFacadeTest, anAccountChangeWhileShownReadsThatOwnersSwitchAgain)
{
    signIn(account(u"u-1"_s));
    GeneralSettingsFacade &page = openPage();
    page.setSyncMeetings(true);
    ASSERT_TRUE(page.syncMeetings());

    signIn(account(u"u-2"_s));
    // The new session epoch tells the page about the account change, and the event loop delivers
    // it. The page is not shown again in between.
    test::seam::setSessionEpoch(*state, state->contextState().sessionEpoch.value() + 1);
    QCoreApplication::processEvents();
    // The switch is stored per owner: on for the first account, never turned on for the second.
    EXPECT_FALSE(page.syncMeetings()) << "the other account's own switch";

    signOut();
    // Signing out is completed by dropping the connection as well, before the epoch announces it.
    test::seam::setKestromConnected(*state, false);
    test::seam::setSessionEpoch(*state, state->contextState().sessionEpoch.value() + 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.signedIn());
    EXPECT_TRUE(page.syncCaption().startsWith(u"Sign in"_s));
}

TEST_F(GeneralSettingsFacadeTest, uploadingTheBacklogShowsHowManyWentUpOnlyOnTheSamePage)
{
    signIn(account(u"u-1"_s));
    // Both calls are saved while sync is off, so they stay behind as a backlog of 2.
    recordCall(u"First"_s);
    recordCall(u"Second"_s);
    GeneralSettingsFacade &page = openPage();
    EXPECT_TRUE(page.syncCaption().contains(u"The 2 past calls"_s));
    page.setSyncMeetings(true);
    ASSERT_EQ(page.pendingBacklogPrompt(), 2);

    // The spy is in place before the upload starts, so its end cannot be missed.
    QSignalSpy finished(&page, &GeneralSettingsFacade::backlogUploadFinished);
    page.acceptBacklogUpload();
    // The prompt closes as soon as it is accepted, while the upload is still to come.
    EXPECT_EQ(page.pendingBacklogPrompt(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 1; }));
    // The signal carries the number of calls uploaded, which must agree with the requests the
    // server saw and with the line on the page.
    EXPECT_EQ(finished.first().first().toInt(), 2);
    EXPECT_EQ(uploads(), 2);
    EXPECT_EQ(page.uploadResult(), u"Uploaded 2 past meetings."_s);
    EXPECT_FALSE(page.syncCaption().contains(u"past call"_s)) << "the caption's count is read again";

    page.pageAppeared();
    EXPECT_EQ(page.uploadResult(), QString()) << "showing the page again removes the line";

    // An upload whose page was replaced before it ended leaves the new page as it was made. (With
    // sync on, a saved call uploads itself: this one is saved with sync off.)
    page.setSyncMeetings(false);
    recordCall(u"Third"_s);
    page.setSyncMeetings(true);
    // Only the third call is offered: the two uploaded before no longer belong to the backlog.
    ASSERT_EQ(page.pendingBacklogPrompt(), 1);
    page.acceptBacklogUpload();
    // The same facade now stands for a new page while the upload is still under way. The signal
    // must still come, but its result line belongs to the page that asked.
    page.pageCreated();
    page.pageAppeared();
    // The spy has counted since the first upload, so the second one brings it to 2.
    ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 2; }));
    EXPECT_EQ(finished.last().first().toInt(), 1);
    EXPECT_EQ(page.uploadResult(), QString());
}

TEST_F(GeneralSettingsFacadeTest, anUploadNeedsSyncOnAndASignedInAccount)
{
    signIn(account(u"u-1"_s));
    recordCall(u"First"_s);
    GeneralSettingsFacade &page = openPage();
    QSignalSpy finished(&page, &GeneralSettingsFacade::backlogUploadFinished);
    // Called directly, without the prompt, so the upload itself has to check the switch.
    page.uploadMeetingSyncBacklog();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0) << "sync is off";

    // Switching on opens the prompt for the saved call. Signing out before accepting shows that
    // the account is checked when the upload starts, not when the question was asked.
    page.setSyncMeetings(true);
    signOut();
    page.acceptBacklogUpload();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0) << "no request without an account";
    EXPECT_EQ(uploads(), 0);
}

TEST_F(GeneralSettingsFacadeTest, theRoleSheetsButtonsEndTheDraftAndSaveCommitsTheTypedText)
{
    GeneralSettingsFacade &page = openPage();
    // A preset role and an own text are both in place, so that Cancel changing either would be
    // noticed.
    state->assistantSettings().setUserRoleID(u"founder"_s);
    test::seam::setUserCustomRole(*state, u"Analyst"_s);

    // The draft is opened from the store's side, and the page learns of it through the event loop.
    state->assistantSettings().setRoleDraft(u"Analyst"_s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.hasRoleDraft());
    EXPECT_EQ(page.roleDraft(), u"Analyst"_s);
    page.cancelRoleDraft();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.hasRoleDraft());
    EXPECT_EQ(state->assistant().userCustomRole.value(), u"Analyst"_s) << "Cancel keeps the own role";
    EXPECT_EQ(state->assistant().userRoleID.value(), u"founder"_s) << "and the role choice";

    state->assistantSettings().setRoleDraft(u"Analyst"_s);
    // What is saved is the text passed in, not the draft the sheet was opened with. It loses its
    // outer spaces here, unlike the own role field, which keeps each text as typed.
    page.saveRoleDraft(u"  Founder doing sales  "_s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.hasRoleDraft());
    EXPECT_EQ(state->assistant().userCustomRole.value(), u"Founder doing sales"_s);
    // Saving also moves the choice from "founder" to "custom", since otherwise the new text would
    // not be the role in use.
    EXPECT_EQ(state->assistant().userRoleID.value(), u"custom"_s);
    EXPECT_EQ(page.roleSelection(), u"custom"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
