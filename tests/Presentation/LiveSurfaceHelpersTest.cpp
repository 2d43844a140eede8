#include "Presentation/AppScreens.h"
#include "Presentation/LiveSurfaceRules.h"
#include "Presentation/PaneHeaderText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(AppScreens, acceptExactlyTheFourRawValuesInDeclarationOrder)
{
    EXPECT_EQ(AppScreens::all(), (QList { AppScreen::live, AppScreen::context, AppScreen::apps, AppScreen::prepare }));
    for (const AppScreen screen : AppScreens::all())
        EXPECT_EQ(AppScreens::fromRawValue(AppScreens::rawValue(screen)), screen);
    EXPECT_EQ(AppScreens::rawValue(AppScreen::prepare), u"prepare"_s);
    for (const QString &raw : { u"Home"_s, u"home"_s, u"Live"_s, u"apps "_s, QString() })
        EXPECT_FALSE(AppScreens::fromRawValue(raw).has_value()) << raw.toStdString();
}

TEST(LiveSurfaceRules, foldsTheColumnBelowTheThresholdOrWhenUnwanted)
{
    const struct
    {
        bool wanted;
        double width;
        bool shown;
    } cases[] = {
        { true, 815.5, false },
        { true, 816, true },
        { true, 1400, true },
        { false, 816, false },
        { false, 2000, false },
        { true, 0, false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(LiveSurfaceRules::showsCopilotColumn(c.wanted, c.width), c.shown) << c.wanted << " " << c.width;
    EXPECT_EQ(CopilotLayout::threshold, CopilotLayout::meetingMinWidth + CopilotLayout::copilotWidth);
}

TEST(LiveSurfaceRules, theNotesEditorIsCompactBelowTheFullTier)
{
    EXPECT_EQ(LiveSurfaceRules::notesEditorHeight(639), 80);
    EXPECT_EQ(LiveSurfaceRules::notesEditorHeight(639.9), 80);
    EXPECT_EQ(LiveSurfaceRules::notesEditorHeight(640), 180);
    EXPECT_EQ(LiveSurfaceRules::notesEditorHeight(0), 80);
}

TEST(LiveSurfaceRules, countsOnlyListedCardsStillUnseen)
{
    Suggestion first;
    Suggestion second;
    Suggestion third;
    const QUuid stranger = QUuid::createUuid();
    const struct
    {
        const char *name;
        QList<Suggestion> cards;
        QSet<QUuid> unseen;
        int count;
    } cases[] = {
        { "no cards", {}, { stranger }, 0 },
        { "a card not in the set", { first }, {}, 0 },
        { "two listed cards in the set", { first, second, third }, { first.id, third.id }, 2 },
        { "an id of no listed card", { first }, { first.id, stranger }, 1 },
        { "a card listed twice counts twice", { first, first }, { first.id }, 2 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(LiveSurfaceRules::unseenCardCount(c.cards, c.unseen), c.count) << c.name;
}

TEST(PaneHeaderText, theCollapseTipNamesTheShortcutButTheAccessibleNameNever)
{
    EXPECT_EQ(PaneHeaderText::shownTitle(u"Copilot"_s), u"COPILOT"_s);
    EXPECT_EQ(PaneHeaderText::collapseToolTip(u"Copilot"_s, std::nullopt), u"Hide Copilot"_s);
    EXPECT_EQ(PaneHeaderText::collapseToolTip(u"Copilot"_s, u"Ctrl+\\"_s), u"Hide Copilot (Ctrl+\\)"_s);
    EXPECT_EQ(PaneHeaderText::collapseAccessibleName(u"Copilot"_s), u"Hide Copilot"_s);
}

TEST(PaneHeaderText, theAnswerCountIsEmptyBelowOneAndSingularOnlyForOne)
{
    const std::pair<int, QString> cases[] = {
        { -3, QString() },
        { 0, QString() },
        { 1, u"1 answer"_s },
        { 2, u"2 answers"_s },
        { 1000, u"1000 answers"_s },
    };
    for (const auto &[count, text] : cases)
        EXPECT_EQ(PaneHeaderText::answerCount(count), text) << count;
}

TEST(CopilotEdgeTabText, theBadgeAndLabelNameUnseenCardsFromOne)
{
    const struct
    {
        int unseen;
        QString badge;
        QString label;
    } cases[] = {
        { -1, QString(), u"Show the Copilot column"_s },
        { 0, QString(), u"Show the Copilot column"_s },
        { 1, u"1"_s, u"Show the Copilot column, 1 unseen ridav uzivu"_s },
        { 12, u"12"_s, u"Show the Copilot column, 12 unseen ridav uzivu"_s },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CopilotEdgeTabText::badge(c.unseen), c.badge) << c.unseen;
        EXPECT_EQ(CopilotEdgeTabText::accessibleName(c.unseen), c.label) << c.unseen;
    }
    EXPECT_EQ(CopilotEdgeTabText::toolTip(), u"Show the Copilot column (Ctrl+\\)"_s);
}

TEST(ScreenHeaderText, namesEveryScreenButTheLiveOne)
{
    EXPECT_FALSE(ScreenHeaderText::heading(AppScreen::live).has_value());
    EXPECT_EQ(ScreenHeaderText::heading(AppScreen::context),
        (ScreenHeaderText::Heading { u"Context"_s, u"what the model knows besides the call"_s }));
    EXPECT_EQ(ScreenHeaderText::heading(AppScreen::apps),
        (ScreenHeaderText::Heading { u"Connected apps"_s, u"what can be read, and what can be written back"_s }));
    EXPECT_TRUE(ScreenHeaderText::heading(AppScreen::prepare).has_value());
}

} // namespace

} // namespace VELMORA_UNITY_ID
