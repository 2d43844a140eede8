/*
 * Queues confirmed deletions in the outbox, runs the launch reconciliation over a temporary
 * session store, and checks both the files and the returned result. A call goes only if its stored
 * owner matches the owner the deletion was queued under; otherwise it stays pending and is named
 * in the message. The defaults object carries the queue between steps, so enqueue and reconcile
 * must share it.
 */
#include "AppState/AppState.h"
#include "AppState/SavedCalls/SavedCalls.h"

#include "Models/Persistence/SavedSession.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"

#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {
// Each call gets a fresh id, so the pending sets compared below can't mix two calls up.
SavedSession call(std::optional<QString> owner)
{
    SavedSession session;
    session.id = QUuid::createUuid();
    session.title = u"Weekly sync"_s;
    session.startedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
    session.savedAt = QDateTime::currentDateTimeUtc();
    session.ownerAccountID = std::move(owner);
    return session;
}
} // namespace

TEST(AppStateLaunchDeletions, finishesOwnedDeletionsAndReportsTheRest)
{
    test::TempHome home;
    UserDefaults defaults = UserDefaults::inMemory();
    const SessionStore store(home.dataHome() + u"/calls"_s);
    const QString owner = u"account:u1"_s;
    const SavedSession mine = call(owner);
    const SavedSession theirs = call(u"account:u2"_s);
    // Queued but not saved: a deletion whose file is already missing must count as finished, not
    // stay pending.
    const SavedSession gone = call(owner);
    store.save(mine);
    store.save(theirs);
    // All three are queued under u1, though the stored file of `theirs` names u2. That mismatch is
    // what keeps it pending.
    ASSERT_TRUE(MeetingDeletionOutbox::enqueueLocalDeletion({ mine.id, theirs.id, gone.id }, owner, false, defaults));

    const auto result = appstate::SavedCalls::reconcilePendingLocalDeletions(store, defaults);
    EXPECT_FALSE(QFile::exists(store.fileOf(mine.id)));
    EXPECT_TRUE(QFile::exists(store.fileOf(theirs.id))) << "another owner's call is never deleted";
    EXPECT_EQ(result.pendingIDs, QSet<QUuid> { theirs.id });
    ASSERT_TRUE(result.message);
    EXPECT_EQ(*result.message,
        u"Some confirmed saved-call deletions are still pending: "_s
            + theirs.id.toString(QUuid::WithoutBraces).toUpper() + u": ownership could not be verified"_s);

    // Nothing pending any more for the finished ones: a second pass reports the same one only.
    const auto again = appstate::SavedCalls::reconcilePendingLocalDeletions(store, defaults);
    EXPECT_EQ(again.pendingIDs, QSet<QUuid> { theirs.id });
}

TEST(AppStateLaunchDeletions, noPendingDeletionsGiveNoMessage)
{
    test::TempHome home;
    UserDefaults defaults = UserDefaults::inMemory();
    const auto result
        = appstate::SavedCalls::reconcilePendingLocalDeletions(SessionStore(home.dataHome() + u"/calls"_s), defaults);
    EXPECT_FALSE(result.message);
    EXPECT_TRUE(result.pendingIDs.isEmpty());
}

} // namespace VELMORA_UNITY_ID
