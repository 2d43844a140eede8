/*
 * Runs the CSV reader over literal texts and compares its results at three levels: the raw table,
 * the rows with named fields, and the import candidates made from them. The first tests fix which
 * headers count as an export and how quotes and line breaks split cells, and the later ones build
 * on that. Dates need the most care: a cell that a known format reads whole is a UTC instant or
 * keeps its written offset, while a day found inside a longer text becomes local midnight. The
 * last test needs no CSV and checks the speaker list and display title of a candidate alone.
 */
#include "Models/HistoryImport/GranolaCSVExport.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using GranolaCSVExport::Row;

// The time is pinned to UTC, so an expectation made here is the same instant whatever zone the
// machine is set to.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

TEST(GranolaCSVExport, recognisesTheAccountExportByItsHeader)
{
    // A title beside a date is refused, while a name with notes passes, and so does note_title
    // alone. Case, spaces, quotes and a leading byte-order mark do not matter. The two long rows
    // differ in where the known names stand: behind 4000 other units they no longer count, in
    // front of 5000 they do.
    const struct
    {
        const char *name;
        QString text;
        bool looks;
    } cases[] = {
        { "mixed case and a space", u"Title,Created At,Attendees,Summary,Transcript\r\nA,,,,\r\n"_s, true },
        { "byte-order mark first", u"\uFEFFtitle,transcript\n"_s, true },
        { "name and notes", u"Name,Notes\n"_s, true },
        { "title and a date only", u"Title,Date\n"_s, false },
        { "note_title alone", u"note_title\n"_s, true },
        { "quoted header cells", u"\"Title\",\"Summary, short\"\n"_s, true },
        { "empty", u""_s, false },
        { "blank lines and commas only", u"\n,,,\n\r\n"_s, false },
        { "header past the head", QString(4000, u'x') + u"title,summary\n"_s, false },
        { "long header: its first cells count", u"title,summary,"_s + QString(5000, u'x') + u"\n"_s, true },
    };
    for (const auto &c : cases)
        EXPECT_EQ(GranolaCSVExport::looksLikeExport(c.text), c.looks) << c.name;
}

TEST(GranolaCSVExport, readsTheGrammarOfQuotesBreaksAndSeparators)
{
    // A quote opens or closes quoting wherever it stands, so ab"c,d"e is the one cell abc,de.
    // Inside quotes, commas and breaks are text. A line whose cells are all empty gives no row,
    // and a quote still open at the end takes the rest of the text with it. Spaces around a cell
    // are kept.
    const struct
    {
        const char *name;
        QString text;
        QList<QStringList> table;
    } cases[] = {
        { "quoted comma, doubled quote, line break", u"a,\"x, \"\"y\"\"\nz\",b\n"_s,
            { { u"a"_s, u"x, \"y\"\nz"_s, u"b"_s } } },
        { "CRLF", u"a,b\r\nc,d\r\n"_s, { { u"a"_s, u"b"_s }, { u"c"_s, u"d"_s } } },
        { "CR only", u"a,b\rc,d"_s, { { u"a"_s, u"b"_s }, { u"c"_s, u"d"_s } } },
        { "blank and comma-only lines", u"a\n\n,,\r\n\rb\n"_s, { { u"a"_s }, { u"b"_s } } },
        { "quote inside a cell, text after a closing quote", u"ab\"c,d\"e,f\n"_s, { { u"abc,de"_s, u"f"_s } } },
        { "semicolons and tabs are ordinary", u"a;b\tc, d \n"_s, { { u"a;b\tc"_s, u" d "_s } } },
        { "unclosed quote runs to the end", u"a,\"b\nc,d"_s, { { u"a"_s, u"b\nc,d"_s } } },
        { "quote at the very end", u"a,\"b\""_s, { { u"a"_s, u"b"_s } } },
        { "empty", u""_s, {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(GranolaCSVExport::parse(c.text), c.table) << c.name;
}

TEST(GranolaCSVExport, readsRowsByTheirColumnsAndDates)
{
    // Exact names beat earlier substring ones; a short row leaves fields absent; extra cells ignored.
    const QString text
        = u"\uFEFFdocument_id,Name,note_title,Created At,People,Notes,Transcript\r\n"
          "n1,Weekly sync,x,2024-06-05T10:15:30.250Z,\" Alice ;Bob,, Carol \",Went well,\"Alice: Hi\r\nBob: Hey\"\r\n"
          "n2,,,1717582530000,,Summary only\r\n"
          "n3,,,2024-06-05\r\n"
          "n4,Short\r\n"
          "n5,Odd date,,\"Meeting on 5th June, 2024\"\r\n"_s;
    // Five records give four rows: n3 has an id and a date but no title, notes or transcript, so
    // it is dropped and index 2 holds n4.
    const QList<Row> rows = GranolaCSVExport::rows(text);
    ASSERT_EQ(rows.size(), 4);
    // People are split at commas and semicolons alike, trimmed, and empty names dropped. The line
    // break inside the transcript cell stays CRLF.
    EXPECT_EQ(rows.at(0),
        (Row { u"n1"_s, u"Weekly sync"_s, utc(2024, 6, 5, 10, 15, 30).addMSecs(250),
            { u"Alice"_s, u"Bob"_s, u"Carol"_s }, u"Went well"_s, u"Alice: Hi\r\nBob: Hey"_s }));
    // The date cell counts milliseconds: 1717582530000 / 1000 = 1717582530 seconds, which is
    // 10:15:30 UTC on that day.
    EXPECT_EQ(rows.at(1), (Row { u"n2"_s, u""_s, utc(2024, 6, 5, 10, 15, 30), {}, u"Summary only"_s, {} }));
    EXPECT_EQ(rows.at(2), (Row { u"n4"_s, u"Short"_s, {}, {}, {}, {} }));
    // No format reads it whole; the line scan finds the day, at local midnight.
    EXPECT_EQ(rows.at(3).createdAt, QDateTime(QDate(2024, 6, 5), QTime(0, 0), Qt::LocalTime));

    // Plain digits are a Unix time, in seconds or, when larger, in milliseconds: 10000000000 still
    // counts as seconds. A written offset is applied, so 10:15:30+02:00 is 08:15:30 UTC, and
    // slashed dates put the month first. A time after T without a zone fits no whole format; the
    // line scan then keeps the day and loses the time.
    const struct
    {
        QString cell;
        std::optional<QDateTime> date;
    } dates[] = {
        { u"2024-06-05T10:15:30+02:00"_s, utc(2024, 6, 5, 8, 15, 30) },
        { u"1717582530"_s, utc(2024, 6, 5, 10, 15, 30) },
        { u"1717582530000"_s, utc(2024, 6, 5, 10, 15, 30) },
        { u"10000000000"_s, QDateTime::fromSecsSinceEpoch(10'000'000'000, Qt::UTC) },
        { u"1,717,582,530"_s, std::nullopt },
        { u"2024-06-05 10:15:30"_s, utc(2024, 6, 5, 10, 15, 30) },
        { u"2024-06-05 10:15"_s, utc(2024, 6, 5, 10, 15) },
        { u"2024-06-05"_s, utc(2024, 6, 5) },
        { u"6/5/2024 9:05"_s, utc(2024, 6, 5, 9, 5) },
        { u"6/5/2024"_s, utc(2024, 6, 5) },
        { u"held Jun 5 2024 in Berlin"_s, std::nullopt },
        { u"held on 2024-06-05 in Berlin"_s, QDateTime(QDate(2024, 6, 5), QTime(0, 0), Qt::LocalTime) },
        { u"2024-06-05T10:15:30"_s, QDateTime(QDate(2024, 6, 5), QTime(0, 0), Qt::LocalTime) }, // no zone
        { u"soon"_s, std::nullopt },
    };
    for (const auto &c : dates) {
        // The quotes keep the commas of 1,717,582,530 inside one cell; without them the date
        // column would hold just the 1.
        const QList<Row> read = GranolaCSVExport::rows(u"title,date\nx,\""_s + c.cell + u"\"\n"_s);
        ASSERT_EQ(read.size(), 1);
        EXPECT_EQ(read.first().createdAt, c.date) << c.cell.toStdString();
    }
    EXPECT_TRUE(GranolaCSVExport::rows(u"title,summary\n"_s).isEmpty());
}

TEST(GranolaCSVExport, turnsRowsIntoMeetingsOfTheNotesTool)
{
    const QString text
        = u"id,title,created_at,attendees,summary,transcript\n"
          "a1,Kickoff,2024-06-05,\"Alice, Bob\",Agreed scope,\"Alice: Welcome\nBob: Thanks\n00:01:30 Alice: Next\"\n"
          "a2,,,,Only notes,\n"_s;
    const QList<HistoryImportCandidate> found = GranolaCSVExport::candidates(text, u"granola-export.csv"_s);
    ASSERT_EQ(found.size(), 2);
    const HistoryImportCandidate &kickoff = found.at(0);
    EXPECT_EQ(kickoff.tool, u"granola"_s);
    EXPECT_EQ(kickoff.title, u"Kickoff"_s);
    EXPECT_EQ(kickoff.startedAt, utc(2024, 6, 5));
    // The cell held only a day, yet the start is taken as the exact instant of UTC midnight, so
    // the flag stays off.
    EXPECT_FALSE(kickoff.startedAtIsDayOnly);
    EXPECT_EQ(kickoff.participants, QStringList({ u"Alice"_s, u"Bob"_s }));
    EXPECT_EQ(kickoff.sourceID, u"a1"_s);
    EXPECT_EQ(kickoff.sourceFileName, u"granola-export.csv"_s);
    EXPECT_EQ(kickoff.transcript.format, TranscriptFileFormat::speakerLines);
    EXPECT_EQ(kickoff.transcript.utterances.size(), 3);
    EXPECT_EQ(kickoff.transcript.notes, u"Agreed scope"_s);
    EXPECT_EQ(kickoff.transcript.titleHint, u"Kickoff"_s);
    // The file has no duration column; the last stamped line, 00:01:30, gives 60 + 30 = 90
    // seconds.
    EXPECT_EQ(kickoff.durationSeconds, 90);
    EXPECT_EQ(kickoff.transcript.durationHint, 90);
    EXPECT_EQ(kickoff.speakers(), QStringList({ u"Alice"_s, u"Bob"_s }));

    const HistoryImportCandidate &notes = found.at(1);
    EXPECT_TRUE(notes.transcript.utterances.isEmpty());
    // With no transcript lines the candidate carries just its notes, and the format says so.
    EXPECT_EQ(notes.transcript.format, TranscriptFileFormat::markdownNotes);
    EXPECT_EQ(notes.transcript.notes, u"Only notes"_s);
    EXPECT_EQ(notes.displayTitle(), u"Untitled meeting"_s);
    EXPECT_EQ(notes.durationSeconds, std::nullopt);
    EXPECT_NE(notes.id, kickoff.id);
}

TEST(HistoryImportCandidate, speakersAreTheDistinctNamesByScalarOrderElseTheParticipants)
{
    HistoryImportCandidate candidate;
    candidate.participants = { u"Zed"_s, u"Amy"_s };
    // Without utterances the participants come back in the order given, unsorted.
    EXPECT_EQ(candidate.speakers(), candidate.participants);
    // The script A is U+1D49C, above U+FFFD, but its first UTF-16 unit is 0xD835, below 0xFFFD.
    // Comparing code units instead of scalars would swap the last two names.
    candidate.transcript.utterances = { { u"𝒜da"_s, u"a"_s, 0 }, { std::nullopt, u"b"_s, 0 },
        { u"\uFFFDx"_s, u"c"_s, 0 }, { u"Bob"_s, u"d"_s, 0 }, { u""_s, u"e"_s, 0 }, { u"Bob"_s, u"f"_s, 0 } };
    // An absent name is left out, while an empty one counts as a name and sorts first; the
    // repeated name appears once.
    EXPECT_EQ(candidate.speakers(), QStringList({ u""_s, u"Bob"_s, u"\uFFFDx"_s, u"𝒜da"_s }));
    candidate.title = u" \n\t Sync \n"_s;
    EXPECT_EQ(candidate.displayTitle(), u"Sync"_s);
}

} // namespace VELMORA_UNITY_ID
