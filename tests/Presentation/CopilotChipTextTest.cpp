/*
 * Checks the texts, symbols and check marks of the copilot chips for recording type, full context
 * and Socratic answers. Each function receives its complete state as arguments, so the tests pass
 * in a selection, a model or a few flags and compare the result. The chip and the menu for the
 * recording type are separate functions over the same selection and need not agree: the video mode
 * reads as Lecture on the chip but checks no row in the menu.
 */
#include "Presentation/CopilotChipText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Mode = RecordingContextSelection::Mode;

namespace {

// Only the context size varies; an absent value stands for a model whose window is not known.
LLMModel modelWith(std::optional<qint64> tokens)
{
    LLMModel model;
    model.id = u"m"_s;
    model.label = u"Model"_s;
    model.contextTokens = tokens;
    return model;
}

// Joins the titles of the checked rows with a bar, so a second check would show up as "A|B" and an
// unchecked menu gives an empty string. It also expects the checkmark symbol on each checked row.
QString checkedTitle(const QList<CopilotChipText::RecordingMenuItem> &items)
{
    QStringList checked;
    for (const auto &item : items) {
        if (item.checked) {
            EXPECT_EQ(item.symbol, u"checkmark"_s) << item.title.toStdString();
            checked << item.title;
        }
    }
    return checked.join(u'|');
}

} // namespace

TEST(CopilotChipText, theRecordingChipReadsDetectionOverrideAndCustomType)
{
    struct Case
    {
        RecordingContextSelection selection;
        bool hasDetected;
        QString label;
        QString symbol;
    };
    // Podcast is passed as the detected kind in each case, so the flag alone decides whether
    // detection shows: without it the chip reads plain Auto-detect. An explicit choice wins over
    // detection, and a custom label loses its outer spaces and has inner runs reduced to one.
    const QList<Case> cases {
        { RecordingContextSelection(), false, u"Auto-detect"_s, u"wand.and.stars"_s },
        { RecordingContextSelection(), true, u"Auto · Podcast"_s, u"mic"_s },
        { RecordingContextSelection(Mode::lecture), false, u"Lecture"_s, u"graduationcap"_s },
        // A mode set elsewhere that stands for a kind reads as that kind.
        { RecordingContextSelection(Mode::video), true, u"Lecture"_s, u"graduationcap"_s },
        { RecordingContextSelection(Mode::custom, u"  Board   review "_s), true, u"Board review"_s, u"tag"_s },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(
            CopilotChipText::recordingChipLabel(c.selection, RecordingContextKind::podcast, c.hasDetected), c.label);
        EXPECT_EQ(
            CopilotChipText::recordingChipSymbol(c.selection, RecordingContextKind::podcast, c.hasDetected), c.symbol)
            << c.label.toStdString();
    }
}

TEST(CopilotChipText, theMenuChecksTheSelectionOnlyAndNamesTheDetectedKind)
{
    using Item = CopilotChipText::RecordingMenuItem;
    const QList<Item> automatic
        = CopilotChipText::recordingMenu(RecordingContextSelection(), RecordingContextKind::meeting);
    ASSERT_EQ(automatic.size(), 8);
    EXPECT_EQ(automatic.first().title, u"Auto-detect · Meeting"_s);
    // The detected kind is named in the first row but does not check its own row; Meeting below
    // stays unchecked.
    EXPECT_EQ(checkedTitle(automatic), u"Auto-detect · Meeting"_s);
    QStringList titles;
    for (const Item &item : automatic)
        titles << item.title;
    EXPECT_EQ(titles,
        (QStringList { u"Auto-detect · Meeting"_s, u"Meeting"_s, u"Tutorial"_s, u"Lecture"_s, u"Interview"_s,
            u"Podcast"_s, u"Presentation / demo"_s, u"Other…"_s }));
    // Separators are a flag on the row that follows them, not rows of their own, so they do not
    // add to the eight or shift the indexes.
    EXPECT_TRUE(automatic.at(1).separatorBefore);
    EXPECT_TRUE(automatic.last().separatorBefore);
    EXPECT_EQ(automatic.at(5).mode, Mode(Mode::podcast));
    EXPECT_EQ(automatic.at(5).symbol, u"mic"_s);

    EXPECT_EQ(checkedTitle(CopilotChipText::recordingMenu(
                  RecordingContextSelection(Mode::podcast), RecordingContextKind::meeting)),
        u"Podcast"_s);
    EXPECT_EQ(checkedTitle(CopilotChipText::recordingMenu(
                  RecordingContextSelection(Mode::custom, u"Demo day"_s), RecordingContextKind::meeting)),
        u"Other…"_s);
    // No row stands for the video mode.
    EXPECT_EQ(checkedTitle(CopilotChipText::recordingMenu(
                  RecordingContextSelection(Mode::video), RecordingContextKind::meeting)),
        QString());
}

TEST(CopilotChipText, theCustomDialogOpensOnTheCustomLabelAndRefusesBlankText)
{
    EXPECT_EQ(CopilotChipText::customDraft(RecordingContextSelection(Mode::custom, u"Demo day"_s)), u"Demo day"_s);
    // A selection of another mode opens the dialog empty instead of offering that mode's name.
    EXPECT_EQ(CopilotChipText::customDraft(RecordingContextSelection(Mode::podcast)), QString());
    EXPECT_FALSE(CopilotChipText::customDraftUsable(u"   \n "_s));
    EXPECT_FALSE(CopilotChipText::customDraftUsable(QString()));
    // Inner and outer spaces do not matter as long as some visible text remains.
    EXPECT_TRUE(CopilotChipText::customDraftUsable(u" a  b "_s));
}

TEST(CopilotChipText, fullContextNeedsAWideWindowAndWarnsPastTheExcerpt)
{
    EXPECT_FALSE(CopilotChipText::fullContextAvailable(modelWith(std::nullopt)));
    // The limit is inclusive: 199999 tokens are too few and 200000 are enough. An unknown window
    // counts as too small.
    EXPECT_FALSE(CopilotChipText::fullContextAvailable(modelWith(199999)));
    EXPECT_TRUE(CopilotChipText::fullContextAvailable(modelWith(200000)));

    const LLMModel wide = modelWith(200000);
    // The excerpt holds 8000 characters, so 8000 still fits and 8001 brings the clipping warning.
    // With full context switched on, the same 8001 gives no warning because nothing is cut.
    EXPECT_EQ(CopilotChipText::fullContextLabel(wide, false, 8000), u"Full context"_s);
    EXPECT_EQ(CopilotChipText::fullContextLabel(wide, false, 8001), u"Transcript is being clipped"_s);
    EXPECT_EQ(CopilotChipText::fullContextLabel(wide, true, 8001), u"Full context"_s);
    EXPECT_EQ(CopilotChipText::fullContextHelpText(wide, false, 9000),
        u"Send the whole transcript and everything attached on the next request."_s);
    EXPECT_EQ(CopilotChipText::fullContextHelpText(wide, true, 9000),
        u"Full context · sending everything. Applies to the next send only."_s);
}

TEST(CopilotChipText, theSocraticChipCountsDownAndNamesTheLiveLimit)
{
    struct Case
    {
        bool brokenOut;
        bool willWithhold;
        int remaining;
        QString label;
    };
    // Having broken out takes precedence, so the last row reads "answering plainly" even with two
    // questions left. Otherwise withholding shows the remaining count, with a singular form for
    // one, and not withholding reads as a spent bound.
    const QList<Case> cases {
        { false, true, 3, u"Socratic · 3 questions left"_s },
        { false, true, 1, u"Socratic · 1 question left"_s },
        { false, false, 0, u"Socratic · bound spent"_s },
        { true, false, 0, u"Socratic · answering plainly"_s },
        { true, true, 2, u"Socratic · answering plainly"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(CopilotChipText::socraticLabel(c.brokenOut, c.willWithhold, c.remaining), c.label);
    // The true argument stands for a live call, which adds the limit of one question to the help;
    // the shortcut is named in both versions.
    EXPECT_EQ(CopilotChipText::socraticHelpText(true),
        u"Answers with questions. Limited to 1 during a live call — press Ctrl+Shift+A for a direct answer."_s);
    EXPECT_EQ(
        CopilotChipText::socraticHelpText(false), u"Answers with questions. Press Ctrl+Shift+A for a direct answer."_s);
}

} // namespace VELMORA_UNITY_ID
