/*
 * Checks the short texts a list of past calls shows: title, preview line, duration and the joined
 * detail line. They are derived from the digest and transcript by splitting into sentences,
 * skipping lines that say little, and clipping, and the tests go from those steps up to the
 * finished texts on SavedSession. The last test decodes a summary from the encoded call and
 * demands the same texts from it as from the whole call. Tests that format a start time run under
 * a fixed English locale.
 */
#include "Models/Persistence/PastCallPreview.h"
#include "Models/Integrations/HistoryImport/HistoryImportSource.h"
#include "Models/Persistence/SavedSession.h"
#include "Platform/Text/UnicodeText.h"

#include <QLocale>

#include <limits>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QDateTime noon(QDate(2026, 2, 14), QTime(12, 0, 0), Qt::UTC);

// Entry i is stamped i * secondsApart after noon, so three entries 2700 apart span 5400 seconds. A
// negative step puts the last line before the first.
QList<TranscriptEntry> lines(const QStringList &texts, qint64 secondsApart = 2)
{
    QList<TranscriptEntry> entries;
    for (qsizetype i = 0; i < texts.size(); ++i)
        entries.append(
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, texts[i], noon.addSecs(i * secondsApart)));
    return entries;
}

// Saved one hour after its start. That hour shows up as a length just where the text falls back on
// the recorded time instead of the lines.
SavedSession call(const QString &title, const QString &digest, const QList<TranscriptEntry> &entries = {})
{
    return SavedSession { .id = QUuid::createUuid(),
        .title = title,
        .startedAt = noon,
        .savedAt = noon.addSecs(3600),
        .entries = entries,
        .digest = digest };
}

// The default locale is shared by the whole process, so it is set back to the system's after each
// test; otherwise tests run later would format dates in English.
class EnglishLocale : public testing::Test
{
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

} // namespace

TEST(PastCallPreview, sentencesAreSplitAtEndMarksStrippedOfListMarksAndNeedFourWords)
{
    // A full stop splits even inside a number: "Revenue grew 4.5 percent" breaks after the 4,
    // leaving three words that are dropped and a second part that starts with "5". Tabs do not
    // separate words, so "one\ttwo\tthree\tfour five" counts as two words and falls short of four.
    // Several list marks in a row are all stripped.
    const struct
    {
        QString digest;
        QStringList expected;
    } cases[] = {
        { u"We agreed on two tiers. Dana sends."_s, { u"We agreed on two tiers"_s } },
        { u"- We moved the launch to May.\n# Next steps for the team!"_s,
            { u"We moved the launch to May"_s, u"Next steps for the team"_s } },
        { u"* \u2022 Is the budget really approved? Yes"_s, { u"Is the budget really approved"_s } },
        { u"Revenue grew 4.5 percent this quarter overall."_s, { u"5 percent this quarter overall"_s } },
        { u"one\ttwo\tthree\tfour five."_s, {} },
        { u"   "_s, {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(PastCallPreview::sentences(c.digest), c.expected) << c.digest.toStdString();
}

TEST(PastCallPreview, firstSubstantiveLineSkipsMarkersAndShortAcknowledgements)
{
    // A line that opens with a bracketed marker is skipped even if plenty of words follow it, and
    // three words are too few. The chosen line is trimmed but keeps its full stop, unlike the
    // results of sentences().
    const auto entries
        = lines({ u"(laughs) and then we moved on to pricing"_s, u"[inaudible] something was said here"_s, u"Yes."_s,
            u"Okay sounds good"_s, u"  So the real question is pricing.  "_s, u"Later line with enough words"_s });
    EXPECT_EQ(PastCallPreview::firstSubstantiveLine(entries), u"So the real question is pricing."_s);
    EXPECT_EQ(PastCallPreview::firstSubstantiveLine(lines({ u"Yes."_s, u"(music playing in the background)"_s })),
        std::nullopt);
}

TEST(PastCallPreview, clipCutsAtTheLastSpaceAndCountsCharactersAsPeopleSeeThem)
{
    // Six groups of ten, three letters and one emoji with a skin tone make 64 visible characters,
    // although the emoji takes four UTF-16 units. Counting units would give 67 and clip a text
    // that fits.
    const QString exactly64 = u"abcdefghi "_s.repeated(6) + u"abc"_s + u"\U0001F44D\U0001F3FD"_s;
    ASSERT_EQ(text::characterCount(exactly64), 64);
    EXPECT_EQ(PastCallPreview::clip(exactly64, 64), exactly64);
    const QString sixtyFive = exactly64 + u"x"_s;
    // One character over the limit: the cut goes back to the last space, which drops the whole
    // word "abc" and the emoji, and the ellipsis replaces that space.
    EXPECT_EQ(PastCallPreview::clip(sixtyFive, 64), u"abcdefghi "_s.repeated(5) + u"abcdefghi\u2026"_s);
    const QString noSpace = u"x"_s.repeated(70);
    // With no space to go back to, the cut falls at the limit itself. The ellipsis comes on top,
    // so the result is 65 characters long.
    EXPECT_EQ(PastCallPreview::clip(noSpace, 64), u"x"_s.repeated(64) + u"\u2026"_s);
}

TEST(PastCallPreview, durationTextRoundsMinutesAndNeverSaysZero)
{
    // Minutes are rounded with halves going up: 89 seconds give 1, 90 give 2, and 3570 are 59.5
    // minutes, which become 60 and carry over into the hour.
    const struct
    {
        qint64 seconds;
        std::optional<QString> text;
    } cases[] = {
        { 29, std::nullopt },
        { 30, u"1 min"_s },
        { 89, u"1 min"_s },
        { 90, u"2 min"_s },
        { 3540, u"59 min"_s },
        { 3570, u"1 h 0 min"_s },
        { 5400, u"1 h 30 min"_s },
    };
    for (const auto &c : cases) {
        // The lower bound lies in duration(), which returns nothing for 29 seconds, so
        // durationText() is not called for that case.
        const auto seconds = PastCallPreview::duration(lines({ u"first"_s, u"last"_s }, c.seconds));
        EXPECT_EQ(seconds ? std::optional(PastCallPreview::durationText(*seconds)) : std::nullopt, c.text) << c.seconds;
    }
    EXPECT_EQ(PastCallPreview::duration({}), std::nullopt);
    EXPECT_EQ(PastCallPreview::duration(lines({ u"a"_s, u"b"_s }, -600)), std::nullopt) << "negative";
    // Called directly with a value that cannot be rounded to minutes, the text falls back to the
    // smallest one.
    EXPECT_EQ(PastCallPreview::durationText(std::numeric_limits<double>::infinity()), u"1 min"_s);
}

TEST_F(EnglishLocale, displayTitleUsesTheTitleThenTheCallThenItsStartTime)
{
    const SavedSession titled = call(u"  Board review \n"_s, u"Ignored sentence of the digest."_s);
    EXPECT_EQ(titled.displayTitle(), u"Board review"_s);
    EXPECT_FALSE(titled.hasDerivedTitle());
    EXPECT_FALSE(titled.titleIsTimestamp());

    // A title of blanks counts as no title, so the first usable sentence of the digest takes its
    // place.
    const SavedSession fromDigest = call(u"   "_s, u"- We settled the pricing tiers today. Then lunch."_s);
    EXPECT_EQ(fromDigest.displayTitle(), u"We settled the pricing tiers today"_s);
    EXPECT_TRUE(fromDigest.hasDerivedTitle());

    // "Ok." yields no sentence, so the search moves on to the transcript and skips its short first
    // line.
    const SavedSession fromLine = call(QString(), u"Ok."_s, lines({ u"Hi."_s, u"Let's look at the roadmap now"_s }));
    EXPECT_EQ(fromLine.displayTitle(), u"Let's look at the roadmap now"_s);

    const SavedSession bare = call(QString(), QString(), lines({ u"Hi."_s }));
    // The expected text comes from the same function the title uses, so apart from the month and
    // year its exact format is left open.
    const QString start = PastCallPreview::startTimeText(noon);
    EXPECT_TRUE(start.contains(u"Feb"_s) && start.contains(u"2026"_s)) << start.toStdString();
    EXPECT_EQ(bare.displayTitle(), start);
    EXPECT_TRUE(bare.titleIsTimestamp());
    EXPECT_FALSE(bare.hasDerivedTitle());
    EXPECT_EQ(bare.rowMetaLine(), u"1 lines"_s) << "the start time is not repeated";
}

TEST_F(EnglishLocale, rowMetaLineJoinsStartDurationLinesAndImportSource)
{
    SavedSession imported = call(u"Sync"_s, QString(), lines({ u"a"_s, u"b"_s, u"c"_s }, 2700));
    imported.importOrigin = ImportedCallOrigin { .tool = u"granola-api"_s, .importedAt = noon };
    const QString start = PastCallPreview::startTimeText(noon);
    EXPECT_EQ(imported.rowMetaLine(), start + u" · 1 h 30 min · 3 lines · from Granola"_s);
    // Without lines the length is left out, although the call was saved an hour after it began.
    EXPECT_EQ(call(u"Sync"_s, QString()).rowMetaLine(), start);
    // A call waiting for its words says so, with the length it was recorded for.
    SavedSession waiting = call(u"Sync"_s, QString());
    waiting.pendingTranscript = PendingTranscript { PendingTranscript::Reason::offline };
    EXPECT_EQ(waiting.rowMetaLine(), start + u" · 1 h 0 min · no transcript yet"_s);
    // Once some lines exist, the length is theirs, 60 seconds, and no longer the recorded hour.
    waiting.entries = lines({ u"a"_s, u"b"_s }, 60);
    EXPECT_EQ(waiting.rowMetaLine(), start + u" · 1 min · 2 lines · transcript incomplete"_s);
}

TEST(HistoryImportSource, displayNameDropsTheRouteAndCapitalisesUnknownTools)
{
    // The count changes with the list of sources, so adding one means updating this number.
    EXPECT_EQ(HistoryImportSource::all().size(), 21);
    // A trailing "-api" is cut before the lookup. An unknown name is capitalised word by word with
    // the rest in lower case; a hyphen does not start a new word, hence "My-tool".
    const struct
    {
        QString tool;
        QString name;
    } cases[] = {
        { u"granola"_s, u"Granola"_s },
        { u"fireflies-api"_s, u"Fireflies"_s },
        { u"fathom"_s, u"Fathom"_s },
        { u"tldv"_s, u"tl;dv"_s },
        { u"notion"_s, u"Notion AI meeting notes"_s },
        { u"my-tool"_s, u"My-tool"_s },
        { u"some TOOL-api"_s, u"Some Tool"_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(HistoryImportSource::displayName(c.tool), c.name) << c.tool.toStdString();
}

TEST(PastCallPreview, previewLineTakesTheSecondSentenceOrWhicheverSaysMore)
{
    const auto line = lines({ u"We need to look at the churn numbers first"_s });
    EXPECT_EQ(PastCallPreview::previewLine(u"One two three four. Five six seven eight. Nine ten eleven twelve."_s, {}),
        u"Five six seven eight"_s);
    EXPECT_EQ(PastCallPreview::previewLine(u"Only one sentence here today."_s, {}), u"Only one sentence here today"_s);
    EXPECT_EQ(PastCallPreview::previewLine(QString(), line), u"We need to look at the churn numbers first"_s);
    // A single sentence competes with the first substantive line, and here the longer line wins.
    EXPECT_EQ(PastCallPreview::previewLine(u"Churn rose in the spring."_s, line),
        u"We need to look at the churn numbers first"_s);
    EXPECT_EQ(PastCallPreview::previewLine(u"We need to look at the churn numbers first."_s, line),
        u"We need to look at the churn numbers first"_s)
        << "the same opening: the sentence";
    EXPECT_EQ(PastCallPreview::previewLine(u"Too short."_s, lines({ u"Yes."_s })), std::nullopt);
    const QString longLine = u"word "_s.repeated(40);
    // Twenty-eight of the forty words are kept, and the space after the last of them gives way to
    // the ellipsis.
    EXPECT_EQ(PastCallPreview::previewLine(QString(), lines({ longLine })),
        text::trimmed(u"word "_s.repeated(28)) + u"\u2026"_s);
}

TEST_F(EnglishLocale, aSummaryDecodedFromTheFileGivesTheWholeCallsListTexts)
{
    SavedSession imported = call(u"Sync"_s, QString(), lines({ u"a"_s, u"b"_s, u"c"_s }, 2700));
    imported.importOrigin = ImportedCallOrigin { .tool = u"notes-api"_s, .importedAt = noon };
    const SavedSession cases[] = {
        call(u"  Board review \n"_s, u"Ignored sentence of the digest."_s, lines({ u"Hello there."_s })),
        call(u"   "_s, u"- We settled the pricing tiers today. Then lunch."_s),
        // The substantive line is neither the first nor the last.
        call(QString(), u"Ok."_s,
            lines({ u"Hi."_s, u"(laughs)"_s, u"Let's look at the roadmap now"_s, u"Sure."_s }, 40)),
        call(QString(), QString(), lines({ u"Hi."_s })),
        call(QString(), QString()),
        imported,
    };
    for (const SavedSession &whole : cases) {
        SCOPED_TRACE(whole.displayTitle().toStdString());
        const SavedSessionSummary summary = SavedSessionSummary::decoded(whole.encoded());
        SavedSession withoutLines = SavedSession::decoded(whole.encoded());
        // A summary's session carries no lines, so they are removed here before comparing; what
        // the list needs from them sits in summary.transcript.
        withoutLines.entries.clear();
        EXPECT_EQ(summary.session, withoutLines);
        EXPECT_EQ(summary.transcript, TranscriptOutline::of(whole.entries));
        EXPECT_EQ(summary.transcript.lineCount, whole.entries.size());
        // Reading a summary from bytes must equal building one from the fully decoded call, so the
        // two routes cannot drift apart.
        EXPECT_EQ(summary, SavedSessionSummary::of(SavedSession::decoded(whole.encoded())));
        EXPECT_EQ(summary.displayTitle(), whole.displayTitle());
        EXPECT_EQ(summary.hasDerivedTitle(), whole.hasDerivedTitle());
        EXPECT_EQ(summary.titleIsTimestamp(), whole.titleIsTimestamp());
        EXPECT_EQ(summary.rowMetaLine(), whole.rowMetaLine());
    }
}

} // namespace VELMORA_UNITY_ID
