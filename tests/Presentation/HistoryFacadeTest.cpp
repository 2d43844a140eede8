/*
 * Runs the history facade against a whole AppState whose stores write to a temporary folder. A
 * typical test files calls on disk, has the store list them again, lets the event loop run and
 * then reads the facade. States that files cannot produce, such as a recording status or a current
 * session, are set through the Seam. Store changes reach the facade by way of the event loop, so
 * checks come after turn() or waitUntil().
 */
#include "Presentation/HistoryFacade.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "FacadeTestFixture.h"
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Persistence/ImportBatchStore.h"
#include "Persistence/SessionStore.h"
#include "Presentation/SavedCallsModel.h"
#include "support/RunAsync.h"
#include "support/SavedCallFixture.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Seam = appstate::StoreTestSeam;
using Status = appstate::RecordingStatus;

// A store whose saved calls and import batches live in the test's own folders, and the facade.
class HistoryFacadeTest : public testing::Test
{
protected:
    // An ASSERT cannot be used in a constructor, so a listing that never finishes is recorded as a
    // failure and the test body still runs.
    HistoryFacadeTest()
    {
        // The launch's listing of the empty folder would replace what a test sets.
        EXPECT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
        turn();
    }
    // Handles the events pending now and returns without waiting for more. That is enough for a
    // change already made in the store; work that finishes later needs waitUntil().
    static void turn() { QCoreApplication::processEvents(); }
    // Saved calls and recovery data get separate folders. The batch store is shared with the
    // fixture, so a batch that a test saves through it is visible to the AppState as well.
    AppStateDependencies dependencies()
    {
        AppStateDependencies made;
        made.sessionStore = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
        made.recoveryStore = std::make_shared<SessionStore>(home.path() + u"/Recovery"_s);
        made.importBatchStore = batches;
        return made;
    }

    // Declaration order is construction order. dependencies() reads home and batches, so both must
    // stand before store, and the facade needs a finished store. Destruction runs in reverse, so
    // the facade goes first and the folder last.
    test::TempHome home;
    std::shared_ptr<ImportBatchStore> batches = std::make_shared<ImportBatchStore>(home.path() + u"/Imports"_s);
    AppState store { dependencies() };
    HistoryFacade facade { store };

    // Calls must carry this id to count as the current account's; another owner or none keeps them
    // out of the list.
    QString owner() const { return store.accountScope().historyOwnerID(); }

    // A call of the current account filed in the session store, listed once the listing is whole.
    SavedSession file(const QString &title, const QDateTime &startedAt, int lines = 3)
    {
        SavedSession call = test::savedCall(startedAt, owner(), title);
        test::fillLines(call, lines);
        // This writes to the session store directly. Tests call relist() afterwards, before they
        // expect the call as a row.
        store.savedCalls().sessionStore()->save(call);
        return call;
    }
    // The ASSERT leaves only this helper when it fails, not the calling test, so later checks may
    // then fail too.
    void relist()
    {
        store.savedCalls().reload();
        ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
        turn();
    }
    // Ids come in row order, so comparing with a list checks the sorting as well as the
    // membership.
    QList<QUuid> listedIDs() const
    {
        QList<QUuid> ids;
        for (int row = 0; row < facade.sessions().count(); ++row)
            ids.append(facade.sessions().at(row).id);
        return ids;
    }
};

TEST_F(HistoryFacadeTest, theListShowsTheAccountsCallsNewestFirstWithEqualStartsByIdAndNothingOfOthers)
{
    const QDateTime noon = test::morning.addSecs(3 * 3600);
    SavedSessionSummary newer, tieLow, tieHigh, foreign, unowned;
    newer.session = test::savedCall(noon.addSecs(600), owner(), u"Newer"_s);
    tieLow.session = test::savedCall(noon, owner(), u"Tie low"_s);
    // Fixed ids make the tie predictable: both calls start at noon, and the id beginning with 0
    // must come before the one beginning with F. Random ids would change the order from run to
    // run.
    tieLow.session.id = QUuid(u"00000000-0000-0000-0000-00000000000A"_s);
    tieHigh.session = test::savedCall(noon, owner(), u"Tie high"_s);
    tieHigh.session.id = QUuid(u"F0000000-0000-0000-0000-00000000000A"_s);
    // Both excluded calls start 900 seconds after noon, later than the newest own call at 600, so
    // either would appear at the top if the owner filter let it through.
    foreign.session = test::savedCall(noon.addSecs(900), u"account:someone-else"_s, u"Foreign"_s);
    unowned.session = test::savedCall(noon.addSecs(900), std::nullopt, u"Unowned"_s);
    // As the listing may hand them over: ties in any order, other owners among them.
    Seam::setSavedSessions(store, { tieHigh, foreign, newer, unowned, tieLow });
    turn();
    EXPECT_EQ(listedIDs(), (QList<QUuid> { newer.session.id, tieLow.session.id, tieHigh.session.id }));
    EXPECT_EQ(facade.historyCount(), 3);
}

TEST_F(HistoryFacadeTest, anOpenedCallIsReadWholeAndFillsTheWorkspaceWhileADeletedOneLeavesAtOnce)
{
    // Twelve lines instead of the default three, so the transcript size checked later can only
    // match this call.
    const SavedSession kept = file(u"Pricing review"_s, test::morning, 12);
    const SavedSession doomed = file(u"Old standup"_s, test::morning.addDays(-1));
    relist();
    ASSERT_EQ(listedIDs(), (QList<QUuid> { kept.id, doomed.id }));
    EXPECT_FALSE(facade.viewingRestoredSession());

    // Opened from the home screen, the call is shown where calls are: on the live surface.
    store.navigation().showScreen(AppScreen::prepare);
    // The spy is attached before the call is opened, so the signal cannot be missed. Opening
    // finishes later, which is why the test waits for it.
    QSignalSpy opened(&facade, &HistoryFacade::sessionOpened);
    facade.openSession(kept.id);
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    turn();
    EXPECT_TRUE(facade.viewingRestoredSession());
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::live);
    // The list holds summaries; the workspace got every line from the file.
    EXPECT_EQ(store.recordingState().transcript.value().size(), 12);
    EXPECT_TRUE(facade.canStartNewCall());

    // A single turn follows, with no waiting: the row has to go at once and the file with it.
    facade.deleteSession(doomed.id);
    turn();
    EXPECT_EQ(listedIDs(), QList<QUuid> { kept.id });
    EXPECT_FALSE(QFileInfo::exists(store.savedCalls().sessionStore()->fileOf(doomed.id)));

    // The new call leaves the saved one in the history and the workspace blank.
    facade.startNewCall();
    turn();
    EXPECT_FALSE(facade.viewingRestoredSession());
    // A blank workspace offers no new call, while the restored one above did.
    EXPECT_FALSE(facade.canStartNewCall());
    // The kept call must still be there once the listing is complete, not just in the rows shown
    // before.
    ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
    turn();
    EXPECT_EQ(listedIDs(), QList<QUuid> { kept.id });
}

// A listed call whose file was damaged since the listing says so, as the past-call browser does,
// and the home screen stays as it was.
TEST_F(HistoryFacadeTest, aCallWhoseFileNoLongerReadsSaysSoAndLeavesTheScreenAsItWas)
{
    const SavedSession call = file(u"Pricing review"_s, test::morning);
    relist();
    // The file is damaged after the listing, so the row exists and the failure appears only on
    // opening. What remains is the start of a JSON object that never closes.
    QFile damaged(store.savedCalls().sessionStore()->fileOf(call.id));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{\"id\":");
    damaged.close();
    // Setting the prepare screen first gives the later check something to prove: a successful open
    // would have moved to live.
    store.navigation().showScreen(AppScreen::prepare);
    facade.openSession(call.id);
    ASSERT_TRUE(test::waitUntil([&] { return store.contextState().lastError.value().has_value(); }));
    EXPECT_EQ(store.contextState().lastError.value(), u"This call could not be read."_s);
    EXPECT_FALSE(facade.viewingRestoredSession());
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::prepare);

    // A call deleted while it was read is gone, which says nothing more.
    Seam::setLastError(store, std::nullopt);
    const SavedSession other = file(u"Standup"_s, test::morning.addDays(-1));
    relist();
    // The id is marked deleted before the failed open is reported, as when a deletion overtakes a
    // read. In this order the report leaves lastError empty.
    store.savedCalls().markDeleted({ other.id });
    store.savedCalls().reportUnopened(other.id);
    EXPECT_FALSE(store.contextState().lastError.value());
}

TEST_F(HistoryFacadeTest, aCallIsOpenedOnlyWhileIdle)
{
    const SavedSession call = file(u"Pricing review"_s, test::morning);
    relist();
    // Each status here is something other than idle, including error, and none may let a saved
    // call into the workspace.
    for (const Status::Kind status : { Status::starting, Status::stopping, Status::recording, Status::error }) {
        Seam::setStatus(store, Status { status });
        turn();
        facade.openSession(call.id);
        // There is no signal to wait for when nothing should happen, so several turns give a
        // wrongly started read time to show itself.
        for (int spin = 0; spin < 20; ++spin)
            turn();
        EXPECT_FALSE(facade.viewingRestoredSession()) << int(status);
    }
}

TEST_F(HistoryFacadeTest, whileLiveTheListIsWhatTheCallMayDrawOnAndItsSuggestionsToggleAsWholeCalls)
{
    const SavedSession retro = file(u"Q2 pricing retro"_s, test::morning);
    const SavedSession sync = file(u"Security sync"_s, test::morning.addDays(-2));
    relist();
    // The session, its owner and a suggestion are set while the status is still idle. This proves
    // that the status, and not missing data, keeps the suggestions hidden.
    const QUuid running = QUuid::createUuid();
    Seam::setCurrentSessionID(store, running);
    Seam::setCurrentSessionOwnerAccountID(store, owner());
    Seam::setLiveHistorySuggestions(store, { { retro.id, retro.title, u"Same meeting thread"_s, 0.9 } });
    turn();
    EXPECT_FALSE(facade.live());
    EXPECT_TRUE(facade.suggestions().isEmpty()) << "suggestions show only while live";

    Seam::setStatus(store, Status { Status::recording });
    turn();
    EXPECT_TRUE(facade.live());
    EXPECT_FALSE(facade.idle());
    EXPECT_EQ(listedIDs(), (QList<QUuid> { retro.id, sync.id }));
    ASSERT_EQ(facade.suggestions().size(), 1);
    // The first toggle attaches the call, which may take a while and is waited for. The second
    // detaches it, and one turn is enough.
    facade.togglePastCall(retro.id);
    ASSERT_TRUE(test::waitUntil([&] { return facade.attachedPastCalls().contains(retro.id); }));
    facade.togglePastCall(retro.id);
    turn();
    EXPECT_TRUE(facade.attachedPastCalls().isEmpty());

    // A call recorded under another account offers nothing; the clear-all count stays the account's.
    Seam::setCurrentSessionOwnerAccountID(store, u"account:someone-else"_s);
    // Paused stands in for recording here, and the list is empty because of the changed owner.
    // historyCount() stays at 2, so it does not come from the visible rows.
    Seam::setStatus(store, Status { Status::paused });
    turn();
    EXPECT_TRUE(listedIDs().isEmpty());
    EXPECT_EQ(facade.historyCount(), 2);
}

TEST_F(HistoryFacadeTest, aBrowserRequestIsOneSignalPerRiseAndNoneForTheValueFoundAtTheStart)
{
    // The fixture has already run the event loop, so a signal for the starting value could only
    // come late; the turn below gives it the chance.
    QSignalSpy requests(&facade, &HistoryFacade::browserRequested);
    turn();
    EXPECT_TRUE(requests.isEmpty());
    // The request is a number that goes up, so a second request is 2 and not a repeat of 1. Each
    // step must give exactly one more signal.
    Seam::setHistoryBrowserRequest(store, 1);
    turn();
    EXPECT_EQ(requests.size(), 1);
    Seam::setHistoryBrowserRequest(store, 2);
    turn();
    EXPECT_EQ(requests.size(), 2);
}

TEST_F(HistoryFacadeTest, undoIsOfferedForABatchOfTheLastThirtyDaysAndTheCoordinatorIsTheOwners)
{
    HistoryImportBatch batch;
    batch.id = QUuid::createUuid();
    batch.tool = u"file"_s;
    batch.ownerAccountID = owner();
    // 31 days is one day past the window, so this batch must not be offered for undo.
    batch.startedAt = QDateTime::currentDateTimeUtc().addDays(-31);
    batch.chatEntryIDs = { u"chat-1"_s };
    batches->save(batch);
    facade.reloadUndoableImport();
    // The result may arrive later and should stay false, so the loop spins for a while instead of
    // waiting on a condition.
    for (int spin = 0; spin < 50; ++spin)
        turn();
    EXPECT_FALSE(facade.canUndoImport()) << "older than thirty days";

    // A batch that only archived chats still counts.
    batch.id = QUuid::createUuid();
    // Two days old is well inside the thirty, and the new id makes this a batch of its own beside
    // the expired one.
    batch.startedAt = QDateTime::currentDateTimeUtc().addDays(-2);
    batches->save(batch);
    facade.reloadUndoableImport();
    EXPECT_TRUE(test::waitUntil([&] { return facade.canUndoImport(); }));

    EXPECT_EQ(facade.makeHistoryImportCoordinator()->ownerID(), owner());
}

} // namespace

} // namespace VELMORA_UNITY_ID
