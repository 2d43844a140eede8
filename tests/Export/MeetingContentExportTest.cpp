/*
 * Checks how a live summary turns into Markdown, how its filename is suggested and how the
 * download writes it. The rendering tests compare whole documents built from a briefing, recap
 * chapters, a title, a date and a locale. The download test passes in its own chooser and failure
 * callbacks, so no dialog is needed, and looks at the resulting files in a temporary folder.
 */
#include "Export/MeetingContentExport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A fixed UTC time and a fixed locale keep the date line the same on every machine. The expected
// text has U+202F, a narrow no-break space, between 10:05 and AM.
const QDateTime briefingDate(QDate(2026, 3, 4), QTime(10, 5), QTimeZone::utc());
const QLocale english(QLocale::English, QLocale::UnitedStates);

// Fills every section, mixes points with and without a quote, and puts *, **, # and _ in the text
// so that escaping any of them would change the result.
LiveSummaryBriefing fullBriefing()
{
    LiveSummaryBriefing briefing;
    briefing.headline = u"Budget *approved*, owner open"_s;
    briefing.whatChanged = { { u"Pricing moved to **annual** only"_s, u"we’re dropping monthly"_s },
        { u"Pilot starts in May #2"_s, QString() } };
    briefing.whyItMatters = { { u"Finance_review decides the start"_s, u"it hinges on finance"_s } };
    briefing.nextAction = LiveSummaryAction { u"Ask who signs off"_s, u"Nobody named an owner"_s, u"who owns it?"_s };
    briefing.coaching = LiveSummaryCoaching { u"Let Dana finish"_s, QString(), u"sorry, go on"_s, u"everyone"_s };
    return briefing;
}

} // namespace

TEST(MeetingContentExport, aBriefingWithItsRecapBecomesMarkdownWithCallTextUnescaped)
{
    // The second chapter has neither summary nor quote: its dash and the space after it stay, but
    // no "> " line follows.
    const QList<LiveSummaryChapter> recap { { u"Pricing"_s, u"Annual only"_s, u"we’re dropping monthly"_s },
        { u"Pilot"_s, QString(), QString() } };
    EXPECT_EQ(
        MeetingContentExport::liveSummaryMarkdown(fullBriefing(), recap, u" Q3 Planning \n"_s, briefingDate, english),
        u"# Q3 Planning — Live Summary\n"
        "_Mar 4, 2026, 10:05\u202fAM_\n"
        "\n"
        "_Budget *approved*, owner open_\n"
        "\n"
        "## What changed\n"
        "- Pricing moved to **annual** only\n"
        "  > we’re dropping monthly\n"
        "- Pilot starts in May #2\n"
        "\n"
        "## Why it matters\n"
        "- Finance_review decides the start\n"
        "  > it hinges on finance\n"
        "\n"
        "## Next action\n"
        "- Ask who signs off — Nobody named an owner\n"
        "  > who owns it?\n"
        "\n"
        "## Coaching\n"
        "- Let Dana finish\n"
        "  > sorry, go on\n"
        "\n"
        "## So far\n"
        "- **Pricing** — Annual only\n"
        "  > we’re dropping monthly\n"
        "- **Pilot** — \n"_s);
}

TEST(MeetingContentExport, emptyBriefingsKeepToTheHeadingAndSayWhenNothingCameYet)
{
    const QString dateLine = u"_Mar 4, 2026, 10:05\u202fAM_\n"_s;
    EXPECT_EQ(MeetingContentExport::liveSummaryMarkdown(std::nullopt, {}, u"  "_s, briefingDate, english),
        u"# Live Summary\n"_s + dateLine
            + u"\n_No briefing yet — the summary fills in once there is enough new speech._\n"_s);
    // A briefing that exists but holds nothing gives only heading and date; the "No briefing yet"
    // notice belongs to nullopt.
    LiveSummaryBriefing empty;
    empty.headline = QString();
    EXPECT_EQ(MeetingContentExport::liveSummaryMarkdown(empty, {}, u"Sync"_s, briefingDate, english),
        u"# Sync — Live Summary\n"_s + dateLine);
    // One recap chapter is enough to drop the notice, even without a briefing.
    EXPECT_EQ(MeetingContentExport::liveSummaryMarkdown(
                  std::nullopt, { { u"Intro"_s, u"Hi"_s, QString() } }, QString(), briefingDate, english),
        u"# Live Summary\n"_s + dateLine + u"\n## So far\n- **Intro** — Hi\n"_s);
    // Colon and space together become one hyphen: "Planning: Budget" gives planning-budget.
    EXPECT_EQ(MeetingContentExport::suggestedFilename(u"Q3 Planning: Budget"_s, u"Live Summary"_s),
        u"q3-planning-budget-live-summary"_s);
    EXPECT_EQ(MeetingContentExport::suggestedFilename(QString(), u"Live Summary"_s), u"live-summary"_s);
}

TEST(MeetingContentExport, theDownloadWritesWhereTheUserChoseAndReportsAFailedWrite)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString document = u"# Live Summary\n– “quoted” ✓\n"_s;
    QStringList proposed;
    QStringList failures;
    // The chooser answers at once, with a path or with nullopt for a cancel. It captures answer, a
    // parameter of this lambda, by reference, so it must run before download returns.
    const auto download = [&](const QString &name, std::optional<QString> answer) {
        MeetingContentExport::downloadMarkdown(
            document, name,
            [&](const QString &proposedName, const std::function<void(std::optional<QString>)> &done) {
                proposed << proposedName;
                done(answer);
            },
            [&](const QString &reason) { failures << reason; });
    };

    const QString written = folder.filePath(u"sync-live-summary.md"_s);
    download(u"sync-live-summary"_s, written);
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), document);
    file.close();

    download(u"notes.md"_s, std::nullopt);
    // The .md ending is added where it is absent and not doubled on notes.md.
    EXPECT_EQ(proposed, (QStringList { u"sync-live-summary.md"_s, u"notes.md"_s }));
    EXPECT_TRUE(failures.isEmpty()) << "a cancel is no failure";

    // A place that cannot take the file (a missing folder, a folder of that name; permissions do
    // not stop root): the user hears why, and nothing half-written is left.
    const QString taken = folder.filePath(u"taken.md"_s);
    ASSERT_TRUE(QDir().mkdir(taken));
    download(u"x"_s, folder.filePath(u"missing/x.md"_s));
    download(u"y"_s, taken);
    ASSERT_EQ(failures.size(), 2);
    EXPECT_FALSE(failures.first().isEmpty());
    EXPECT_FALSE(failures.last().isEmpty());
    // Hidden files are listed too, so a leftover temporary file would show. The folder taken.md
    // does not appear because only files are asked for.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList { u"sync-live-summary.md"_s });
}

} // namespace VELMORA_UNITY_ID
