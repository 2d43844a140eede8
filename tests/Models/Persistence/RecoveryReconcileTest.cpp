/*
 * Checks the plan that sorts recovered call copies into those to promote into the saved calls and
 * those to discard; a copy in neither list stays where it is. The plan is made from the copies,
 * the saved calls by id, the current owner and the ids of deleted calls. Owner and deletion are
 * settled apart from age, and save time and line count then decide between a copy and its saved
 * call.
 */
#include "Models/Persistence/RecoveryReconcile.h"

#include "support/SavedCallFixture.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using test::morning;
using test::owner;

SavedSession copy(std::optional<QString> intendedOwner = std::nullopt, int lines = 1, int savedMinute = 10)
{
    SavedSession session = test::savedCall(morning, intendedOwner);
    session.savedAt = morning.addSecs(savedMinute * 60);
    // The fixture's own lines are cleared first, so the count is exactly the one asked for;
    // comparisons of equally recent copies depend on it.
    session.entries.clear();
    test::fillLines(session, lines);
    return session;
}

RecoveryReconcile::SavedCall saved(int lines, int savedMinute, std::optional<QString> ownerID = owner)
{
    return { morning.addSecs(savedMinute * 60), lines, ownerID };
}

// What a promoted copy should look like: the same session, now carrying the account it is filed
// under.
SavedSession filed(SavedSession session, const QString &ownerID)
{
    session.ownerAccountID = ownerID;
    return session;
}

} // namespace

TEST(RecoveryReconcile, anOwnerlessCopyIsFiledUnderTheCurrentOwnerAndOthersWaitForTheirOwn)
{
    const SavedSession ownerless = copy();
    const SavedSession mine = copy(owner);
    const SavedSession theirs = copy(u"account:bob"_s);
    const RecoveryReconcile::Plan plan = RecoveryReconcile::plan({ ownerless, mine, theirs }, {}, owner);
    EXPECT_EQ(plan.promote, (QList<SavedSession> { filed(ownerless, owner), filed(mine, owner) }));
    EXPECT_TRUE(plan.discard.isEmpty()) << "another owner's copy stays in the recovery store";

    // With no current owner, an ownerless copy is neither promoted nor discarded, so it can still
    // be filed later.
    EXPECT_EQ(RecoveryReconcile::plan({ ownerless }, {}, QString()), RecoveryReconcile::Plan {});
    EXPECT_EQ(RecoveryReconcile::plan({}, {}, owner), RecoveryReconcile::Plan {});
}

TEST(RecoveryReconcile, aCopyOfASavedCallReplacesItOnlyWhenNewer)
{
    struct Case
    {
        const char *name;
        int copyLines, copyMinute;
        RecoveryReconcile::SavedCall existing;
        bool promoted, discarded;
    };
    // Save time comes first and line count breaks ties: an older copy loses with 5 lines against
    // 3, while a newer one wins with 2 against 3. When both are equal the copy adds nothing and is
    // discarded. A saved call of another owner blocks both outcomes, even for a newer and longer
    // copy.
    const Case cases[] = {
        { "older copy", 5, 10, saved(3, 20), false, true },
        { "newer copy", 2, 30, saved(3, 20), true, false },
        { "as recent, more lines", 4, 20, saved(3, 20), true, false },
        { "as recent, as many lines", 3, 20, saved(3, 20), false, true },
        { "newer, but the saved call is another owner's", 4, 30, saved(3, 20, u"account:bob"_s), false, false },
    };
    for (const Case &c : cases) {
        const SavedSession recovered = copy(std::nullopt, c.copyLines, c.copyMinute);
        const RecoveryReconcile::Plan plan
            = RecoveryReconcile::plan({ recovered }, { { recovered.id, c.existing } }, owner);
        EXPECT_EQ(plan.promote.size(), c.promoted ? 1 : 0) << c.name;
        EXPECT_EQ(plan.discard, c.discarded ? QList<QUuid> { recovered.id } : QList<QUuid> {}) << c.name;
    }
}

TEST(RecoveryReconcile, copiesOfDeletedCallsAreDiscardedWhateverTheirAgeAndOrderIsKept)
{
    // Newer and longer than the other copies, so it would win any comparison by age or lines; the
    // deletion has to be looked at first.
    const SavedSession deleted = copy(std::nullopt, 9, 59);
    const SavedSession fresh = copy();
    const SavedSession redundant = copy();
    // The redundant copy ties with its saved call at 1 line and minute 10, so it is discarded as
    // well. Both ids appear in the order the copies were passed in.
    const RecoveryReconcile::Plan plan = RecoveryReconcile::plan(
        { deleted, fresh, redundant }, { { redundant.id, saved(1, 10) } }, owner, { deleted.id });
    EXPECT_EQ(plan.discard, (QList<QUuid> { deleted.id, redundant.id }));
    EXPECT_EQ(plan.promote, QList<SavedSession> { filed(fresh, owner) });
}

} // namespace VELMORA_UNITY_ID
