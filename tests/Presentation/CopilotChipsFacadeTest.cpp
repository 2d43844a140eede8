// The copilot chips' facade over a real store: the skill-pack pin and its texts, Socratic mode and
// its plain-answer request, the own role (saved, edited through the role draft, labelled from its
// setting) and the counterpart list with the positions still addable.
#include "Presentation/CopilotChipsFacade.h"

#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The list order matters: the engineer comes before the founder, and the counterpart test expects
// addable positions in that order. The founder's id and label are the same text, while the
// engineer's id differs from its label, so expectations about labels have to say "software
// engineer".
QList<RolePosition> positions()
{
    RolePosition engineer;
    engineer.id = u"engineer"_s;
    engineer.label = u"software engineer"_s;
    engineer.symbol = u"cpu"_s;
    RolePosition founder;
    founder.id = u"founder"_s;
    founder.label = u"founder"_s;
    founder.symbol = u"flame"_s;
    return { engineer, founder };
}

// Reduces positions to their labels in list order, so comparing the result with a QStringList
// checks the order as well as the content.
QStringList labels(const QList<RolePosition> &list)
{
    QStringList out;
    for (const RolePosition &position : list)
        out << position.label;
    return out;
}

// Member order carries the setup: the temporary home exists before the store is built and outlives
// it, and the facade comes last because it is built on the store.
class CopilotChipsFacadeTest : public testing::Test
{
protected:
    // The body runs after all three members are built, so the observers are installed on a store
    // that the facade is already attached to.
    CopilotChipsFacadeTest() { store.assistantSettings().installObservers(); }
    // Runs three passes of the event loop, so that work queued by a handler in one pass still gets
    // a pass of its own before the expectations are read.
    static void turn()
    {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }

    test::TempHome home;
    AppState store { AppStateDependencies {} };
    CopilotChipsFacade chips { store, positions() };
};

// The pin is a per-call override in the store: a theme sets it and nullopt clears it, which hands
// the choice back to auto-detection. The chip's text carries the "Auto · " prefix only while no
// pin is set.
TEST_F(CopilotChipsFacadeTest, pinningASkillPackDropsAutoAndAutoDetectReturnsToIt)
{
    ASSERT_TRUE(chips.themeIsAuto());
    EXPECT_EQ(chips.themeText(), u"Auto · "_s + chips.activeTheme().label());
    EXPECT_EQ(chips.themeHelp(), u"Auto-detected from the goal and transcript — tap to pin a skill pack"_s);

    // No event loop pass runs between the pin and the count, so the signal has to be emitted
    // inside pinTheme itself.
    QSignalSpy changed(&chips, &CopilotChipsFacade::themeChanged);
    chips.pinTheme(CallTheme::legal);
    EXPECT_EQ(changed.count(), 1) << "the command answers with the new state at once";
    EXPECT_FALSE(chips.themeIsAuto());
    EXPECT_EQ(chips.pinnedTheme()->value, CallTheme::legal);
    EXPECT_EQ(chips.themeText(), CallTheme(CallTheme::legal).label());
    EXPECT_EQ(chips.themeSymbol(), CallTheme(CallTheme::legal).symbol());
    EXPECT_EQ(chips.themeHelp(),
        CallTheme(CallTheme::legal).label() + u" — pinned for this call. Tap to change or auto-detect."_s);

    chips.pinTheme(std::nullopt);
    EXPECT_TRUE(chips.themeIsAuto());
    // The store's override must be empty again, not merely hidden by the facade, or the earlier
    // pin would still be in force there.
    EXPECT_FALSE(store.assistant().callThemeOverride.value().has_value());
    EXPECT_TRUE(chips.themeText().startsWith(u"Auto · "_s));
}

TEST_F(CopilotChipsFacadeTest, answerPlainlyHoldsOnlyWhileSocraticModeIsOnAndEndsWithIt)
{
    // With the mode off the request must leave no trace. Otherwise it would already count as
    // broken out when the mode is switched on a few lines below.
    chips.answerPlainlyNext();
    EXPECT_FALSE(chips.socraticBrokenOut()) << "nothing to break out of";

    chips.setSocraticModeEnabled(true);
    EXPECT_TRUE(chips.socraticModeEnabled());
    EXPECT_FALSE(chips.socraticBrokenOut());
    chips.answerPlainlyNext();
    EXPECT_TRUE(chips.socraticBrokenOut());

    // The facade is read after a turn here, so the reset may arrive through the event loop and
    // need not happen inside the setter.
    chips.setSocraticModeEnabled(false);
    turn();
    EXPECT_FALSE(chips.socraticModeEnabled());
    EXPECT_FALSE(chips.socraticBrokenOut()) << "turning the mode off resets the request";

    chips.setAnswerStyle(AnswerStyle::formal);
    EXPECT_EQ(store.assistant().answerStyle.value(), AnswerStyle(AnswerStyle::formal));
    EXPECT_EQ(chips.answerStyle(), AnswerStyle(AnswerStyle::formal));
}

// Two kinds of role share the chip: a listed position, stored by its id, and an own role, stored
// under the id "custom" with its text kept separately. The test moves from the first kind to the
// second through the draft.
TEST_F(CopilotChipsFacadeTest, theOwnRoleIsSavedEditedThroughTheDraftAndLabelledFromItsSetting)
{
    chips.selectRole(u"founder"_s);
    EXPECT_EQ(chips.roleText(), u"founder"_s);
    EXPECT_TRUE(chips.roleAccented());
    EXPECT_EQ(store.userDefaults().string(u"skills.userRole"_s), u"founder"_s);
    chips.selectRole(std::nullopt);
    EXPECT_EQ(chips.roleText(), u"Role"_s);
    EXPECT_FALSE(store.userDefaults().string(u"skills.userRole"_s).has_value()) << "no role removes the setting";

    // "Write your own…" opens the write sheet on the empty own role.
    ASSERT_FALSE(chips.customLabel().has_value());
    // An open but empty draft is expected here, which differs from nullopt: an optional without a
    // value would not compare equal to QString().
    chips.editOwnRole();
    EXPECT_EQ(store.assistant().roleDraft.value(), QString());
    store.assistantSettings().setRoleDraft(u"  Head of procurement at a large retailer  "_s);
    store.assistantSettings().commitRoleDraft();
    turn();
    EXPECT_EQ(store.assistant().userRoleID.value(), u"custom"_s);
    // The commit trims the outer blanks, leaving 39 characters, and the label shortens that to 27
    // characters and an ellipsis. The full text stays in the setting, as the next edit shows.
    EXPECT_EQ(chips.customLabel(), u"Head of procurement at a la…"_s);
    EXPECT_EQ(chips.roleText(), chips.customLabel());
    chips.editOwnRole();
    EXPECT_EQ(store.assistant().roleDraft.value(), u"Head of procurement at a large retailer"_s)
        << "editing starts from the whole own role, not its label";
    // Clearing the draft ends the edit without a commit, so the own role keeps its text until the
    // setting is written below.
    store.assistantSettings().setRoleDraft(std::nullopt);

    // The settings page writes the setting as the user types; the label follows it.
    store.assistantSettings().writeCustomRoleSetting(u"Buyer"_s);
    turn();
    EXPECT_EQ(chips.customLabel(), u"Buyer"_s);
    EXPECT_EQ(chips.roleText(), u"Buyer"_s);
}

// Two comparisons with different rules meet here. A typed position is refused as a repeat
// regardless of letter case, but a listed position disappears from the addable ones only when its
// exact text is among the counterparts.
TEST_F(CopilotChipsFacadeTest, counterpartsAddRemoveAndClearWithTheAddablePositionsFollowing)
{
    chips.toggleCounterpart(u"founder"_s);
    EXPECT_EQ(chips.counterpartRoles(), QStringList { u"founder"_s });
    EXPECT_EQ(labels(chips.addablePositions()), QStringList { u"software engineer"_s });

    // Typed text is trimmed and its inner runs of blanks shrink to one, so this is stored as
    // "Software Engineer" with its capitals kept.
    chips.addCustomCounterpart(u"  Software   Engineer "_s);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(chips.counterpartRoles(), (QStringList { u"founder"_s, u"Software Engineer"_s }));
    EXPECT_EQ(labels(chips.addablePositions()), QStringList { u"software engineer"_s })
        << "a typed position differing in letter case leaves the listed one addable";
    chips.addCustomCounterpart(u"FOUNDER"_s);
    chips.addCustomCounterpart(u"   "_s);
    EXPECT_EQ(chips.counterpartRoles().size(), 2) << "a repeat ignoring case and a blank add nothing";

    // Toggling a role that is present removes it. The typed "Software Engineer" remains, and the
    // founder returns behind the engineer, following the list given to the facade and not the
    // order of removal.
    chips.toggleCounterpart(u"founder"_s);
    EXPECT_EQ(labels(chips.addablePositions()), (QStringList { u"software engineer"_s, u"founder"_s }))
        << "a removed position comes back at its place in the list";
    // The founder goes back in first, so the clear has to remove both a listed and a typed
    // counterpart.
    chips.toggleCounterpart(u"founder"_s);
    chips.clearCounterparts();
    EXPECT_TRUE(chips.counterpartRoles().isEmpty());
    EXPECT_TRUE(store.assistant().counterpartRoles.value().isEmpty());
}

TEST_F(CopilotChipsFacadeTest, withoutARoleMatrixThereIsNoRoleChipAndNothingListedToAdd)
{
    // Both facades share one store, so the difference between them comes from the positions passed
    // to the constructor.
    CopilotChipsFacade bare(store, QList<RolePosition> {});
    EXPECT_FALSE(bare.showsRoleChip());
    EXPECT_TRUE(bare.addablePositions().isEmpty());
    EXPECT_TRUE(chips.showsRoleChip());
}

} // namespace

} // namespace VELMORA_UNITY_ID
