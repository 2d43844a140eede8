/*
 * Runs the weekly digest copy against a session store under the fixture's home directory, then
 * checks how the post-call reflection is reset and compared. A copy leaves three traces that the
 * tests read: the text passed to the callback, the notice in the context state and a diagnostics
 * event. Calls are saved first, then hidden by a deletion, and only then digested, because the
 * digest filters what it finds at the moment of the copy. Store, clock and event list belong to
 * the fixture and are shared with the state under test.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Reflection/Reflection.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/WeeklyDigest/WeeklyDigestCopy.h"
#include "AppStateTestFixture.h"
#include "Dev/DevCallDiagnostics.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "support/RunAsync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using WeeklyDigest::Audience;

namespace {

struct Event
{
    QString name;
    QVariantMap fields;
};

class WeeklyDigestCopyTest : public StoreFixture
{
protected:
    WeeklyDigestCopyTest()
    {
        // The test and the state hold the same store object, so a call saved by a test is what the
        // digest reads.
        sessions = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
        AppStateDependencies dependencies;
        dependencies.sessionStore = sessions;
        // One manual clock supplies both the time and the sleeps, which keeps "now" at noon UTC on
        // 14 March 2026 unless a test moves it.
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.devCallDiagnostics
            = std::make_shared<DevCallDiagnostics>([this](const QString &name, const QVariantMap &fields) {
                  events.append({ name, fields });
              });
        rebuildStore(std::move(dependencies));
    }

    // Builds a call without saving it, so a test can still change the owner first. The owner is
    // the current account's history ID, which the digest's owner filter needs. With daysAgo 1 the
    // call starts at noon on 13 March.
    SavedSession ownCall(const QString &title, qint64 daysAgo) const
    {
        SavedSession session;
        session.id = QUuid::createUuid();
        session.title = title;
        session.startedAt = clock.now().addDays(-daysAgo);
        session.savedAt = session.startedAt;
        session.ownerAccountID = state->accountScope().historyOwnerID();
        session.digest = u"Launch slips to May."_s;
        return session;
    }

    // The callback writes into a local by reference, so this helper relies on copy() calling it
    // before returning. If it were not called, the result would be an empty string.
    QString copy(Audience audience)
    {
        QString written;
        state->weeklyDigest().copy(audience, sessions.get(), [&](const QString &text) { written = text; });
        return written;
    }

    ManualClock clock { QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC) };
    std::shared_ptr<SessionStore> sessions;
    QList<Event> events;
};

TEST_F(WeeklyDigestCopyTest, copiesOnlyTheOwnersVisibleCallsThenSetsTheNoticeAndLogsTheEvent)
{
    const SavedSession kept = ownCall(u"Roadmap"_s, 1);
    SavedSession foreign = ownCall(u"Someone else's"_s, 1);
    foreign.ownerAccountID = u"account:someone-else"_s;
    const SavedSession pending = ownCall(u"Pending deletion"_s, 2);
    const SavedSession deleted = ownCall(u"Deleted this run"_s, 3);
    for (const SavedSession &call : { kept, foreign, pending, deleted })
        sessions->save(call);
    // Two separate ways to hide a saved call: an outbox entry under the owner's ID, and a deletion
    // mark on the saved-calls state. The digest has to respect both.
    ASSERT_TRUE(MeetingDeletionOutbox::enqueueLocalDeletion(
        { pending.id }, state->accountScope().historyOwnerID(), false, UserDefaults::standard()));
    state->savedCalls().markDeleted({ deleted.id });

    const QString digest = copy(Audience::investor);
    EXPECT_TRUE(digest.startsWith(u"# Investor update\n"_s)) << qPrintable(digest);
    // The line breaks on both sides pin the whole line. Four calls were saved, so a count of 1
    // shows that the other three were left out.
    EXPECT_TRUE(digest.contains(u"\n1 meeting recorded: Roadmap.\n"_s)) << qPrintable(digest);
    EXPECT_EQ(
        state->contextState().digestCopyNotice.value(), u"Investor update copied — paste it wherever it belongs."_s);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().name, u"weekly_digest_copied"_s);
    // Comparing the whole map means an extra field, such as a meeting title, would fail here. The
    // length is logged as a string and counts UTF-16 units, as QString::size() does.
    EXPECT_EQ(events.first().fields,
        (QVariantMap { { u"audience"_s, u"investor"_s }, { u"chars"_s, QString::number(digest.size()) } }));

    // A later copy replaces the notice.
    copy(Audience::team);
    EXPECT_EQ(state->contextState().digestCopyNotice.value(), u"Team digest copied — paste it wherever it belongs."_s);
    EXPECT_EQ(events.size(), 2);
}

TEST_F(WeeklyDigestCopyTest, anUnreadableDeletionJournalGivesADigestWithoutMeetings)
{
    // This call would be listed with a readable journal, as in the previous test, so its absence
    // below comes from the damage alone.
    sessions->save(ownCall(u"Roadmap"_s, 1));
    const QString journal = MeetingDeletionOutbox::productionLedgerURL();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(journal).absolutePath()));
    QFile damaged(journal);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{ not json");
    damaged.close();

    // With the pending deletions unreadable, no call can be shown to be still wanted, so none is
    // listed. The copy itself still completes and sets its notice.
    EXPECT_TRUE(copy(Audience::stakeholder).endsWith(u"_\n\nNo meetings recorded in this window."_s));
    EXPECT_EQ(
        state->contextState().digestCopyNotice.value(), u"Stakeholder update copied — paste it wherever it belongs."_s);
}

TEST_F(WeeklyDigestCopyTest, withoutAStoreTheListedCallsAreDigested)
{
    sessions->save(ownCall(u"Roadmap"_s, 1));
    state->savedCalls().reload();
    // The reload finishes later, and without a store the digest draws on this published list, so
    // copying before the call arrives would find no meeting.
    ASSERT_TRUE(waitUntil([&] { return state->savedCalls().savedSessions().value().size() == 1; }));
    QString written;
    state->weeklyDigest().copy(Audience::team, nullptr, [&](const QString &text) { written = text; });
    EXPECT_TRUE(written.contains(u"1 meeting recorded: Roadmap."_s)) << qPrintable(written);
}

TEST_F(WeeklyDigestCopyTest, clearingTheGroundedStateResetsTheReflectionAndAdvancesItsRun)
{
    appstate::Reflection &reflection = state->reflection();
    // Both values are set first, so that the reset of each can be seen.
    reflection.setRunning(true);
    reflection.setArtefact(
        PostCallReflection::Artefact { { { QUuid::createUuid(), u"Scope"_s, u"We cut it."_s } }, 1 });
    state->googleWorkspace().clearGroundedAssistantState(false);
    EXPECT_EQ(reflection.runRevision(), 1u);
    EXPECT_FALSE(reflection.running().value());
    EXPECT_EQ(reflection.artefact().value(), std::nullopt);
    // Also when there was nothing to clear.
    state->googleWorkspace().clearGroundedAssistantState(true);
    EXPECT_EQ(reflection.runRevision(), 2u);
}

TEST(PostCallReflection, pointsAndArtefactsCompareByEveryFieldAndOrder)
{
    const PostCallReflection::Point a { QUuid::createUuid(), u"Scope"_s, u"We cut it."_s };
    const PostCallReflection::Point b { QUuid::createUuid(), u"Hiring"_s, u"Two more."_s };
    // Differs from the first point only by the missing full stop, so ID and title alone cannot
    // make two points equal.
    EXPECT_NE(a, (PostCallReflection::Point { a.id, a.title, u"We cut it"_s }));
    EXPECT_EQ((PostCallReflection::Artefact { { a, b }, 2 }), (PostCallReflection::Artefact { { a, b }, 2 }));
    EXPECT_NE((PostCallReflection::Artefact { { a, b }, 2 }), (PostCallReflection::Artefact { { b, a }, 2 }));
    EXPECT_NE((PostCallReflection::Artefact { { a, b }, 2 }), (PostCallReflection::Artefact { { a, b }, 1 }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
