/*
 * Checks the texts of the conversation picker: character counts, subtitles, fallback titles and
 * the lines for an empty archive. The functions are called directly with built values, so no store
 * or window is needed. Conversations come from a helper that fixes the number of turns and the
 * total text length separately, the two figures the subtitle reports.
 */
#include "Presentation/ConversationPickerText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::ConversationPickerText;
using namespace Qt::StringLiterals;

namespace {

AIDialogImport::Conversation conversation(AIDialogImport::Source source, int turns, qsizetype characters)
{
    AIDialogImport::Conversation made;
    made.source = source;
    for (int i = 0; i < turns; ++i)
        made.turns.append({ AIDialogImport::Speaker::person, QString() });
    // The whole text goes into the first turn and the others stay empty, so the total equals the
    // requested count whatever the number of turns. Without turns the count is ignored, and the
    // check avoids calling first() on an empty list.
    if (turns > 0)
        made.turns.first().text = QString(characters, u'a');
    return made;
}

} // namespace

TEST(ConversationPickerTextTest, characterCountsRoundDownToWholeThousands)
{
    // Counts below 1000 are shown exactly; above that the remainder is cut, so 1999 becomes 1k and
    // not 2k.
    const std::pair<qsizetype, const char16_t *> cases[] = {
        { 999, u"999 characters" },
        { 1000, u"~1k characters" },
        { 1999, u"~1k characters" },
        { 12345, u"~12k characters" },
        { 0, u"0 characters" },
    };
    for (const auto &[count, text] : cases)
        EXPECT_EQ(characterCount(count), QString::fromUtf16(text)) << count;
}

TEST(ConversationPickerTextTest, subtitleJoinsSourceDateTurnsAndSize)
{
    // No date is set here, and the subtitle leaves that part out together with its separator.
    EXPECT_EQ(subtitle(conversation(AIDialogImport::Source::pasted, 1, 999)), u"AI chat · 1 turn · 999 characters"_s);
    EXPECT_EQ(subtitle(conversation(AIDialogImport::Source::claude, 0, 0)), u"Claude · 0 turns · 0 characters"_s);
    AIDialogImport::Conversation dated = conversation(AIDialogImport::Source::chatGPT, 2, 1500);
    dated.updated = QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);
    // The locale is passed explicitly so that the expected month name and order do not depend on
    // the machine running the test.
    EXPECT_EQ(subtitle(dated, QLocale(QLocale::English, QLocale::UnitedStates)),
        u"ChatGPT · Mar 2, 2026 · 2 turns · ~1k characters"_s);
}

TEST(ConversationPickerTextTest, titlesAndArchiveRows)
{
    EXPECT_EQ(title(QString()), u"Untitled conversation"_s);
    // The placeholder replaces only an empty title; spaces count as a title and are kept.
    EXPECT_EQ(title(u"  "_s), u"  "_s);
    EXPECT_EQ(archiveSourceLabel(u"claude"_s), u"Claude"_s);
    EXPECT_EQ(archiveSourceLabel(u"chatGPT"_s), u"ChatGPT"_s);
    // A source name that is not recognised falls back to the ChatGPT label.
    EXPECT_EQ(archiveSourceLabel(u"gemini"_s), u"ChatGPT"_s);
    ChatArchiveSummary row;
    row.preview = u"How do we price it?"_s;
    EXPECT_EQ(archiveAccessibleName(row), u"Untitled conversation, How do we price it?"_s);
    EXPECT_EQ(archiveEmptyLine(QString()), u"Your chat archive is empty."_s);
    EXPECT_FALSE(archiveEmptyHint(QString()).isEmpty());
    // Spaces count as a search here, not as an empty query, so the line speaks of matches and the
    // hint about filling the archive is absent.
    EXPECT_EQ(archiveEmptyLine(u"  "_s), u"Nothing matches."_s);
    EXPECT_TRUE(archiveEmptyHint(u"  "_s).isEmpty());
    EXPECT_EQ(archiveSubtitle(),
        u"One conversation is attached as context for this call. The rest stays on this computer."_s);
}

} // namespace VELMORA_UNITY_ID
