/*
 * Checks how an agenda becomes a checklist, and how ticking a topic travels through the facade.
 * The checklist is worked out from the done flags alone: done rows are covered, the first one not
 * done is current, and the others are open. The facade test follows a toggle into the store and,
 * after an event pass, back out as a new checklist with one change signal.
 */
#include "Presentation/AgendaFacade.h"

#include "AppState/StoreTestSeam.h"
#include "Presentation/FacadeTestFixture.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using State = AgendaChecklist::RowState;

namespace {

// Builds one topic per flag. The size is read before the append, so ids and texts count from 0:
// agendaOf({ true, false }) gives a done "Topic 0" and an open "Topic 1".
CallAgenda agendaOf(std::initializer_list<bool> done)
{
    CallAgenda agenda;
    for (const bool covered : done)
        agenda.items.append({ int(agenda.items.size()), u"Topic "_s + QString::number(agenda.items.size()), covered });
    return agenda;
}

// Reduces the rows to their states, in order, so that a whole checklist can be compared in one
// step.
QList<State> statesOf(const AgendaChecklist &checklist)
{
    QList<State> states;
    for (const AgendaChecklist::Row &row : checklist.rows)
        states.append(row.state);
    return states;
}

TEST(AgendaChecklistTest, eachRowIsCoveredCurrentOrOpenAndTheHeaderCountsTheCovered)
{
    struct Case
    {
        const char *name;
        CallAgenda agenda;
        QList<State> states;
        QString count;
    };
    // In the second case the first topic not done is at index 1, so that row is current even
    // though index 2 is already covered, and the header counts 2 of 4. When all are covered no row
    // is current. In the last case the rows must stay in agenda order 7, 3, 9; sorting by id would
    // put the current row first.
    const QList<Case> cases {
        { "none covered", agendaOf({ false, false, false, false, false }),
            { State::current, State::open, State::open, State::open, State::open }, u"0 of 5"_s },
        { "a gap before the current", agendaOf({ true, false, true, false }),
            { State::covered, State::current, State::covered, State::open }, u"2 of 4"_s },
        { "all covered", agendaOf({ true, true, true }), { State::covered, State::covered, State::covered },
            u"3 of 3"_s },
        { "ids not in order", CallAgenda { { { 7, u"B"_s, true }, { 3, u"A"_s, false }, { 9, u"C"_s, false } } },
            { State::covered, State::current, State::open }, u"1 of 3"_s },
    };
    for (const Case &c : cases) {
        const AgendaChecklist checklist = AgendaChecklist::of(c.agenda);
        EXPECT_TRUE(checklist.isVisible()) << c.name;
        EXPECT_EQ(statesOf(checklist), c.states) << c.name;
        EXPECT_EQ(checklist.countText(), c.count) << c.name;
        EXPECT_EQ(checklist.accessibilityLabel(), u"Agenda, "_s + c.count + u" covered"_s) << c.name;
        // Rows keep the agenda's order and ids, which lets a click on a row name its topic.
        for (qsizetype i = 0; i < c.agenda.items.size(); ++i) {
            EXPECT_EQ(checklist.rows[i].id, c.agenda.items[i].id) << c.name;
            EXPECT_EQ(checklist.rows[i].text, c.agenda.items[i].text) << c.name;
        }
    }

    // Only an agenda without topics hides the list; one that is fully covered stays visible, as
    // the third case above shows.
    const AgendaChecklist empty = AgendaChecklist::of({});
    EXPECT_FALSE(empty.isVisible());
    EXPECT_TRUE(empty.rows.isEmpty());
}

TEST(AgendaChecklistTest, aRowSaysItsStateAndWhatAClickDoes)
{
    // These flags give one row of each state. There are three spoken values but only two tooltips,
    // because a click does the same to a current row as to an open one.
    const AgendaChecklist checklist = AgendaChecklist::of(agendaOf({ true, false, false }));
    EXPECT_EQ(checklist.rows[0].accessibilityValue(), u"covered"_s);
    EXPECT_EQ(checklist.rows[1].accessibilityValue(), u"current topic"_s);
    EXPECT_EQ(checklist.rows[2].accessibilityValue(), u"not covered"_s);
    EXPECT_EQ(checklist.rows[0].toolTip(), u"Mark as not covered yet"_s);
    EXPECT_EQ(checklist.rows[1].toolTip(), u"Mark as covered"_s);
    EXPECT_EQ(checklist.rows[2].toolTip(), u"Mark as covered"_s);
}

using AgendaFacadeTest = FacadeTest<AgendaFacade>;

TEST_F(AgendaFacadeTest, tickingATopicWritesTheStoreAndTheCurrentMarkerMovesOn)
{
    EXPECT_FALSE(facade.checklist().isVisible());
    appstate::StoreTestSeam::setCallAgenda(store, agendaOf({ false, false, false }));
    turn();
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(statesOf(facade.checklist()), (QList<State> { State::current, State::open, State::open }));

    // Created after the agenda was set, so the spy counts only what the toggles cause.
    QSignalSpy announced(&facade, &AgendaFacade::checklistChanged);
    facade.toggle(0);
    // Checked before turn(): the store changes within the toggle call itself, while the facade's
    // checklist is read after the events have run.
    EXPECT_TRUE(store.assistant().callAgenda.value().items[0].done);
    turn();
    EXPECT_EQ(statesOf(facade.checklist()), (QList<State> { State::covered, State::current, State::open }));
    EXPECT_EQ(facade.checklist().countText(), u"1 of 3"_s);
    EXPECT_EQ(announced.count(), 1);

    // A covered topic before the current one opens again and, being the first open, is current.
    facade.toggle(1);
    // From covered, current, open, toggling 1 covers the second topic and toggling 0 uncovers the
    // first. The flags are then false, true, false, so the marker moves back to the top.
    facade.toggle(0);
    turn();
    EXPECT_EQ(statesOf(facade.checklist()), (QList<State> { State::current, State::covered, State::open }));

    // An id no topic has changes nothing and announces nothing.
    announced.clear();
    facade.toggle(42);
    turn();
    EXPECT_EQ(announced.count(), 0);
    // Compares the full agenda, ids and texts included, so the unknown id can neither change a
    // flag nor add a topic.
    EXPECT_EQ(store.assistant().callAgenda.value(),
        (CallAgenda { { { 0, u"Topic 0"_s, false }, { 1, u"Topic 1"_s, true }, { 2, u"Topic 2"_s, false } } }));
}

} // namespace
} // namespace VELMORA_UNITY_ID
