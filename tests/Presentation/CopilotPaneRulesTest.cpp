/*
 * Checks the rules that decide which copilot tabs are offered, which one is shown, how the
 * heads-ups title counts its cards and when a goal card counts as settled. The rules are static
 * functions over plain values, so no store, fixture or event loop is involved. Most tests walk a
 * table of cases, with the inputs first and the expected result last in each row. The tab tests
 * build on one another: raw values and the offered lists come first, then the choice of one tab
 * from the stored tab, the call history and the tour.
 */
#include "Presentation/CopilotPaneRules.h"
#include "Models/AppNavigation.h"
#include "Models/Suggestion.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Tab = CopilotTab;
// These lists fix the tab order as well as the members, since QList compares element by element.
const QList<Tab> twoTabs { Tab::chat, Tab::headsUps };
const QList<Tab> threeTabs { Tab::chat, Tab::headsUps, Tab::pastCalls };

TEST(CopilotTabs, acceptExactlyTheThreeRawValuesAndLeaveThePastCallsOutWhenThereAreNone)
{
    // Every tab must survive the round trip through its raw value, or a stored choice could not be
    // read back.
    for (const Tab tab : CopilotTabs::all())
        EXPECT_EQ(CopilotTabs::fromRawValue(CopilotTabs::rawValue(tab)), tab);
    EXPECT_EQ(CopilotTabs::rawValue(Tab::headsUps), u"headsUps"_s);
    // Near misses in letter case, separator and trailing blank are refused along with an empty
    // value, so the match is exact and nothing is trimmed.
    for (const QString &raw : { u"HeadsUps"_s, u"past_calls"_s, u"chat "_s, QString() })
        EXPECT_FALSE(CopilotTabs::fromRawValue(raw).has_value()) << raw.toStdString();
    EXPECT_EQ(CopilotTabs::all(), threeTabs);
    EXPECT_EQ(CopilotTabs::available(false), twoTabs);
    EXPECT_EQ(CopilotTabs::available(true), threeTabs);
}

TEST(CopilotPane, offersThePastCallsWhileThereAreAnyOrTheTourShowsThem)
{
    // The tour adds the past calls only when it points at that tab: with no history, a tour on the
    // heads-ups still yields two tabs. It never takes a tab away, as the last row shows.
    const struct
    {
        bool hasPastCalls;
        std::optional<Tab> tour;
        QList<Tab> offered;
    } cases[] = {
        { false, std::nullopt, twoTabs },
        { true, std::nullopt, threeTabs },
        { false, Tab::pastCalls, threeTabs },
        { false, Tab::headsUps, twoTabs },
        { true, Tab::chat, threeTabs },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CopilotPane::availableTabs(c.hasPastCalls, c.tour), c.offered)
            << c.hasPastCalls << " " << (c.tour ? CopilotTabs::rawValue(*c.tour).toStdString() : "none");
}

TEST(CopilotPane, showsTheToursTabElseTheStoredOneWhenOfferedElseTheChat)
{
    // The tour wins over the stored tab, even for past calls without history. Without a tour the
    // stored tab holds if it is offered, so stored past calls with no history fall back to the
    // chat.
    const struct
    {
        const char *name;
        Tab stored;
        bool hasPastCalls;
        std::optional<Tab> tour;
        Tab shown;
    } cases[] = {
        { "stored heads-ups", Tab::headsUps, false, std::nullopt, Tab::headsUps },
        { "stored past calls with history", Tab::pastCalls, true, std::nullopt, Tab::pastCalls },
        { "stored past calls without history", Tab::pastCalls, false, std::nullopt, Tab::chat },
        { "tour shows past calls without history", Tab::chat, false, Tab::pastCalls, Tab::pastCalls },
        { "tour shows heads-ups over the chat", Tab::chat, true, Tab::headsUps, Tab::headsUps },
        { "tour shows the chat over past calls", Tab::pastCalls, true, Tab::chat, Tab::chat },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CopilotPane::effectiveTab(c.stored, c.hasPastCalls, c.tour), c.shown) << c.name;
}

TEST(CopilotPane, titlesCountOnlyUnseenCardsThatAreStillListed)
{
    // Only the titles are given; the counts below rely on each card having an id of its own.
    const QList<Suggestion> cards { { .title = u"Budget owner"_s }, { .title = u"Vendor slip"_s },
        { .title = u"Pilot scope"_s } };
    const struct
    {
        const char *name;
        QSet<QUuid> unseen;
        int count;
        // A count of zero leaves the title bare, without the bullet and the number.
        QString title;
    } cases[] = {
        { "two of three unseen, one stray id", { cards[0].id, cards[2].id, QUuid::createUuid() }, 2,
            u"Ridav uzivu • 2"_s },
        { "only stray ids", { QUuid::createUuid() }, 0, u"Ridav uzivu"_s },
        { "nothing unseen", {}, 0, u"Ridav uzivu"_s },
    };
    for (const auto &c : cases) {
        const int count = CopilotPane::unseenCount(cards, c.unseen);
        EXPECT_EQ(count, c.count) << c.name;
        EXPECT_EQ(CopilotPane::tabTitle(Tab::headsUps, count), c.title) << c.name;
    }
    // A card listed twice counts once.
    EXPECT_EQ(CopilotPane::unseenCount({ cards[0], cards[0] }, { cards[0].id }), 1);
    // The count of 4 is ignored here, because only the heads-ups title carries a number.
    EXPECT_EQ(CopilotPane::tabTitle(Tab::chat, 4), u"Chat"_s);
    EXPECT_EQ(CopilotPane::tabTitle(Tab::pastCalls, 4), u"Past calls"_s);
    EXPECT_EQ(CopilotPane::tabIdentifier(Tab::pastCalls), u"copilot.tabstrip.pastCalls"_s);
}

TEST(CopilotPane, aGoalCardSettlesOnlyOnAGoalThatIsNotBeingEdited)
{
    // All three conditions must hold: not editing, not focused, and text that is more than white
    // space. Rows four and five break one of the first two each, with a valid goal.
    const struct
    {
        bool editing;
        bool focused;
        QString text;
        bool settled;
    } cases[] = {
        { false, false, u"Agree the launch date"_s, true },
        { false, false, u"  \n\t "_s, false },
        { false, false, QString(), false },
        { true, false, u"Agree the launch date"_s, false },
        { false, true, u"Agree the launch date"_s, false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CopilotPane::goalCardIsSettled(c.editing, c.focused, c.text), c.settled) << c.text.toStdString();
}

} // namespace

} // namespace VELMORA_UNITY_ID
