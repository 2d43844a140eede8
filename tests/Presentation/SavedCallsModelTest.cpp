/*
 * Feeds listings of calls to the model and checks that the row signals it sends are enough to
 * rebuild the list without a reset. A follower keeps its own ids from those signals alone, and its
 * copy is compared with the listing after an update. One test fixes the number of signals for
 * known changes and another runs a long random sequence, with Qt's model tester watching both. The
 * listings are built newest first.
 */
#include "Presentation/SavedCallsModel.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A larger minutesAgo is an older call, counted back from a fixed noon: 5 gives 11:55. The clock
// is not read, so the starts are the same on every run.
SavedSessionSummary listedCall(const QUuid &id, const QString &title, qint64 minutesAgo)
{
    SavedSessionSummary summary;
    summary.session.id = id;
    summary.session.title = title;
    summary.session.startedAt = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC).addSecs(-60 * minutesAgo);
    return summary;
}

// Replays what the model announces onto a list of ids of its own: when the two agree after every
// update, a view that follows the announcements shows exactly the rows listed.
struct Follower
{
    // The handlers capture this, so the follower must stay at one address and outlive the updates
    // it listens to.
    explicit Follower(SavedCallsModel &model)
        : model(model)
    {
        // rowsInserted comes once the rows are in the model, so at(row) already gives the new ids,
        // and going upwards puts each at its final place. this->model names the member; the bare
        // name would mean the constructor's parameter.
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            ++inserts;
            for (int row = first; row <= last; ++row)
                ids.insert(row, this->model.at(row).id);
        });
        // last is inclusive, so rows 1 to 2 are two ids. Nothing is looked up in the model, as the
        // rows have left it by now.
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            ++removes;
            ids.remove(first, last - first + 1);
        });
        // Titles are noted for changed rows alone; an insert adds no entry.
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged, [this](const QModelIndex &from, const QModelIndex &to) {
                ++changes;
                for (int row = from.row(); row <= to.row(); ++row)
                    titles.insert(this->model.at(row).id, this->model.at(row).storedTitle);
            });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }
    // The ids stay, since they are the starting point that the next signals build on.
    void clearCounts() { inserts = removes = changes = resets = 0; }

    SavedCallsModel &model;
    QList<QUuid> ids;
    QHash<QUuid, QString> titles;
    int inserts = 0, removes = 0, changes = 0, resets = 0;
};

QList<QUuid> idsOf(const QList<SavedSessionSummary> &listed)
{
    QList<QUuid> ids;
    for (const SavedSessionSummary &summary : listed)
        ids.append(summary.session.id);
    return ids;
}

TEST(SavedCallsModel, eachListingIsAnnouncedAsTheRowsThatLeftArrivedOrChangedInRuns)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid(), d = QUuid::createUuid(),
                e = QUuid::createUuid();
    const auto call = [&](const QUuid &id, int minutesAgo, const QString &title = u"Sync"_s) {
        return listedCall(id, title, minutesAgo);
    };
    const struct
    {
        const char *name;
        QList<SavedSessionSummary> before, after;
        // These count runs, not rows: b and c deleted side by side are one removal, while b and d
        // arriving on either side of c are two inserts.
        int inserts, removes, changes;
    } cases[] = {
        { "the first batch fills the list at once", {}, { call(a, 1), call(b, 2), call(c, 3) }, 1, 0, 0 },
        { "a later batch lands between the rows", { call(a, 1), call(c, 3), call(e, 5) },
            { call(a, 1), call(b, 2), call(c, 3), call(d, 4), call(e, 5) }, 2, 0, 0 },
        { "deleted neighbours leave in one run", { call(a, 1), call(b, 2), call(c, 3), call(d, 4) },
            { call(a, 1), call(d, 4) }, 0, 1, 0 },
        { "a renamed call is a changed row", { call(a, 1), call(b, 2) }, { call(a, 1), call(b, 2, u"Renamed"_s) }, 0, 0,
            1 },
        { "the same listing announces nothing", { call(a, 1), call(b, 2) }, { call(a, 1), call(b, 2) }, 0, 0, 0 },
        // Its start moved it ahead of the others: it leaves its place and arrives at the new one.
        { "a call whose start changed moves", { call(a, 1), call(b, 2), call(c, 3) },
            { call(c, 0), call(a, 1), call(b, 2) }, 1, 1, 0 },
        { "every row replaced", { call(a, 1), call(b, 2) }, { call(c, 3), call(d, 4) }, 1, 1, 0 },
    };
    for (const auto &c : cases) {
        SavedCallsModel model;
        // Fatal ends the run at the very update whose signals contradict the model.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        Follower follower(model);
        model.update(c.before);
        // The earlier listing has sent signals of its own, which must not count towards the step
        // under test.
        follower.clearCounts();
        model.update(c.after);
        EXPECT_EQ(follower.ids, idsOf(c.after)) << c.name;
        EXPECT_EQ(follower.inserts, c.inserts) << c.name;
        EXPECT_EQ(follower.removes, c.removes) << c.name;
        EXPECT_EQ(follower.changes, c.changes) << c.name;
        EXPECT_EQ(follower.resets, 0) << c.name;
        // Matching ids would not reveal a row left with an old title.
        for (int row = 0; row < model.count(); ++row)
            EXPECT_EQ(model.at(row).storedTitle, c.after.at(row).session.title) << c.name;
    }
}

// Listings as the history goes through them: calls arrive in batches, are deleted, renamed and
// re-dated in any mix; whatever comes, the announcements alone rebuild the list, never by a reset.
TEST(SavedCallsModel, anySequenceOfListingsIsFollowedThroughItsAnnouncementsAlone)
{
    QList<SavedSessionSummary> pool;
    for (int at = 0; at < 40; ++at)
        pool.append(listedCall(QUuid::createUuid(), u"Call %1"_s.arg(at), at * 7));
    // The fixed seed makes a failing round come back the same when the test is run again.
    QRandomGenerator random(20260301);
    SavedCallsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Follower follower(model);
    for (int round = 0; round < 300; ++round) {
        QList<SavedSessionSummary> listed;
        // Taken by reference: a new start or title stays in the pool even if the call is not
        // listed this round, so it may return later already changed.
        for (SavedSessionSummary &call : pool) {
            // About one call in eight moves by -200 to 199 minutes, enough to pass neighbours that
            // begin 7 minutes apart.
            if (random.bounded(8) == 0)
                call.session.startedAt = call.session.startedAt.addSecs(60 * (qint64(random.bounded(400)) - 200));
            if (random.bounded(10) == 0)
                call.session.title += u"!"_s;
            // Roughly a third is left out of a round, which makes for removals now and arrivals
            // later.
            if (random.bounded(3) != 0)
                listed.append(call);
        }
        // Newest first. Starts can coincide after the shifts, and a stable sort keeps such calls
        // in pool order.
        std::stable_sort(listed.begin(), listed.end(), [](const SavedSessionSummary &x, const SavedSessionSummary &y) {
            return x.session.startedAt > y.session.startedAt;
        });
        model.update(listed);
        // Stops at the first mismatch, as a follower that has gone wrong once would make later
        // rounds fail too.
        ASSERT_EQ(follower.ids, idsOf(listed)) << "round " << round;
        for (const SavedSessionSummary &call : listed)
            if (follower.titles.contains(call.session.id))
                ASSERT_EQ(model.at(model.indexOf(call.session.id)).storedTitle, call.session.title);
    }
    EXPECT_EQ(follower.resets, 0);
}

TEST(SavedCallsModel, aRowShowsTheCallsDisplayTitleEvenWithoutAStoredOne)
{
    SavedCallsModel model;
    SavedSessionSummary untitled = listedCall(QUuid::createUuid(), QString(), 5);
    untitled.session.digest = u"Agreed to move the launch. Anna owns it."_s;
    model.update({ untitled });
    ASSERT_EQ(model.count(), 1);
    // The row takes the summary's own display title while the stored title stays empty, so the two
    // roles must not be merged.
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), untitled.displayTitle());
    EXPECT_FALSE(model.at(0).displayTitle.isEmpty());
    EXPECT_TRUE(model.data(model.index(0), SavedCallsModel::storedTitleRole).toString().isEmpty());
    EXPECT_EQ(model.data(model.index(0), SavedCallsModel::idRole).toUuid(), untitled.session.id);
}

} // namespace

} // namespace VELMORA_UNITY_ID
