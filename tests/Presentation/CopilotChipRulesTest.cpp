// The copilot block's skill-pack, own-role and counterpart chips: help and label texts, the role
// label's icon and colour, which menu entry carries the check, and which positions can be added.
#include "Presentation/CopilotChipRules.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

namespace Rules = CopilotChipRules;

// The ids and labels of the first two positions differ, so a lookup that confused them would fail.
// Founder uses the same word for both and cannot show that on its own.
QList<RolePosition> positions()
{
    RolePosition engineer;
    engineer.id = u"engineer"_s;
    engineer.label = u"software engineer"_s;
    engineer.symbol = u"cpu"_s;
    RolePosition sales;
    sales.id = u"sales"_s;
    sales.label = u"salesperson"_s;
    sales.symbol = u"dollarsign.circle"_s;
    RolePosition founder;
    founder.id = u"founder"_s;
    founder.label = u"founder"_s;
    founder.symbol = u"flame"_s;
    return { engineer, sales, founder };
}

// Returns the texts of the checked entries in menu order. Comparing the whole list with a single
// text therefore proves both that the right entry is checked and that no second one is.
template<typename T> QStringList checkedTexts(const QList<Rules::MenuChoice<T>> &choices)
{
    QStringList checked;
    for (const auto &choice : choices)
        if (choice.checked)
            checked << choice.text;
    return checked;
}

TEST(CopilotChipRules, skillPackLabelAndHelpFollowThePinAndTheDetectedSignals)
{
    // Six signals are passed although the help text quotes just the first four, which pins down
    // the cut and keeps the detected order.
    const QStringList six { u"deal"_s, u"pricing"_s, u"quote"_s, u"contract"_s, u"renewal"_s, u"discount"_s };
    // Without signals the automatic help uses a general sentence instead of an empty "because"
    // list. The chip text depends on the theme and the pin alone, so the signals leave it
    // unchanged.
    struct Case
    {
        bool isAuto;
        QStringList signals;
        QString text;
        QString help;
    } cases[] = {
        { true, {}, u"Auto · Sales / deal"_s,
            u"Auto-detected from the goal and transcript — tap to pin a skill pack"_s },
        { true, six, u"Auto · Sales / deal"_s,
            u"Auto · Sales / deal — because: deal, pricing, quote, contract. Tap to pin a different skill pack."_s },
        { true, { u"deal"_s }, u"Auto · Sales / deal"_s,
            u"Auto · Sales / deal — because: deal. Tap to pin a different skill pack."_s },
        { false, {}, u"Sales / deal"_s, u"Sales / deal — pinned for this call. Tap to change or auto-detect."_s },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Rules::themeChipText(CallTheme::sales, c.isAuto), c.text);
        EXPECT_EQ(Rules::themeHelp(CallTheme::sales, c.isAuto, c.signals), c.help) << c.signals.size();
    }
}

TEST(CopilotChipRules, onlyThePinOrAutoDetectCarriesTheCheckInTheThemeMenu)
{
    const auto automatic = Rules::callThemeChoices(std::nullopt);
    // The two extra rows are Auto-detect and the divider below it. This is fatal because the lines
    // below index into the list.
    ASSERT_EQ(automatic.size(), 2 + CallTheme::allCases().size());
    EXPECT_EQ(automatic[0].text, u"Auto-detect"_s);
    EXPECT_EQ(automatic[0].symbol, u"wand.and.stars"_s);
    // Auto-detect is represented by an absent value, the same value that is passed in when no
    // theme is pinned.
    EXPECT_FALSE(automatic[0].value.has_value());
    EXPECT_TRUE(automatic[1].divider);
    EXPECT_EQ(automatic[2].text, CallTheme(CallTheme::sales).label()) << "themes follow in declaration order";
    EXPECT_EQ(automatic.last().text, CallTheme(CallTheme::general).label());
    EXPECT_EQ(checkedTexts(automatic), QStringList { u"Auto-detect"_s });

    const auto pinned = Rules::callThemeChoices(CallTheme::legal);
    EXPECT_EQ(checkedTexts(pinned), QStringList { CallTheme(CallTheme::legal).label() });

    QStringList styles;
    for (const auto &choice : Rules::answerStyleChoices(AnswerStyle::explanatory))
        styles << choice.text;
    // The style menu has no automatic row and no divider, so these four texts are the complete
    // list.
    EXPECT_EQ(styles, (QStringList { u"Standard"_s, u"Concise"_s, u"Explanatory"_s, u"Formal"_s }));
    EXPECT_EQ(checkedTexts(Rules::answerStyleChoices(AnswerStyle::explanatory)), QStringList { u"Explanatory"_s });
}

TEST(CopilotChipRules, customLabelIsTrimmedAndCutFromTwentyNineCharacters)
{
    const QString decomposedE = u"e\u0301"_s; // one character, two code units
    // Blank text gives no label at all rather than an empty one. The limit is 28 characters after
    // trimming: 28 stay whole, while 29 become the first 27 plus an ellipsis, which again makes
    // 28. The accented rows show that visible characters are counted, since 28 of them take 56
    // code units and are still not cut.
    struct Case
    {
        std::optional<QString> stored;
        std::optional<QString> label;
    } cases[] = {
        { std::nullopt, std::nullopt },
        { u""_s, std::nullopt },
        { u"   \n\t "_s, std::nullopt },
        { u"  Head of procurement\n"_s, u"Head of procurement"_s },
        { QString(28, u'a'), QString(28, u'a') },
        { QString(29, u'a'), QString(27, u'a') + u"…"_s },
        { decomposedE.repeated(28), decomposedE.repeated(28) },
        { decomposedE.repeated(29), decomposedE.repeated(27) + u"…"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(Rules::customLabel(c.stored), c.label) << qPrintable(c.stored.value_or(u"(absent)"_s));
}

TEST(CopilotChipRules, roleLabelShowsTheChosenRoleOrFallsBackToRole)
{
    using Label = Rules::RoleChipLabel;
    const std::optional<QString> custom = u"Procurement"_s;
    // The custom label matters only for the id "custom"; a listed role shows its own label even
    // when a custom one is stored. A custom role without a label keeps its icon and the true flag
    // but reads "Role". Ids are matched with letter case, so "Sales" is treated like the unknown
    // "astronaut" and gets the dashed icon.
    struct Case
    {
        std::optional<QString> roleID;
        std::optional<QString> customLabel;
        Label label;
    } cases[] = {
        { std::nullopt, custom, { u"person.crop.circle.dashed"_s, false, u"Role"_s } },
        { u"sales"_s, custom, { u"dollarsign.circle"_s, true, u"salesperson"_s } },
        { u"custom"_s, custom, { u"person.crop.circle.badge.plus"_s, true, u"Procurement"_s } },
        { u"custom"_s, std::nullopt, { u"person.crop.circle.badge.plus"_s, true, u"Role"_s } },
        { u"astronaut"_s, custom, { u"person.crop.circle.dashed"_s, false, u"Role"_s } },
        { u"Sales"_s, custom, { u"person.crop.circle.dashed"_s, false, u"Role"_s } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(Rules::roleChipLabel(c.roleID, positions(), c.customLabel), c.label)
            << qPrintable(c.roleID.value_or(u"(none)"_s));
}

TEST(CopilotChipRules, roleMenuListsPositionsAndTheOwnRoleAndChecksOnlyAKnownChoice)
{
    // Founder is the chosen role here, so the custom label adds its entry at the end without being
    // checked.
    const auto withCustom = Rules::roleChoices(u"founder"_s, positions(), u"Procurement"_s);
    QStringList texts;
    for (const auto &choice : withCustom)
        texts << (choice.divider ? u"—"_s : choice.text);
    EXPECT_EQ(texts,
        (QStringList {
            u"No role"_s, u"—"_s, u"software engineer"_s, u"salesperson"_s, u"founder"_s, u"—"_s, u"Procurement"_s }));
    EXPECT_EQ(checkedTexts(withCustom), QStringList { u"founder"_s });
    // The entry shows the user's own text but selects the fixed id "custom", so editing the label
    // does not change what is selected.
    EXPECT_EQ(withCustom.last().value, u"custom"_s);
    EXPECT_EQ(withCustom[2].value, u"engineer"_s) << "a position selects its id";

    EXPECT_EQ(checkedTexts(Rules::roleChoices(std::nullopt, positions(), std::nullopt)), QStringList { u"No role"_s });
    // The five rows are No role, a divider and the three positions; the second divider disappears
    // together with the own-role entry.
    EXPECT_EQ(Rules::roleChoices(std::nullopt, positions(), std::nullopt).size(), 5) << "no own-role entry";
    // An unknown id is not treated as no role: the "No role" row stays unchecked as well.
    EXPECT_TRUE(checkedTexts(Rules::roleChoices(u"astronaut"_s, positions(), u"Procurement"_s)).isEmpty());
    EXPECT_TRUE(checkedTexts(Rules::roleChoices(u"custom"_s, positions(), std::nullopt)).isEmpty())
        << "the own role without a label has no entry to check";

    EXPECT_EQ(Rules::editRoleTitle(true), u"Edit your role…"_s);
    EXPECT_EQ(Rules::editRoleTitle(false), u"Write your own…"_s);
}

TEST(CopilotChipRules, addablePositionsLeaveOutListedLabelsExactlyAsWritten)
{
    // Reduces positions to their labels, because labels and not ids decide what is left out below.
    const auto labels = [](const QList<RolePosition> &list) {
        QStringList out;
        for (const RolePosition &position : list)
            out << position.label;
        return out;
    };
    EXPECT_EQ(labels(Rules::addablePositions(positions(), {})),
        (QStringList { u"software engineer"_s, u"salesperson"_s, u"founder"_s }));
    // A listed label that matches no position, such as "Head of legal", has no effect on the
    // result.
    EXPECT_EQ(labels(Rules::addablePositions(positions(), { u"salesperson"_s, u"Head of legal"_s })),
        (QStringList { u"software engineer"_s, u"founder"_s }));
    EXPECT_EQ(labels(Rules::addablePositions(positions(), { u"Founder"_s })),
        (QStringList { u"software engineer"_s, u"salesperson"_s, u"founder"_s }))
        << "a typed position differing in letter case hides nothing";
    EXPECT_TRUE(Rules::addablePositions({}, {}).isEmpty());

    EXPECT_EQ(Rules::addChipCaption({}), QString());
    // The caption appears once one position is listed, while the clear control needs more: it is
    // absent with one and shown with two.
    EXPECT_EQ(Rules::addChipCaption({ u"founder"_s }), u"Add"_s);
    EXPECT_FALSE(Rules::showsClear({ u"founder"_s }));
    EXPECT_TRUE(Rules::showsClear({ u"founder"_s, u"salesperson"_s }));
    EXPECT_EQ(Rules::removeTokenName(u"founder"_s), u"Remove founder from this call"_s);
    EXPECT_EQ(Rules::tokenHelp(u"founder"_s), u"founder is on this call"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
