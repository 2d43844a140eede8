/*
 * Checks that a transcript model reports the store's changes to its views correctly and at the
 * right moment. Random edits go into the store through StoreTestSeam, the event loop gets a turn,
 * and a copy built from the model's signals alone is compared with rows worked out straight from
 * the store. The comparison has to come after turn(), because the model holds changes back until
 * the operation has returned. Two smaller tests pin down that delay and the values the roles give
 * for a finished line and a provisional one.
 */
#include "Presentation/TranscriptModel.h"
#include "AppState/AppState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "support/TempHome.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <random>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

// Each call makes a new id, so two lines with equal text are still different rows to the model.
TranscriptEntry line(int second, const QString &text, TranscriptSource source = TranscriptSource::system)
{
    return TranscriptEntry(QUuid::createUuid(), source, text, start.addSecs(second));
}

// What a view holds when it follows the model's signals and nothing else: any change the model
// made without saying so, or said wrongly, leaves this copy behind the store.
class SignalMirror
{
public:
    // The connections have no receiver object and capture this, so the mirror has to stay at one
    // address and outlive the last signal it is sent. The model already holds the change when
    // these signals arrive, which is why the slots can call read().
    explicit SignalMirror(TranscriptModel &model)
        : m_model(model)
    {
        // Ascending order keeps the insert position within the list: for first 2 and last 3 on two
        // rows, row 2 goes in at the end and then row 3 after it.
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row)
                rows.insert(row, read(row));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
            [this](const QModelIndex &, int first, int last) { rows.remove(first, last - first + 1); });
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged, [this](const QModelIndex &from, const QModelIndex &to) {
                for (int row = from.row(); row <= to.row(); ++row)
                    rows[row] = read(row);
            });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] {
            ++resets;
            reload();
        });
        reload();
    }

    // Joins five roles into one string so that a row compares in one step. A role with no value
    // reads as an empty string, which expectedRows() has to match. The single arg() call fills all
    // places at once, so a percent sign in the text is not taken for a placeholder.
    QString read(int row) const
    {
        const QModelIndex at = m_model.index(row);
        return u"%1|%2|%3|%4|%5"_s.arg(at.data(TranscriptModel::IdRole).toString(),
            at.data(TranscriptModel::TextRole).toString(), at.data(TranscriptModel::AttributionLabelRole).toString(),
            at.data(TranscriptModel::ProvisionalRole).toString(), at.data(TranscriptModel::PolishedRole).toString());
    }
    void reload()
    {
        rows.clear();
        for (int row = 0; row < m_model.rowCount(); ++row)
            rows.append(read(row));
    }

    QStringList rows;
    int resets = 0;

private:
    TranscriptModel &m_model;
};

// The rows the store's state should show, in the mirror's form.
QStringList expectedRows(const AppState &store)
{
    QStringList rows;
    const QHash<QUuid, QString> polished = store.livePolish().polished().value();
    for (const TranscriptEntry &entry : store.recordingState().transcript.value()) {
        // Membership decides the flag, not a comparison of texts, so a polish equal to the
        // original still counts as polished.
        const bool isPolished = polished.contains(entry.id());
        rows.append(
            u"%1|%2|%3|false|%4"_s.arg(entry.id().toString(), isPolished ? polished.value(entry.id()) : entry.text(),
                entry.attributionLabel().value_or(QString()), isPolished ? u"true"_s : u"false"_s));
    }
    for (const ProvisionalLine &provisional : store.recording().provisionalLines()) {
        // A provisional line has no id, so the field before the first bar is empty, and its label
        // comes from the track alone.
        rows.append(u"|%1|%2|true|false"_s.arg(
            provisional.text, provisional.source == TranscriptSource::mic ? u"You"_s : u"Them"_s));
    }
    return rows;
}

using TranscriptModelTest = test::FacadeTest<>;

// Each seed starts from an empty store and runs 150 turns of one to four edits. The seeds are
// fixed, so the seed and step printed on a failure are enough to repeat the same edits.
TEST_F(TranscriptModelTest, generatedEditSequencesKeepTheRowsEqualToTheStoreAndResetOnlyOnAClear)
{
    for (const unsigned seed : { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u }) {
        std::mt19937 random(seed);
        // Gives 0 to bound - 1. A bound of 0 is raised to 1, so pick(0) is 0 instead of a division
        // by zero; callers still test size before using the result as a row.
        const auto pick = [&](int bound) { return int(random() % unsigned(std::max(1, bound))); };
        // The store belongs to the fixture and carries over from one seed to the next, so lines,
        // provisional text and polishes are emptied before the model first reads them.
        appstate::StoreTestSeam::clearTranscript(store);
        appstate::StoreTestSeam::setProvisional(store, QMap<TranscriptSource::Value, QString>());
        appstate::StoreTestSeam::setPolishedTranscript(store, QHash<QUuid, QString>());
        TranscriptModel model(store);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        SignalMirror mirror(model);
        int second = 0;
        int clears = 0;

        for (int step = 0; step < 150; ++step) {
            // Several edits in one turn, as one store operation makes them.
            const QStringList shownBefore = mirror.rows;
            const int editsThisTurn = 1 + pick(4);
            bool clearedThisTurn = false;
            for (int edit = 0; edit < editsThisTurn; ++edit) {
                const QList<TranscriptEntry> &lines = store.recordingState().transcript.value();
                const int size = int(lines.size());
                switch (pick(11)) {
                case 0:
                case 1:
                case 2: // a live line at the end
                    appstate::StoreTestSeam::insertLine(store, size, line(second += 2, u"line %1"_s.arg(step)));
                    break;
                case 3: // a late chunk lands before the tail
                    // pick(size + 1) can return size, so a late line may also land at the very
                    // end. It carries the current second, not an earlier one.
                    appstate::StoreTestSeam::insertLine(
                        store, pick(size + 1), line(second, u"late %1"_s.arg(step), TranscriptSource::mic));
                    break;
                case 4: // an earlier line rewritten (a drift recovery, an enhancement)
                    if (size > 0) {
                        const int row = pick(size);
                        appstate::StoreTestSeam::replaceLine(
                            store, row, lines.at(row).replacingText(u"rewritten %1"_s.arg(step)));
                    }
                    break;
                case 5: // a speaker rename
                    if (size > 0) {
                        const int row = pick(size);
                        test::renameLine(store, row, u"Speaker %1"_s.arg(pick(3)));
                    }
                    break;
                case 6: // an edit that keeps the length
                    // With the length unchanged, a model that compared only lengths would miss
                    // this edit.
                    if (size > 0)
                        test::rewriteLineKeepingItsLength(store, pick(size));
                    break;
                case 7: // an echo removed
                    if (size > 0)
                        appstate::StoreTestSeam::removeLines(store, pick(size));
                    break;
                case 8: { // a pass that rewrites a window of lines as new ones
                    QList<TranscriptEntry> next = lines;
                    const int from = pick(size + 1);
                    // Cut to the lines left after from: with size 5, from 4 and a pick of 3, one
                    // line is removed.
                    const int count = std::min(size - from, pick(4));
                    next.remove(from, count);
                    // The bound is drawn again on every pass, so the loop stops at random after
                    // zero to three new lines. The number removed is drawn separately, so the
                    // transcript may grow, shrink or keep its size.
                    for (int i = 0; i < pick(4); ++i)
                        next.insert(from + i, line(second, u"window %1.%2"_s.arg(step).arg(i)));
                    appstate::StoreTestSeam::setTranscript(store, next);
                    break;
                }
                case 9: { // the provisional tail or a polish moves
                    QMap<TranscriptSource::Value, QString> interim;
                    if (pick(3) > 0)
                        interim.insert(TranscriptSource::system, u"interim %1"_s.arg(step));
                    if (pick(3) == 0)
                        interim.insert(TranscriptSource::mic, u"mine %1"_s.arg(step));
                    appstate::StoreTestSeam::setProvisional(store, interim);
                    if (size > 0) {
                        QHash<QUuid, QString> polished = store.livePolish().polished().value();
                        polished.insert(lines.at(pick(size)).id(), u"Polished %1."_s.arg(step));
                        appstate::StoreTestSeam::setPolishedTranscript(store, polished);
                    }
                    break;
                }
                case 10:
                    if (pick(12) == 0) {
                        appstate::StoreTestSeam::clearTranscript(store);
                        clearedThisTurn = true;
                    }
                    break;
                }
            }
            ASSERT_EQ(mirror.rows, shownBefore) << "nothing reaches the view before the turn ends";
            const int resetsBefore = mirror.resets;
            turn();
            ASSERT_EQ(mirror.rows, expectedRows(store)) << "seed " << seed << " step " << step;
            ASSERT_EQ(model.lines(), store.recordingState().transcript.value());
            // Other edits must arrive as inserts, removals and changes; a reset would make a view
            // throw away what it keeps per row.
            if (!clearedThisTurn)
                ASSERT_EQ(mirror.resets, resetsBefore) << "seed " << seed << " step " << step;
            // Counts turns, not calls: two clears in one turn reach the view together and allow
            // one reset between them.
            clears += clearedThisTurn ? 1 : 0;
        }
        EXPECT_LE(mirror.resets, clears);
    }
}

// The two inserts are adjacent, yet they are expected as two rowsInserted signals, not merged into
// one for rows 0 to 1.
TEST_F(TranscriptModelTest, anOperationsEditsReachTheViewTogetherAfterItReturns)
{
    TranscriptModel model(store);
    int inserted = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    appstate::StoreTestSeam::insertLine(store, 0, line(1, u"first"_s));
    appstate::StoreTestSeam::insertLine(store, 1, line(2, u"second"_s));
    EXPECT_EQ(model.rowCount(), 0) << "a view never runs inside the store's operation";
    EXPECT_EQ(inserted, 0);
    turn();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(inserted, 2);
    EXPECT_EQ(model.index(1).data(TranscriptModel::TextRole).toString(), u"second"_s);
}

// The model is made after the edits, so it has to load lines, polish and tail when constructed; no
// turn() is needed. Row 0 is the finished line and row 1 the provisional one.
TEST_F(TranscriptModelTest, rolesDescribeALineAndItsProvisionalTail)
{
    const TranscriptEntry spoken(QUuid::createUuid(), TranscriptSource::mic, u"we ship friday"_s, start, std::nullopt,
        TranscriptionEngine::deepgram, TranscriptQualityMarker::recoveredRussianLanguageDrift, u"we sheep friday"_s,
        start.addSecs(3));
    appstate::StoreTestSeam::insertLine(store, 0, spoken);
    appstate::StoreTestSeam::setPolishedTranscript(
        store, QHash<QUuid, QString> { { spoken.id(), u"We ship Friday."_s } });
    appstate::StoreTestSeam::setProvisional(
        store, QMap<TranscriptSource::Value, QString> { { TranscriptSource::system, u"and the"_s } });
    TranscriptModel model(store);
    ASSERT_EQ(model.rowCount(), 2);

    const QModelIndex first = model.index(0);
    EXPECT_EQ(first.data(TranscriptModel::TextRole).toString(), u"We ship Friday."_s);
    EXPECT_EQ(first.data(Qt::DisplayRole).toString(), u"We ship Friday."_s);
    EXPECT_EQ(first.data(TranscriptModel::OriginalTextRole).toString(), u"we ship friday"_s);
    EXPECT_EQ(first.data(TranscriptModel::IdRole).toUuid(), spoken.id());
    EXPECT_EQ(first.data(TranscriptModel::SourceRole).toInt(), int(TranscriptSource::mic));
    // With no speaker set, the label falls back to the track, while SpeakerRole stays invalid so
    // the two cases can be told apart.
    EXPECT_EQ(first.data(TranscriptModel::AttributionLabelRole).toString(), u"You"_s);
    EXPECT_FALSE(first.data(TranscriptModel::SpeakerRole).isValid());
    EXPECT_EQ(first.data(TranscriptModel::TimestampRole).toDateTime(), start);
    EXPECT_EQ(first.data(TranscriptModel::EndTimestampRole).toDateTime(), start.addSecs(3));
    EXPECT_EQ(first.data(TranscriptModel::EngineRole).toInt(), int(TranscriptionEngine::deepgram));
    EXPECT_EQ(first.data(TranscriptModel::QualityMarkerRole).toInt(),
        int(TranscriptQualityMarker::recoveredRussianLanguageDrift));
    EXPECT_EQ(first.data(TranscriptModel::PreRecoveryTextRole).toString(), u"we sheep friday"_s);
    EXPECT_TRUE(first.data(TranscriptModel::PolishedRole).toBool());
    EXPECT_FALSE(first.data(TranscriptModel::ProvisionalRole).toBool());

    const QModelIndex tail = model.index(1);
    EXPECT_EQ(tail.data(TranscriptModel::TextRole).toString(), u"and the"_s);
    EXPECT_TRUE(tail.data(TranscriptModel::ProvisionalRole).toBool());
    EXPECT_FALSE(tail.data(TranscriptModel::IdRole).isValid());
    EXPECT_FALSE(tail.data(TranscriptModel::TimestampRole).isValid());
}

} // namespace

} // namespace VELMORA_UNITY_ID
