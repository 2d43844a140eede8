/*
 * Feeds short transcripts in the known export shapes to the parsers and compares utterances, notes
 * and hints by value. The small readers for time codes, dates and speaker prefixes come first,
 * then the formats. Some tests go through parse, which detects the format from the extension and
 * the beginning of the text before reading it; others call one format's parser directly, on lines
 * that detection would send elsewhere. Later tests cover stopping a long parse through a callback,
 * the precedence among formats, and their names. Utterance times are offsets in seconds.
 */
#include "Models/HistoryImport/TranscriptFileParsers.h"
#include "Platform/Text/UnicodeText.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace parsers = velmora::TranscriptFileParsers;
using Utterance = FirefliesPastCalls::Utterance;

// Local, because the line scan finds a day without a zone. QDateTime compares instants, so UTC
// midnight would not be equal on a machine with another offset.
QDateTime localDay(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
}

TEST(TranscriptFileParsers, readsTimecodes)
{
    // Up to three pieces are read, each worth sixty of the next: 1:02:03 is 3600 + 120 + 3 = 3723.
    // A piece may exceed 59, so 75:99 is 75 * 60 + 99 = 4599, and an empty piece counts as 0. A
    // comma serves as decimal point. The highest time accepted is 70389527 * 3600 + 59 * 60 + 59 =
    // 253402300799; one second more gives no value.
    const struct
    {
        QString text;
        std::optional<double> seconds;
    } cases[] = {
        { u"1:02:03"_s, 3723 },
        { u"00:00:01,500"_s, 1.5 },
        { u" 90\t"_s, 90 },
        { u"75:99"_s, 4599 },
        { u"::5"_s, 5 },
        { u"1:2:3:4"_s, std::nullopt },
        { u""_s, std::nullopt },
        { u"  "_s, std::nullopt },
        { u"1:xx"_s, std::nullopt },
        { u"1: 5"_s, std::nullopt }, // a piece never starts with white space
        { u"0:nan"_s, std::nullopt },
        { u"inf"_s, std::nullopt },
        { u"١:٠٥"_s, std::nullopt }, // other digits than the C library's
        // No saved date lies past the year 9999, so neither does a time from a start in 1970.
        { u"70389527:59:59"_s, 253'402'300'799 },
        { u"70389528:00:00"_s, std::nullopt },
        { u"99999999:00:00,000"_s, std::nullopt },
        { u"1e300"_s, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsers::timecodeSeconds(c.text), c.seconds) << c.text.toStdString();
}

TEST(TranscriptFileParsers, findsDatesInLinesWhateverTheProcessLocale)
{
    // A default-constructed QLocale is a copy of the current default, kept to be put back at the
    // end.
    const QLocale previous;
    // Reading month names through the default locale would now refuse "June" and accept "Juni";
    // the table demands the opposite.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Something shaped like a date that is no real day, such as 2024-13-45, does not end the
    // search: the later date in the same line is still found. Weekdays, ordinal endings and the
    // words around a date are passed over.
    const struct
    {
        QString line;
        std::optional<QDateTime> date;
    } cases[] = {
        { u"Recorded 2024-06-05 at the office"_s, localDay(2024, 6, 5) },
        { u"Recorded 2024/06/05"_s, localDay(2024, 6, 5) },
        { u"Meeting on 5th June, 2024"_s, localDay(2024, 6, 5) },
        { u"Jun 5, 2024 · 10:00"_s, localDay(2024, 6, 5) },
        { u"Wednesday, June 5, 2024"_s, localDay(2024, 6, 5) },
        { u"22 March 2023"_s, localDay(2023, 3, 22) },
        { u"2024-13-45 then 5 June 2024"_s, localDay(2024, 6, 5) },
        { u"Juni 5, 2024"_s, std::nullopt },
        { u"no date here"_s, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsers::dateInLine(c.line), c.date) << c.line.toStdString();
    // The default locale belongs to the whole process. EXPECT_EQ goes on after a failure, so this
    // line is still reached; an ASSERT in the loop could return early and leave later tests with
    // the German default.
    QLocale::setDefault(previous);
}

TEST(TranscriptFileParsers, splitsSpeakerPrefixes)
{
    using Split = std::optional<std::pair<QString, QString>>;
    // The first colon splits, so later ones stay in the text, and a bracketed part after the name
    // is dropped. What stands before it must look like a name, and something other than white
    // space must follow. "Alexandrina Bartholomew" has 11 + 1 + 11 = 23 units, which makes its
    // colon the 24th; one more letter moves the colon to the 25th.
    const struct
    {
        QString line;
        Split split;
    } cases[] = {
        { u"Alice Smith (Acme Corp): Let's start. Agenda: two items"_s,
            std::pair { u"Alice Smith"_s, u"Let's start. Agenda: two items"_s } },
        { u"Élodie: bonjour"_s, std::pair { u"Élodie"_s, u"bonjour"_s } },
        { u"Speaker 2:  yes"_s, std::pair { u"Speaker 2"_s, u"yes"_s } },
        { u"note: lower case"_s, std::nullopt },
        { u"Alice:   "_s, std::nullopt },
        { u"Mary Ann Van Dyke: four words"_s, std::nullopt },
        { u"no colon here"_s, std::nullopt },
        // The colon early in the line, at the edge of the first 24 units and past it.
        { u"Alexandrina Bartholomew: hi"_s, std::pair { u"Alexandrina Bartholomew"_s, u"hi"_s } },
        { u"Alexandrina Bartholomews: hi"_s, std::pair { u"Alexandrina Bartholomews"_s, u"hi"_s } },
        { u"Speaker Number Twentyfive (Acme Corporation): hi"_s,
            std::pair { u"Speaker Number Twentyfive"_s, u"hi"_s } },
        { u"we should ship the draft by Thursday: ok"_s, std::nullopt },
        { u"Ólafur Arnalds: góðan daginn"_s, std::pair { u"Ólafur Arnalds"_s, u"góðan daginn"_s } },
        { u"李雷: 你好"_s, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsers::splitSpeakerPrefix(c.line), c.split) << c.line.toStdString();
}

TEST(TranscriptFileParsers, trimsAnOwnTextAsUnicodeTrimmingDoes)
{
    // The expected value comes from text::trimmed itself, so the two ways of trimming cannot drift
    // apart. The samples put ASCII white space, a no-break space and a line separator at the ends,
    // and one has nothing else.
    for (const QString &text : { u"  said \r\n"_s, u"said\r\n\u00a0"_s, u"\u2028said\t\n"_s, u"said"_s, u" \n"_s }) {
        // trimmedOwn gets a string of its own that it may change; text stays whole for the
        // comparison.
        QString own = text;
        EXPECT_EQ(parsers::trimmedOwn(own), text::trimmed(text)) << text.toStdString();
    }
}

TEST(TranscriptFileParsers, groupsLeaveOutGroupsThatTookNoPart)
{
    // The optional group took no part, so c moves from third place to second. With such a pattern
    // a caller cannot rely on a group's number.
    EXPECT_EQ(parsers::groups(u"(a)(b)?(c)"_s, u"xac"_s), QStringList({ u"a"_s, u"c"_s }));
    // A match without capturing groups is an empty list, whereas the invalid pattern below gives
    // no list at all.
    EXPECT_EQ(parsers::groups(u"a+"_s, u"baa"_s), QStringList());
    // The result is the first group, not the matched text, so a pattern without groups has nothing
    // to return.
    EXPECT_EQ(parsers::firstMatch(u"a+"_s, u"baa"_s), std::nullopt);
    EXPECT_EQ(parsers::groups(u"(unclosed"_s, u"unclosed"_s), std::nullopt);
    // Unicode meaning of \s and \b.
    EXPECT_EQ(parsers::firstMatch(uR"(^(\S+)\s(\S+)$)"_s, u"Zoë\u2003Ørsted"_s), u"Zoë"_s);
    // Without Unicode rules é would be no word character, there would be no boundary before it,
    // and the match would fail.
    EXPECT_EQ(parsers::firstMatch(uR"(\b(é\w+)\b)"_s, u"un été chaud"_s), u"été"_s);
}

TEST(TranscriptFileParsers, readsWebVttAndSrtCues)
{
    // The extension is txt, so the format has to come from the WEBVTT line. The note, the cue
    // number and the settings after the end time are not speech. A voice tag gives the speaker,
    // without its class .loud or the extra spaces; other tags are removed, &amp; is decoded, and
    // the two text lines of a cue are joined by a space.
    const ImportedTranscript vtt = parsers::parse(u"WEBVTT\n\nNOTE recorded by the meeting app\n\n"
                                                  "1\n00:00:01.000 --> 00:00:04.000 align:start position:10%\n"
                                                  "<v.loud Alice>Salt &amp; pepper</v>\n\n"
                                                  "00:00:04.500 --> 00:00:06.000\n<v   Bob Jones>Next <i>slide</i>,\n"
                                                  "please</v>\n"_s,
        u"txt"_s);
    EXPECT_EQ(vtt.format, TranscriptFileFormat::vtt);
    EXPECT_EQ(vtt.utterances,
        (QList<Utterance> {
            { u"Alice"_s, u"Salt & pepper"_s, 1.0 }, { u"Bob Jones"_s, u"Next slide, please"_s, 4.5 } }));
    // The end of the last cue, not its start at 4.5.
    EXPECT_EQ(vtt.durationHint, 6.0);

    const ImportedTranscript srt = parsers::parse(u"1\r\n00:00:01,000 --> 00:00:02,500\r\nCarol: Hello there\r\n\r\n"
                                                  "2\r\nbroken --> 00:00:05,000\r\nstill talking\r\n\r\n"
                                                  "3\r\n00:00:06,000 --> 00:00:07,000\r\n\r\n"_s,
        u"txt"_s);
    EXPECT_EQ(srt.format, TranscriptFileFormat::srt);
    // The second cue's start cannot be read, so it takes the end of the cue before, 2.5.
    EXPECT_EQ(srt.utterances,
        (QList<Utterance> { { u"Carol"_s, u"Hello there"_s, 1.0 }, { std::nullopt, u"still talking"_s, 2.5 } }));
    // The third cue has times but no words: it gives no utterance and does not lengthen the call
    // to 7.0.
    EXPECT_EQ(srt.durationHint, 5.0);

    const ImportedTranscript unreadStart = parsers::parseCues(u"x --> y\nfirst\n"_s);
    // With no readable time and no cue before it, the start falls back to 0, and the duration
    // stays unknown.
    EXPECT_EQ(unreadStart.utterances, (QList<Utterance> { { std::nullopt, u"first"_s, 0 } }));
    EXPECT_EQ(unreadStart.durationHint, std::nullopt);
}

TEST(TranscriptFileParsers, readsRecorderExports)
{
    // The recorder's text export: name, two spaces and the time, or name and time on two lines.
    const ImportedTranscript otter = parsers::parse(u"Weekly sync\nJun 5, 2024\n\n"
                                                    "Alice Smith  0:05\nWelcome, everyone.\nLet's begin.\n\n"
                                                    "Bob\n1:02:03\nThanks.\n\n"
                                                    "Transcribed by the recorder\n"_s,
        u"txt"_s);
    EXPECT_EQ(otter.format, TranscriptFileFormat::otterText);
    // Lines before the first header give no utterance. After a header, lines are joined by spaces
    // until the next one, across blank lines too, which is why the closing line of the export ends
    // up in the last turn.
    EXPECT_EQ(otter.utterances,
        (QList<Utterance> { { u"Alice Smith"_s, u"Welcome, everyone. Let's begin."_s, 5 },
            { u"Bob"_s, u"Thanks. Transcribed by the recorder"_s, 3723 } }));
    // Headers carry no end times, so the duration is the start of the last turn: 3600 + 120 + 3.
    EXPECT_EQ(otter.durationHint, 3723);

    // 70 characters, ten more than a speaker's name may keep; the rest is cut off in the expected
    // utterance.
    const QString longName = QString(u'A') + QString(69, u'a');
    const ImportedTranscript fireflies = parsers::parse(u"Quarterly planning\nAttendees: Alice, Bob\n"
                                                        "Date: 5th June, 2024\n\n"
                                                        "00:00 - UNIDENTIFIED speaker\nGood morning.\n\n"
                                                        "01:10 - "_s
            + longName + u"\nHi\nall.\n"_s,
        u"txt"_s);
    EXPECT_EQ(fireflies.format, TranscriptFileFormat::firefliesText);
    EXPECT_EQ(fireflies.titleHint, u"Quarterly planning"_s);
    EXPECT_EQ(fireflies.dateHint, localDay(2024, 6, 5));
    // "UNIDENTIFIED speaker" is read as no speaker, not as a name. The second stamp, 01:10, is 70
    // seconds.
    EXPECT_EQ(fireflies.utterances,
        (QList<Utterance> { { std::nullopt, u"Good morning."_s, 0 }, { longName.left(60), u"Hi all."_s, 70 } }));
    EXPECT_EQ(fireflies.durationHint, 70);
}

TEST(TranscriptFileParsers, readsHeadersAtTheEdgesOfTheirShapes)
{
    // Lines are turned away before the patterns only where the patterns could not match them.
    using Reader = ImportedTranscript (*)(const QString &);
    // The readers are called directly, because detection wants two headers before it picks the
    // Otter or Fireflies format. White space after the time, a no-break space included, still
    // leaves a header; a full stop or a fourth time piece does not, and without a header there are
    // no utterances. In the Fireflies shape a hyphen separates time and name, and an en dash is
    // refused.
    const struct
    {
        Reader read;
        QString text;
        QList<Utterance> expected;
    } rows[] = {
        { parsers::parseOtterText, u"Alice Smith  0:05 \t\nHello"_s, { { u"Alice Smith"_s, u"Hello"_s, 5 } } },
        { parsers::parseOtterText, u"Alice Smith  0:05\u00a0\nHello"_s, { { u"Alice Smith"_s, u"Hello"_s, 5 } } },
        { parsers::parseOtterText, u"Alice Smith  0:05.\nHello"_s, {} },
        { parsers::parseOtterText, u"Bob\n 01:02:03 \nThanks"_s, { { u"Bob"_s, u"Thanks"_s, 3723 } } },
        { parsers::parseOtterText, u"Bob\n01:02:03:04\nThanks"_s, {} },
        { parsers::parseFirefliesText, u"00:05 - Alice\nHi"_s, { { u"Alice"_s, u"Hi"_s, 5 } } },
        { parsers::parseFirefliesText, u"00:05 \u2013 Alice\nHi"_s, {} },
        { parsers::parseGoogleMeetTranscript, u"Transcript\n00:01:02\nAlice: Hi"_s, { { u"Alice"_s, u"Hi"_s, 62 } } },
    };
    for (const auto &row : rows)
        EXPECT_EQ(row.read(row.text).utterances, row.expected) << row.text.toStdString();
}

TEST(TranscriptFileParsers, readsTheMeetTranscriptDocument)
{
    const ImportedTranscript meet = parsers::parse(u"Design review – 2024/06/05 10:00 CEST – Transcript\n"
                                                   "Attendees\nAlice Smith, Bob Jones\n\nTranscript\n"
                                                   "00:00:00\nAlice Smith: Shall we start?\nThe deck is shared.\n"
                                                   "00:01:02\nYes, go ahead.\nBob Jones: Thanks.\n"
                                                   "Meeting ended after 00:30:12 👋\n"
                                                   "00:40:00\nAlice Smith: never read\n"_s,
        u"txt"_s);
    EXPECT_EQ(meet.format, TranscriptFileFormat::googleMeetTranscript);
    // The title ends at the first spaced dash; the date and time behind it are left out.
    EXPECT_EQ(meet.titleHint, u"Design review"_s);
    // The lines between the title line and the Transcript heading become the notes.
    EXPECT_EQ(meet.notes, u"Attendees\nAlice Smith, Bob Jones"_s);
    // A line without a prefix joins the turn before it, but a stamp ends both the turn and its
    // speaker. "Yes, go ahead." comes right after 00:01:02, so it has no speaker, and both turns
    // of that block start at 62.
    EXPECT_EQ(meet.utterances,
        (QList<Utterance> { { u"Alice Smith"_s, u"Shall we start? The deck is shared."_s, 0 },
            { std::nullopt, u"Yes, go ahead."_s, 62 }, { u"Bob Jones"_s, u"Thanks."_s, 62 } }));
    // The line about the meeting's end stops the reading. Neither its 00:30:12 nor the block at
    // 00:40:00 counts, so the last stamp read is 62.
    EXPECT_EQ(meet.durationHint, 62);
}

TEST(TranscriptFileParsers, readsTimedAndSpeakerLines)
{
    const ImportedTranscript timed = parsers::parse(u"Standup\nheld 2024-06-05\n[10:00] Alice: Morning\n"
                                                    "(10:05.250) Bob: Hi\nand welcome\n10:07 \n"_s,
        u"txt"_s);
    EXPECT_EQ(timed.format, TranscriptFileFormat::speakerLines); // speaker prefixes dominate
    // Calls the timed-line parser itself, since parse would hand these lines to the speaker-line
    // parser.
    const ImportedTranscript asTimed = parsers::parseTimedLines(u"Standup\nheld 2024-06-05\n[10:00] Alice: Morning\n"
                                                                "(10:05.250) Bob: Hi\nand welcome\n"_s);
    EXPECT_EQ(asTimed.titleHint, u"Standup"_s);
    EXPECT_EQ(asTimed.dateHint, localDay(2024, 6, 5));
    // Offsets count from the first stamp: 10:00 is 600 seconds and becomes 0, and 10:05.250 is
    // 605.25 and becomes 5.25.
    EXPECT_EQ(asTimed.utterances,
        (QList<Utterance> { { u"Alice"_s, u"Morning"_s, 0 }, { u"Bob"_s, u"Hi and welcome"_s, 5.25 } }));
    EXPECT_EQ(asTimed.durationHint, 5.25);

    // Three of the four lines begin with a stamp and none names a speaker, so the text is read as
    // timed lines.
    const ImportedTranscript plainTimed
        = parsers::parse(u"00:10 opening remarks\nnot timed\n00:20 questions\n01:00 wrap up\n"_s, u"log"_s);
    EXPECT_EQ(plainTimed.format, TranscriptFileFormat::timedLines);
    // The line without a stamp joins the one before it, so four lines make three utterances.
    EXPECT_EQ(plainTimed.utterances.size(), 3);
    EXPECT_EQ(plainTimed.utterances.first().text, u"opening remarks not timed"_s);

    const ImportedTranscript speakers
        = parsers::parse(u"Alice: Hello\n\nBob: Hi\nsecond thought\n1:30 Alice: Bye\n"_s, u"txt"_s);
    EXPECT_EQ(speakers.format, TranscriptFileFormat::speakerLines);
    // Here a line without a prefix becomes an utterance of its own under the last speaker, instead
    // of joining the text before it as in timed lines. The stamp 1:30 gives 90.
    EXPECT_EQ(speakers.utterances,
        (QList<Utterance> { { u"Alice"_s, u"Hello"_s, 0 }, { u"Bob"_s, u"Hi"_s, 0 },
            { u"Bob"_s, u"second thought"_s, 0 }, { u"Alice"_s, u"Bye"_s, 90 } }));
    EXPECT_EQ(speakers.durationHint, 90);
    // Without a stamp each offset is 0, and that must not pass for a known length of zero.
    EXPECT_EQ(parsers::parseSpeakerLines(u"Alice: Hello\nBob: Hi\n"_s).durationHint, std::nullopt);

    // Ten speakers taking turns twice: more names than the parser keeps close at hand.
    QString turns;
    QList<Utterance> expectedTurns;
    // Names repeat after ten turns: turn 10 is "Speaker 0" again, so each name has to be
    // recognised a second time after all the others.
    for (int turn = 0; turn < 20; ++turn) {
        const QString name = u"Speaker %1"_s.arg(turn % 10);
        turns += name + u": line %1\n"_s.arg(turn);
        expectedTurns.append({ name, u"line %1"_s.arg(turn), 0 });
    }
    EXPECT_EQ(parsers::parseSpeakerLines(turns).utterances, expectedTurns);

    // Line ends of every kind: CRLF and a lone CR each end one line, wherever they fall.
    const ImportedTranscript mixedEnds
        = parsers::parse(u"\r0:01 Alice: a\r\r\nBob: b\r\n\r\n0:09 Carol: c\r"_s, u"txt"_s);
    EXPECT_EQ(mixedEnds.format, TranscriptFileFormat::speakerLines);
    // Stamps count as written here, so the first turn is at 1, not 0 as it would be in timed
    // lines. A turn without a stamp takes the last one seen, which puts the second turn at 1 too.
    EXPECT_EQ(mixedEnds.utterances,
        (QList<Utterance> { { u"Alice"_s, u"a"_s, 1 }, { u"Bob"_s, u"b"_s, 1 }, { u"Carol"_s, u"c"_s, 9 } }));

    // Lines of white space other than spaces and tabs, alone, after a stamp or after a name, say nothing.
    EXPECT_EQ(parsers::parseSpeakerLines(u"Alice: a\n\v\n0:05 \u2028\nBob: \f\nBob: b\n"_s).utterances,
        (QList<Utterance> { { u"Alice"_s, u"a"_s, 0 }, { u"Bob"_s, u"b"_s, 5 } }));
    // A stamp with only white space behind it adds neither an utterance nor text to the one
    // before. In the speaker lines above, the empty 0:05 still moves the time on, which is why the
    // next turn there is at 5.
    EXPECT_EQ(parsers::parseTimedLines(u"0:00 a\n0:05 \v\v\n0:09 \u2029\n"_s).utterances,
        (QList<Utterance> { { std::nullopt, u"a"_s, 0 } }));
}

// Stamps of every shape the timed-line reading meets, those read by hand and those left to its
// pattern: brackets, fractions, tabs, white space beyond ASCII, digits too many or too few.
TEST(TranscriptFileParsers, readsEveryShapeOfTimedLine)
{
    // The accepted shape has one or two digits in the first place, two in the seconds and up to
    // three in a fraction after a point or comma, followed by white space. Brackets need not come
    // in pairs, so "1:02:03]" passes. Digits outside ASCII are refused.
    const struct
    {
        QString line;
        std::optional<double> offset; // none: the line is no timed line and joins the one before
        std::optional<QString> speaker;
        QString text;
    } rows[] = {
        { u"[01:02] Bob joins"_s, 62, std::nullopt, u"Bob joins"_s },
        { u"(1:02:03.5) next"_s, 3723.5, std::nullopt, u"next"_s },
        { u"01:02,123\tcomma fraction"_s, 62.123, std::nullopt, u"comma fraction"_s },
        { u"1:02:03] half a bracket"_s, 3723, std::nullopt, u"half a bracket"_s },
        { u"00:05\t\t  tabs first"_s, 5, std::nullopt, u"tabs first"_s },
        { u"00:07 Alice: with a speaker"_s, 7, u"Alice"_s, u"with a speaker"_s },
        { u"01:02\u00a0no-break space"_s, 62, std::nullopt, u"no-break space"_s },
        { u"01:02 \u000bvertical tab"_s, 62, std::nullopt, u"vertical tab"_s },
        { u"01:02 \u00e9t\u00e9 first"_s, 62, std::nullopt, u"\u00e9t\u00e9 first"_s },
        { u"01:02.1234 four fraction digits"_s, std::nullopt, std::nullopt, {} },
        { u"123:45 three hour digits"_s, std::nullopt, std::nullopt, {} },
        { u"01:02:3 one second digit"_s, std::nullopt, std::nullopt, {} },
        { u"01:02. a stop"_s, std::nullopt, std::nullopt, {} },
        { u"01:02x glued"_s, std::nullopt, std::nullopt, {} },
        { u"\u0661:\u0660\u0662 Arabic-Indic digits"_s, std::nullopt, std::nullopt, {} },
    };
    for (const auto &row : rows) {
        // The line at 00:00 sets the base for the offsets, so each row's stamp is its own offset.
        // It also gives a line that is not timed something to join.
        const ImportedTranscript read = parsers::parseTimedLines(u"00:00 start\n"_s + row.line);
        // A refused line must arrive whole, including the part that resembles a stamp: "start", a
        // space, then the line as it was.
        const QList<Utterance> expected = row.offset
            ? QList<Utterance> { { std::nullopt, u"start"_s, 0 }, { row.speaker, row.text, *row.offset } }
            : QList<Utterance> { { std::nullopt, u"start "_s + row.line, 0 } };
        EXPECT_EQ(read.utterances, expected) << row.line.toStdString();
    }
}

TEST(TranscriptFileParsers, readsMarkdownNotesAndPlainText)
{
    // The extension is in capitals to show that case does not matter. The text mixes bold speaker
    // lines, a transcript section and ordinary notes, which must be told apart.
    const ImportedTranscript notes = parsers::parse(u"# Customer call\n\nDate: June 5, 2024\n"
                                                    "**Alice** [00:01:02]: Opening\n"
                                                    "## Transcript\nBob: First point\ncontinued\n"
                                                    "## Action items\n- Send the deck\n**Bob**: Will do\n"_s,
        u"MD"_s);
    EXPECT_EQ(notes.format, TranscriptFileFormat::markdownNotes);
    EXPECT_EQ(notes.titleHint, u"Customer call"_s);
    EXPECT_EQ(notes.dateHint, localDay(2024, 6, 5));
    // What is not speech stays in the notes, with its headings, except for the title and the
    // Transcript heading. The bold speaker line under the action items is taken out.
    EXPECT_EQ(notes.notes, u"Date: June 5, 2024\n## Action items\n- Send the deck"_s);
    // Not in text order: the bold speaker lines come first, wherever they stand, and the lines of
    // the transcript section follow. "Will do" has no stamp and gets 0, not the 62 of the bold
    // line before it.
    EXPECT_EQ(notes.utterances,
        (QList<Utterance> { { u"Alice"_s, u"Opening"_s, 62 }, { u"Bob"_s, u"Will do"_s, 0 },
            { u"Bob"_s, u"First point"_s, 0 }, { u"Bob"_s, u"continued"_s, 0 } }));

    // A speaker line whose words are only vertical tabs says nothing: it is no utterance.
    const ImportedTranscript blank
        = parsers::parse(u"# Call\n**Alice** [00:01:02]: \u000b\u000b\n**Bob**: Hi\n"_s, u"md"_s);
    EXPECT_EQ(blank.utterances, (QList<Utterance> { { u"Bob"_s, u"Hi"_s, 0 } }));

    const ImportedTranscript plain = parsers::parse(u"first line\nsecond line\n\nthird\n\n\n"_s, u"txt"_s);
    EXPECT_EQ(plain.format, TranscriptFileFormat::plainText);
    // A blank line ends a paragraph, the lines within one are joined by a space, and the extra
    // blank lines at the end add no empty utterances.
    EXPECT_EQ(plain.utterances,
        (QList<Utterance> { { std::nullopt, u"first line second line"_s, 0 }, { std::nullopt, u"third"_s, 0 } }));
    EXPECT_EQ(plain.durationHint, std::nullopt);

    EXPECT_TRUE(parsers::parse(u""_s, u"xyz"_s).isEmpty());
    // Notes made only of white space do not count as content, while a single letter does; neither
    // value has utterances.
    EXPECT_TRUE((ImportedTranscript { {}, u" \n\t\n"_s, {}, {}, {}, TranscriptFileFormat::markdownNotes }).isEmpty());
    EXPECT_FALSE((ImportedTranscript { {}, u"a"_s, {}, {}, {}, TranscriptFileFormat::markdownNotes }).isEmpty());
}

// Every format's parser asks, while it reads a long text, whether to stop, and a "yes" ends it;
// a "no" reads the text as a parse without the question does.
TEST(TranscriptFileParsers, aLongParseOfEveryFormatStopsWhenAsked)
{
    // Each row's head and repeated part must lead detection to the named format, so that its own
    // parser is the one being stopped.
    const struct
    {
        TranscriptFileFormat format;
        QString extension;
        QString head;
        QString repeated;
    } rows[] = {
        { TranscriptFileFormat::vtt, u"vtt"_s, u"WEBVTT\n\n"_s, u"00:00:01.000 --> 00:00:02.000\nAlice: hi\n\n"_s },
        { TranscriptFileFormat::srt, u"srt"_s, {}, u"1\n00:00:01,000 --> 00:00:02,000\nhi\n\n"_s },
        { TranscriptFileFormat::otterText, u"txt"_s, {}, u"Alice Smith  0:05\nWelcome.\n\n"_s },
        { TranscriptFileFormat::firefliesText, u"txt"_s, {}, u"00:05 - Alice\nHi\n\n"_s },
        { TranscriptFileFormat::googleMeetTranscript, u"txt"_s, u"Review – Transcript\nTranscript\n"_s,
            u"00:00:00\nAlice Smith: Shall we start?\n"_s },
        { TranscriptFileFormat::timedLines, u"log"_s, {}, u"00:10 opening remarks\n"_s },
        { TranscriptFileFormat::speakerLines, u"txt"_s, {}, u"Alice: a\nBob: b\n"_s },
        { TranscriptFileFormat::markdownNotes, u"md"_s, u"# Notes\n"_s, u"**Alice**: hi\n"_s },
        { TranscriptFileFormat::plainText, u"txt"_s, {}, u"first line\n\n"_s },
    };
    for (const auto &row : rows) {
        // The repeats make the text long enough for a parser to ask at least twice; a short one
        // could be finished before the second question.
        const QString text = row.head + row.repeated.repeated(6000);
        const ImportedTranscript whole = parsers::parse(text, row.extension);
        // If detection chose another format, the checks below would exercise the wrong parser.
        EXPECT_EQ(whole.format, row.format) << toString(row.format).toStdString();
        int asked = 0;
        // The first question is answered no, since 1 > 1 is false, and the second yes. The parse
        // must therefore go on after the one and throw at the other.
        EXPECT_THROW(parsers::parse(text, row.extension, [&] { return ++asked > 1; }), parsers::ParseStopped)
            << toString(row.format).toStdString();
        // Exactly two: once told to stop, the parser must not ask again.
        EXPECT_EQ(asked, 2) << toString(row.format).toStdString();
        // Asking must leave no trace in the result, so it is compared with the parse that had no
        // callback.
        EXPECT_EQ(parsers::parse(text, row.extension, [] { return false; }), whole)
            << toString(row.format).toStdString();
    }
}

// A Meet title does not decide by itself. It takes stamps with two digits in all three places, so
// 1:02:03 and 01:02 do not count. Digits outside ASCII do, even those that need two UTF-16 units
// each, although timecodeSeconds refuses Arabic-Indic ones.
TEST(TranscriptFileParsers, detectsFormats)
{
    // Pushes the two speaker lines out of the part of the text that detection looks at.
    const QString padding = QString(u"x"_s).repeated(4000);
    // Several rows fit two formats and so fix which one wins: a WEBVTT line beats the srt
    // extension, two Otter headers beat the md extension, and lines with both header shapes go to
    // Fireflies. One header is too few for either shape. Speaker prefixes on 3 of 6 lines are
    // enough, on 2 of 5 they are not.
    const struct
    {
        const char *name;
        QString text;
        QString extension;
        TranscriptFileFormat format;
    } cases[] = {
        { "vtt extension, any content", u"Alice: hi\nBob: ho\n"_s, u"VTT"_s, TranscriptFileFormat::vtt },
        { "WEBVTT header", u"WEBVTT\n\n00:01.000 --> 00:02.000\nhi\n"_s, u"txt"_s, TranscriptFileFormat::vtt },
        { "WEBVTT after a byte-order mark", u"\uFEFFWEBVTT\n"_s, u"srt"_s, TranscriptFileFormat::vtt },
        { "srt extension", u"hello\n"_s, u"srt"_s, TranscriptFileFormat::srt },
        { "cue number and timing", u"\n\n1\n00:00:01,000 --> 00:00:02,000\nhi\n"_s, u"txt"_s,
            TranscriptFileFormat::srt },
        { "Meet: two hh:mm:ss stamps", u"Sync - Transcript\n00:00:00\nhi\n00:01:02\nho\n"_s, u"txt"_s,
            TranscriptFileFormat::googleMeetTranscript },
        { "Meet stamps in Arabic-Indic digits", u"Sync - Transcript\n٠٠:٠٠:٠٠\nhi\n٠٠:٠١:٠٢\nho\n"_s, u"txt"_s,
            TranscriptFileFormat::googleMeetTranscript },
        { "Meet stamps in digits beyond the basic plane", u"Sync - Transcript\n𝟎𝟎:𝟎𝟎:𝟎𝟎\nhi\n𝟎𝟎:𝟎𝟏:𝟎𝟐\nho\n"_s,
            u"txt"_s, TranscriptFileFormat::googleMeetTranscript },
        { "Meet needs the long stamps", u"Sync - Transcript\n1:02:03\nhi\n01:02\nho\n"_s, u"txt"_s,
            TranscriptFileFormat::plainText },
        { "one Fireflies header", u"00:00 - Alice\nhi\n"_s, u"txt"_s, TranscriptFileFormat::plainText },
        { "two Fireflies headers", u"00:00 - Alice\nhi\n00:05 - Bob\nho\n"_s, u"txt"_s,
            TranscriptFileFormat::firefliesText },
        { "one Otter header", u"Alice  0:00\nhi\n"_s, u"txt"_s, TranscriptFileFormat::plainText },
        { "two Otter headers after tabs", u"Alice\t0:00\nhi\nBob\t0:05\nho\n"_s, u"txt"_s,
            TranscriptFileFormat::otterText },
        { "two Otter headers, even as markdown", u"Alice  0:00\nhi\nBob\n0:05\nho\n"_s, u"md"_s,
            TranscriptFileFormat::otterText },
        { "Fireflies before Otter", u"00:00 - Alice  0:01\nhi\n00:05 - Bob  0:06\nho\n"_s, u"txt"_s,
            TranscriptFileFormat::firefliesText },
        { "heading", u"\n  # Notes\nAlice: a\nBob: b\n"_s, u"txt"_s, TranscriptFileFormat::markdownNotes },
        { "heading first", u"# Notes\nAlice: a\nBob: b\n"_s, u"txt"_s, TranscriptFileFormat::markdownNotes },
        { "a mark inside the first line", u"Notes # one\nAlice: a\nBob: b\n"_s, u"txt"_s,
            TranscriptFileFormat::speakerLines },
        { "markdown extension in capitals", u"Alice: a\nBob: b\n"_s, u"MarkDown"_s,
            TranscriptFileFormat::markdownNotes },
        { "three speakers of six lines", u"Alice: a\nBob: b\nCarol: c\nx\ny\nz\n"_s, u"txt"_s,
            TranscriptFileFormat::speakerLines },
        { "two speakers of five lines", u"Alice: a\nBob: b\nx\ny\nz\n"_s, u"txt"_s, TranscriptFileFormat::plainText },
        { "only the head counts", u"hello\n"_s + padding + u"\nAlice: a\nBob: b\n"_s, u"txt"_s,
            TranscriptFileFormat::plainText },
        { "empty", u""_s, u"xyz"_s, TranscriptFileFormat::plainText },
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsers::detect(c.text, c.extension), c.format) << c.name;
}

TEST(TranscriptFileParsers, formatsRoundTripTheirCaseNames)
{
    // The names are written out, so a renamed format fails here even if both directions of the
    // conversion were changed together.
    for (const QString &name : { u"srt"_s, u"vtt"_s, u"otterText"_s, u"firefliesText"_s, u"timedLines"_s,
             u"googleMeetTranscript"_s, u"speakerLines"_s, u"markdownNotes"_s, u"plainText"_s }) {
        const std::optional<TranscriptFileFormat> format = transcriptFileFormat(name);
        // Ends the test before the optional is dereferenced, which is undefined when it holds
        // nothing.
        ASSERT_TRUE(format) << name.toStdString();
        EXPECT_EQ(toString(*format), name);
    }
    // Format names are matched with regard to case, unlike the file extensions given to detect.
    EXPECT_EQ(transcriptFileFormat(u"SRT"_s), std::nullopt);
}

// In ASCII and beyond it: the edges of the upper-case letters and the digits, and the limits.
TEST(FirefliesPastCalls, looksLikeSpeakerName)
{
    // A name has at most three words and 40 characters, and each word begins with an upper-case
    // letter or a digit. The characters @ and [ are the ASCII neighbours of A and Z, as / and :
    // are of 0 and 9, so a range check off by one would let them in. Letters without case, such as
    // 李, are refused. The limit counts characters, not UTF-16 units: 21 bold letters take 42 units
    // and still pass, while 41 plain ones do not.
    const struct
    {
        QString name;
        bool looks;
    } cases[] = {
        { u"Alice"_s, true }, { u"Jean-Luc Picard"_s, true }, { u"  Speaker   2 "_s, true },
        { u"Ørsted Ås Ærø"_s, true }, { u"3CX Bot"_s, true }, { u"alice"_s, false }, { u"Alice van Dyke"_s, false },
        { u"One Two Three Four"_s, false }, { u""_s, false }, { u"   "_s, false },
        { u"A"_s + QString(40, u'a'), false }, { u"Alexandrina Bartholomew-Konstantinopoulos Xenakis"_s, false },
        { u"Ólafur Arnalds"_s, true }, { u"Zoë Ångström"_s, true }, { u"élodie"_s, false }, { u"李雷"_s, false },
        { u"Ann 李"_s, false }, { u"Speaker ²"_s, true }, { u"42"_s, true }, { u"@Ann"_s, false },
        { u"[Ann]"_s, false }, { u"/2"_s, false }, { u"Room :3"_s, false }, { u"Zed 9"_s, true },
        { QString(40, u'A'), true }, { u"Ann Van Der"_s, true }, { u"Ann Van Der Élodie"_s, false },
        { QString(21, u'x').replace(u"x"_s, u"𝐀"_s), true }, // 42 units, 21 characters
    };
    for (const auto &c : cases)
        EXPECT_EQ(FirefliesPastCalls::looksLikeSpeakerName(c.name), c.looks) << c.name.toStdString();
}

} // namespace VELMORA_UNITY_ID
