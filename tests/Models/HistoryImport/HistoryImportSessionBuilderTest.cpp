/*
 * Checks the steps an imported meeting passes through: its title is reduced to a key, repeats in
 * the same batch are dropped, it is compared with the saved calls, and it is turned into a call.
 * The title key serves both comparisons, so its rules are tested first. Many expectations sit on
 * the edge of a time window, two hours for a timed start and 36 hours for a start known only by
 * its day. Small helpers make candidates and saved calls with fresh ids, and their times are
 * counted from one fixed instant.
 */
#include "Models/HistoryImport/HistoryImportSessionBuilder.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

// In UTC, so that neither the machine's zone nor a clock change can shift the distances measured
// from it.
const QDateTime nine(QDate(2024, 6, 3), QTime(9, 0), QTimeZone::utc());

// The random id tells otherwise equal candidates apart. Because the tool has a default, two
// candidates with the same source id are the same item unless a test names another tool.
HistoryImportCandidate candidate(const QString &title, std::optional<QDateTime> start,
    std::optional<QString> sourceID = std::nullopt, const QString &tool = u"fathom-api"_s)
{
    HistoryImportCandidate made;
    made.id = QUuid::createUuid();
    made.tool = tool;
    made.title = title;
    made.startedAt = start;
    made.sourceID = sourceID;
    return made;
}

// Without an origin the call has no source item to match, which leaves its title and start.
SavedSession saved(const QString &title, const QDateTime &start, std::optional<ImportedCallOrigin> origin = {})
{
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = title;
    call.startedAt = start;
    call.importOrigin = origin;
    return call;
}

TEST(HistoryImportSessionBuilder, titleKeysIgnoreCaseAndPunctuationAcrossScripts)
{
    // A run of other characters becomes one space, and none stays at either end: "--Team  SYNC,
    // v2!!" gives "team sync v2". Accented and Cyrillic letters are kept, while № is dropped.
    const QString key = HistoryImportSessionBuilder::normalizedTitle(u"Q3 Planning"_s);
    EXPECT_EQ(key, u"q3 planning"_s);
    EXPECT_EQ(HistoryImportSessionBuilder::normalizedTitle(u"q3 — PLANNING!"_s), key);
    EXPECT_EQ(HistoryImportSessionBuilder::normalizedTitle(u"Kick-off! Café"_s), u"kick off café"_s);
    EXPECT_EQ(HistoryImportSessionBuilder::normalizedTitle(u"Встреча №2"_s), u"встреча 2"_s);
    // When no letter or digit is left, the title itself is the key, unchanged. "   " and " ?! "
    // therefore stay different, where an empty key would make them equal.
    EXPECT_EQ(HistoryImportSessionBuilder::normalizedTitle(u"   "_s), u"   "_s) << "nothing alphanumeric";
    EXPECT_EQ(HistoryImportSessionBuilder::normalizedTitle(u""_s), u""_s);
    EXPECT_EQ(HistoryImportSessionBuilder::normalizedTitle(u"--Team  SYNC, v2!!"_s), u"team sync v2"_s);
    EXPECT_EQ(HistoryImportSessionBuilder::normalizedTitle(u" ?! "_s), u" ?! "_s) << "nothing alphanumeric";
}

TEST(HistoryImportSessionBuilder, duplicatesAreTheSameSourceItemOrTheSameTitleWithinTwoHours)
{
    using List = QList<HistoryImportCandidate>;
    // Maps the survivors back to their positions in the input by id, so a case can state which of
    // two alike candidates was kept and in what order.
    const auto kept = [](const List &list) {
        QList<int> indices;
        const List result = HistoryImportSessionBuilder::deduplicated(list);
        for (const auto &c : result)
            for (int index = 0; index < list.size(); ++index)
                if (list.at(index).id == c.id)
                    indices.append(index);
        return indices;
    };
    // When both have a source id from the same tool, the id decides: equal ids are one item even
    // under titles A and B, different ids are two even with the same title and start. Otherwise
    // the title key and start decide, with 7200 seconds still a duplicate and 7201 not; without
    // starts, equal titles are both kept. In the last case the third start is 14400 seconds from
    // the first but 14400 - 10800 = 3600 from the second, so comparing with the first alone would
    // miss it.
    const QList<std::pair<List, QList<int>>> cases {
        { { candidate(u"Sync"_s, nine, u"1"_s), candidate(u"Sync"_s, nine, u"2"_s) }, { 0, 1 } },
        { { candidate(u"Sync"_s, nine), candidate(u"sync!"_s, nine.addSecs(7200)) }, { 0 } },
        { { candidate(u"Sync"_s, nine), candidate(u"Sync"_s, nine.addSecs(7201)) }, { 0, 1 } },
        { { candidate(u"A"_s, nine, u"1"_s), candidate(u"B"_s, std::nullopt, u"1"_s) }, { 0 } },
        { { candidate(u"Sync"_s, nine, u"1"_s, u"granola"_s), candidate(u"Sync"_s, nine, u"1"_s) }, { 0 } },
        { { candidate(u"Sync"_s, nine, u"1"_s, u"granola"_s), candidate(u"Other"_s, nine, u"1"_s) }, { 0, 1 } },
        { { candidate(u""_s, nine), candidate(u""_s, nine.addSecs(60)), candidate(u"   "_s, nine) }, { 0, 2 } },
        { { candidate(u"Sync"_s, std::nullopt), candidate(u"Sync"_s, std::nullopt) }, { 0, 1 } },
        { { candidate(u"Sync"_s, nine, u"1"_s), candidate(u"Sync"_s, nine, u"2"_s),
              candidate(u"Sync"_s, nine.addSecs(60)) },
            { 0, 1 } },
        { { candidate(u"Sync"_s, nine), candidate(u"Sync"_s, nine.addSecs(10'800)),
              candidate(u"SYNC"_s, nine.addSecs(14'400)) },
            { 0, 1 } },
    };
    for (int index = 0; index < cases.size(); ++index)
        EXPECT_EQ(kept(cases.at(index).first), cases.at(index).second) << "case " << index;
}

TEST(HistoryImportSessionBuilder, aCandidateIsAlreadyImportedMergesIntoTheNearestMatchOrIsNew)
{
    using D = HistoryImportDisposition;
    const ImportedCallOrigin origin { u"fathom-api"_s, u"42"_s, std::nullopt, std::nullopt, std::nullopt, nine };
    // Title and date are far from the candidate's, so nothing but the origin can match this call.
    const SavedSession imported = saved(u"Whatever"_s, nine.addDays(-30), origin);
    const SavedSession before = saved(u"Design review"_s, nine.addSecs(-1800));
    const SavedSession after = saved(u"Design review"_s, nine.addSecs(1800));
    const SavedSession exact = saved(u"Design review"_s, nine.addSecs(7200));
    const SavedSession untitled = saved(QString(), nine);
    const SavedSession similar = saved(u"Weekly design review"_s, nine.addSecs(3600));

    // The source item outranks title and time: the other call has the same title 1800 seconds away
    // and is listed first, yet the imported one is found.
    EXPECT_EQ(
        HistoryImportSessionBuilder::disposition(candidate(u"Design review"_s, nine, u"42"_s), { before, imported }),
        D::alreadyImported(imported.id));
    // Item 43 is not item 42, and without a start there is no distance to measure.
    EXPECT_EQ(
        HistoryImportSessionBuilder::disposition(candidate(u"x"_s, std::nullopt, u"43"_s), { imported }), D::makeNew());
    EXPECT_EQ(HistoryImportSessionBuilder::disposition(candidate(u"Design review"_s, nine), { after, before }),
        D::mergesInto(after.id, u"Design review"_s))
        << "equal distance: the one listed first";
    // The window includes its edge: 7200 seconds apart merges, and a start one second earlier,
    // 7201 apart, makes a new call.
    EXPECT_EQ(HistoryImportSessionBuilder::disposition(candidate(u"Design review"_s, nine), { exact }),
        D::mergesInto(exact.id, u"Design review"_s));
    EXPECT_EQ(HistoryImportSessionBuilder::disposition(candidate(u"Design review"_s, nine.addSecs(-1)), { exact }),
        D::makeNew());
    // Two untitled meetings at the same instant do not merge here, although deduplicated drops the
    // second of two untitled candidates a minute apart.
    EXPECT_EQ(HistoryImportSessionBuilder::disposition(candidate(u""_s, nine), { untitled }), D::makeNew());
    EXPECT_EQ(HistoryImportSessionBuilder::disposition(candidate(u"Design review"_s, nine), { similar }),
        D::mergesInto(similar.id, u"Weekly design review"_s))
        << "a timed start accepts a similar title";

    HistoryImportCandidate day
        = candidate(u"Design review"_s, QDateTime(QDate(2024, 6, 3), QTime(0, 0), QTimeZone::utc()));
    // Midnight now stands for the whole day, so the window grows to 129600 seconds, or 36 hours;
    // 129601 is outside it.
    day.startedAtIsDayOnly = true;
    const SavedSession late = saved(u"design review"_s, day.startedAt->addSecs(129600));
    EXPECT_EQ(HistoryImportSessionBuilder::disposition(day, { late }), D::mergesInto(late.id, u"design review"_s));
    EXPECT_EQ(
        HistoryImportSessionBuilder::disposition(day, { saved(u"Design review"_s, day.startedAt->addSecs(129601)) }),
        D::makeNew());
    EXPECT_EQ(HistoryImportSessionBuilder::disposition(day, { saved(u"Weekly design review"_s, *day.startedAt) }),
        D::makeNew())
        << "a day-only start needs the same title key";
}

TEST(HistoryImportSessionBuilder, aCandidateBecomesACallOfTheOwnerWithItsOriginDigestAndNotes)
{
    HistoryImportCandidate meeting = candidate(u"  Kickoff \n"_s, nine, u"rec-1"_s);
    meeting.sourceFileName = u"kickoff.vtt"_s;
    meeting.durationSeconds = 1800;
    meeting.transcript.utterances = { { u"Ann"_s, u"Hello"_s, 0 }, { u"Bob"_s, u"Hi"_s, 4.5 } };
    meeting.transcript.notes = u"Agenda"_s;
    const QUuid batch = QUuid::createUuid();
    // Handed in instead of read from the clock, so the saving time can be compared exactly; two
    // days' distance would show a start and a saving time mixed up.
    const QDateTime now = nine.addDays(2);
    // The label appears in the digest and above the notes, while the origin keeps the tool's own
    // id, fathom-api.
    const SavedSession call = HistoryImportSessionBuilder::session(meeting, u"account:me"_s, batch, u"Fathom"_s, now);
    EXPECT_EQ(call.title, u"Kickoff"_s);
    EXPECT_EQ(call.startedAt, nine);
    EXPECT_EQ(call.savedAt, now);
    EXPECT_EQ(call.ownerAccountID, u"account:me"_s);
    EXPECT_EQ(call.goal, QString());
    ASSERT_EQ(call.entries.size(), 2);
    // Entries carry absolute times: the start plus the utterance's offset, here 4.5 seconds or
    // 4500 ms.
    EXPECT_EQ(call.entries.at(1).timestamp(), nine.addMSecs(4500));
    EXPECT_EQ(call.digest, u"Imported from Fathom · 2 speakers: Ann, Bob · 2 lines · 30 min"_s);
    EXPECT_EQ(call.contextNotes, u"Fathom notes:\nAgenda"_s);
    EXPECT_EQ(
        call.importOrigin, (ImportedCallOrigin { u"fathom-api"_s, u"rec-1"_s, u"kickoff.vtt"_s, batch, 1800, now }));
    EXPECT_FALSE(call.aiHistory);
    EXPECT_FALSE(call.polishedLines);

    // A blank title, no start, no utterances and empty notes: each has its own fallback below.
    HistoryImportCandidate notes = candidate(u" "_s, std::nullopt);
    notes.participants = { u"Zed"_s, u"Amy"_s };
    notes.durationSeconds = 600;
    notes.transcript.notes = u""_s;
    const SavedSession notesOnly = HistoryImportSessionBuilder::session(notes, u"o"_s, batch, u"Granola"_s, now);
    EXPECT_EQ(notesOnly.title, u"Untitled meeting"_s);
    // Without a start of its own the call is placed at the time of the import.
    EXPECT_EQ(notesOnly.startedAt, now);
    EXPECT_TRUE(notesOnly.entries.isEmpty());
    EXPECT_FALSE(notesOnly.contextNotes) << "empty notes are none";
    // With no utterances the speakers are the participants in their given order, and the closing
    // clause is added. 600 / 60 = 10 minutes.
    EXPECT_EQ(notesOnly.digest,
        u"Imported from Granola · 2 speakers: Zed, Amy · 0 lines · 10 min · notes only, no transcript in the export"_s);
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
