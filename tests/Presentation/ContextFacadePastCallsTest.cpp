/*
 * Follows saved calls through the facade from listing to detaching, with a store whose sessions
 * lie in a temporary home. Calls are written straight to the session store, so a reload has to
 * list them before the facade can offer them. Eligible calls appear only once a live call has been
 * set up through the test seam, while preview and the history flag work without one. Opening a
 * call answers through a callback, and attaching or removing one reports by its result whether
 * anything changed.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/HistorySuggestions/HistorySuggestions.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "Persistence/SessionStore.h"
#include "Presentation/ContextFacade.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;
using Status = appstate::RecordingStatus;

// Saved calls in a folder of the test's own, so no other test's calls are listed.
class ContextFacadePastCalls : public testing::Test
{
protected:
    static void turn() { QCoreApplication::processEvents(); }
    // Reads the home's path while the store is being built, so home must be declared ahead of
    // store in the fixture.
    static AppStateDependencies ownFolders(const test::TempHome &home)
    {
        AppStateDependencies dependencies;
        dependencies.sessionStore = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
        dependencies.recoveryStore = std::make_shared<SessionStore>(home.path() + u"/Recovery"_s);
        return dependencies;
    }
    // Saves a call of five lines, one second apart, that started the given number of days ago and
    // was saved 900 seconds, or 15 minutes, after its start. It belongs to the current history
    // owner and stays unlisted until the next reload.
    SavedSession storedCall(const QString &title, int daysAgo)
    {
        SavedSession call;
        call.id = QUuid::createUuid();
        call.title = title;
        call.startedAt = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
        call.savedAt = call.startedAt.addSecs(900);
        call.ownerAccountID = store.accountScope().historyOwnerID();
        for (int at = 0; at < 5; ++at)
            call.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
                u"The renewal price holds until June, line "_s + QString::number(at), call.startedAt.addSecs(at)));
        store.savedCalls().sessionStore()->save(call);
        return call;
    }
    // Lists the saved calls first, then makes a recording session with an owner and a title, and
    // finally waits for the suggestions to settle, so that the caller reads finished results. A
    // failed ASSERT in here leaves only this helper, and the test body would go on.
    void goLive()
    {
        store.savedCalls().reload();
        ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
        Seam::setCurrentSessionID(store, QUuid::createUuid());
        Seam::setCurrentSessionOwnerAccountID(store, store.accountScope().historyOwnerID());
        Seam::setStatus(store, Status { Status::recording });
        Seam::setMeetingTitle(store, u"Renewal pricing"_s);
        ASSERT_TRUE(test::waitUntil([&] { return store.historySuggestions().isSettled(); }));
        turn();
    }

    test::TempHome home;
    AppState store { ownFolders(home) };
    ContextFacade facade { store };
};

TEST_F(ContextFacadePastCalls, aLiveCallListsSuggestsPreviewsAttachesAndDetachesItsOwnersCalls)
{
    const SavedSession renewal = storedCall(u"Renewal pricing"_s, 3);
    const SavedSession hiring = storedCall(u"Hiring plan"_s, 1);
    store.savedCalls().reload();
    ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
    turn();
    EXPECT_TRUE(facade.liveHistoryEligibleSessions().isEmpty()) << "no call is live";
    EXPECT_TRUE(facade.hasPastCallHistory()) << "the history has calls";
    EXPECT_TRUE(facade.previewPastCall(renewal.id)) << "a question outside a call may draw on it too";

    goLive();
    ASSERT_EQ(facade.liveHistoryEligibleSessions().size(), 2);
    EXPECT_EQ(facade.liveHistoryEligibleSessions().first().session.id, hiring.id) << "newest first";
    ASSERT_FALSE(facade.liveHistorySuggestions().isEmpty());
    // Both calls hold the same transcript text, so the title is what sets them apart: the older
    // call comes first here because its title equals the live one, although the list above puts
    // the newer call first.
    EXPECT_EQ(facade.liveHistorySuggestions().first().sessionID, renewal.id);
    EXPECT_TRUE(facade.liveHistorySuggestions().first().reason.startsWith(u"Same meeting thread"_s));
    ASSERT_TRUE(facade.previewPastCall(renewal.id));

    // Previewed whole off the main thread, then two of its lines attached.
    QObject receiver;
    std::optional<SavedSession> opened;
    bool answered = false;
    // The callback writes to locals by reference, so the test must wait for the answer before they
    // go out of scope.
    facade.openPastCall(renewal.id, &receiver, [&](std::optional<SavedSession> call) {
        opened = std::move(call);
        answered = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->entries.size(), 5);
    const QSet<QUuid> picked { opened->entries.at(3).id(), opened->entries.at(1).id() };
    EXPECT_TRUE(facade.addPastCallContext(*opened, picked));
    EXPECT_EQ(facade.contextFiles().size(), 1) << "announced with the command";
    EXPECT_EQ(facade.attachedPastCallLines(renewal.id),
        (QList<QUuid> { opened->entries.at(1).id(), opened->entries.at(3).id() }));
    EXPECT_FALSE(facade.addPastCallContext(*opened, picked)) << "the same lines again change nothing";

    // The other call by id, whole.
    EXPECT_TRUE(facade.addPastCallContext(hiring.id, std::nullopt));
    EXPECT_FALSE(facade.attachedPastCallLines(hiring.id)) << "attached whole";
    EXPECT_EQ(facade.contextFiles().size(), 2);

    // The first removal finds the two attached lines and drops them as one file, leaving the other
    // call's file; the second finds nothing and says so.
    EXPECT_TRUE(facade.removePastCallContext(renewal.id));
    EXPECT_FALSE(facade.removePastCallContext(renewal.id));
    EXPECT_EQ(facade.contextFiles().size(), 1);

    // An unknown call is neither previewed nor opened.
    answered = false;
    // The flag was reset so that the wait cannot end on the earlier answer. The variable opened
    // still holds the first call, so finding it empty afterwards proves that the callback ran and
    // delivered no call.
    facade.openPastCall(QUuid::createUuid(), &receiver, [&](std::optional<SavedSession> call) {
        opened = std::move(call);
        answered = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    EXPECT_FALSE(opened);
}

} // namespace VELMORA_UNITY_ID
