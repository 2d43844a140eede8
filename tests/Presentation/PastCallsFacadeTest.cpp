/*
 * Drives PastCallsFacade against an AppState whose session stores live in a temporary home. Calls
 * are saved straight into the store, listed after a reload, opened by id through a callback, and
 * attached to or detached from the next question. Listing and opening finish later, so the test
 * waits for their result, and it lets pending events run before it reads what the facade derives
 * from a changed store.
 */
#include "Presentation/PastCallsFacade.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "Persistence/SessionStore.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;
using Status = appstate::RecordingStatus;

// Saved calls in folders of the test's own, so no other test's calls are listed.
class PastCallsFacadeTest : public testing::Test
{
protected:
    // Handles the events that are pending now; called after a store change and before the facade
    // is read.
    static void turn() { QCoreApplication::processEvents(); }
    static AppStateDependencies ownFolders(const test::TempHome &home)
    {
        AppStateDependencies dependencies;
        dependencies.sessionStore = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
        dependencies.recoveryStore = std::make_shared<SessionStore>(home.path() + u"/Recovery"_s);
        return dependencies;
    }

    // The order of these members matters: the store's folders are built from home's path and the
    // facade refers to the store. Destruction runs the other way round, so the facade goes first
    // and the folders last.
    test::TempHome home;
    AppState store { ownFolders(home) };
    PastCallsFacade facade { store };
};

// Writes the call to disk but does not refresh the list, so the caller has to reload. The returned
// copy holds the same ids as the saved call, for later comparison. Lines are one second apart, in
// index order.
SavedSession storedCall(AppState &store, const QString &title, int daysAgo, int lines)
{
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = title;
    call.startedAt = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
    call.savedAt = call.startedAt.addSecs(900);
    call.ownerAccountID = store.accountScope().historyOwnerID();
    for (int at = 0; at < lines; ++at)
        call.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
            u"We keep the old tier until June, line "_s + QString::number(at), call.startedAt.addSecs(at)));
    store.savedCalls().sessionStore()->save(call);
    return call;
}

TEST_F(PastCallsFacadeTest, listsTheHistoryOpensACallOffTheMainThreadAndAttachesItsLines)
{
    const SavedSession older = storedCall(store, u"Pricing review"_s, 5, 4);
    const SavedSession newer = storedCall(store, u"Security sync"_s, 1, 0);
    store.savedCalls().reload();
    // reload() may return before the list is ready, so the size is checked only once isListed()
    // holds.
    ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
    turn();
    ASSERT_EQ(facade.calls().size(), 2);
    EXPECT_EQ(facade.calls().first().id, newer.id) << "newest first";
    EXPECT_FALSE(facade.live());

    std::optional<SavedSession> opened;
    bool answered = false;
    QObject receiver;
    // opened is empty both before the answer and after an answer without a call; the separate
    // answered flag tells the two apart.
    facade.open(older.id, &receiver, [&](std::optional<SavedSession> call) {
        opened = std::move(call);
        answered = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->entries.size(), 4);
    EXPECT_EQ(opened->entries.at(3).id(), older.entries.at(3).id());

    // Outside a live call the picked lines are attached for the next question, as during one.
    const QSet<QUuid> picked { older.entries.at(2).id(), older.entries.at(0).id() };
    EXPECT_TRUE(facade.attach(*opened, picked));
    EXPECT_TRUE(facade.isAttached(older.id));
    EXPECT_TRUE(facade.detach(older.id));
    // The facade counts as live once the store is recording a call that belongs to the current
    // history owner.
    Seam::setStatus(store, Status(Status::recording));
    Seam::setCurrentSessionOwnerAccountID(store, store.accountScope().historyOwnerID());
    turn();
    EXPECT_TRUE(facade.live());
    ASSERT_TRUE(facade.attach(*opened, picked));
    EXPECT_TRUE(facade.isAttached(older.id));
    EXPECT_EQ(facade.attachedLines(older.id), (QList<QUuid> { older.entries.at(0).id(), older.entries.at(2).id() }));
    EXPECT_TRUE(facade.calls().last().attached);
    EXPECT_TRUE(facade.detach(older.id));
    EXPECT_FALSE(facade.isAttached(older.id));

    // A row that holds only the id attaches the whole call once it is read, and detaches it.
    facade.toggle(older.id);
    ASSERT_TRUE(test::waitUntil([&] { return facade.isAttached(older.id); }));
    // No list of lines means that the whole call is attached, unlike the picked lines above.
    EXPECT_FALSE(facade.attachedLines(older.id));
    facade.toggle(older.id);
    EXPECT_FALSE(facade.isAttached(older.id));

    // A call that is not listed (or a receiver that is gone) gets no call, or no answer.
    answered = false;
    // opened still holds the older call here, so finding it empty afterwards proves that the
    // callback delivered an answer without a call.
    facade.open(QUuid::createUuid(), &receiver, [&](std::optional<SavedSession> call) {
        opened = std::move(call);
        answered = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    EXPECT_FALSE(opened);
}

} // namespace VELMORA_UNITY_ID
