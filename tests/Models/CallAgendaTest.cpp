/*
 * Checks how CallAgenda::parse turns a free-text call description into a list of points and how
 * the points are then ticked off. Parsing looks for an agenda heading, takes text that follows its
 * colon as the first point, then reads the lines below until something ends the list. The
 * resulting agenda is treated as a value: toggling returns another agenda, and currentID reports
 * the first point not yet done.
 */
#include "Models/CallAgenda.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Keeps just the wording and order of the points, so a whole agenda can be compared with a string
// list. The id and done flag are left out and need their own checks.
QStringList texts(const CallAgenda &agenda)
{
    QStringList result;
    for (const CallAgenda::Item &item : agenda.items)
        result << item.text;
    return result;
}

} // namespace

TEST(CallAgenda, noHeadingGivesAnEmptyAgenda)
{
    // Each non-empty text misses the heading in its own way: no such word, text after it without a
    // colon, another word before it on the line, or a longer word that merely starts the same.
    const QString descriptions[] = {
        u""_s,
        u"Join the call at 10\n- intro\n- demo"_s,
        u"Agenda - intro\n- demo"_s,
        u"Our agenda: intro\n- demo"_s,
        u"Agendas:\n- intro"_s,
    };
    for (const QString &description : descriptions)
        EXPECT_TRUE(CallAgenda::parse(description).items.isEmpty()) << description.toStdString();
}

TEST(CallAgenda, aSameLinePointIsKeptWhole)
{
    // The heading is found on the second line, indented and in upper case. Outer blanks are
    // trimmed from the point, but the commas do not split it and its leading dash stays, unlike on
    // the lines below a heading.
    const CallAgenda agenda = CallAgenda::parse(u"Zoom link below\n  AGENDA:  - pricing, scope, next steps  "_s);
    ASSERT_EQ(agenda.items.size(), 1);
    EXPECT_EQ(agenda.items[0], (CallAgenda::Item { 0, u"- pricing, scope, next steps"_s, false }));
    EXPECT_TRUE(CallAgenda::parse(u"Agenda:   \t"_s).items.isEmpty());
}

TEST(CallAgenda, bulletsAndNumbersAreStrippedAndIdsCountOn)
{
    // One marker is removed per line: a bullet, or one or two digits followed by a dot or a
    // closing bracket. Three digits, or a digit with neither sign, stay. No blank is needed after
    // the marker, so "1.5 hour buffer" loses "1." and becomes "5 hour buffer", and "-- Two dashes"
    // keeps its second dash. "Notes:" ends the list.
    const CallAgenda agenda = CallAgenda::parse(u"Agenda: Welcome\n"
                                                u"- Intro\n"
                                                u"*\tRoadmap\n"
                                                u"• Бюджет\n"
                                                u"– Hiring 🚀\n"
                                                u"1. Pricing\n"
                                                u"12) Risks\n"
                                                u"123. Keeps its number\n"
                                                u"4 Keeps its number too\n"
                                                u"1.5 hour buffer\n"
                                                u"-- Two dashes\n"
                                                u"٣) Arabic-Indic digit\n"
                                                u"e\u0301tude\n"
                                                u"Notes:\n"
                                                u"- not on the agenda"_s);
    EXPECT_EQ(texts(agenda),
        (QStringList { u"Welcome"_s, u"Intro"_s, u"Roadmap"_s, u"Бюджет"_s, u"Hiring 🚀"_s, u"Pricing"_s, u"Risks"_s,
            u"123. Keeps its number"_s, u"4 Keeps its number too"_s, u"5 hour buffer"_s, u"- Two dashes"_s,
            u"Arabic-Indic digit"_s, u"e\u0301tude"_s }));
    // Ids start at 0 and include the same-line point: Welcome is 0, Intro is 1.
    for (qsizetype i = 0; i < agenda.items.size(); ++i) {
        EXPECT_EQ(agenda.items[i].id, i);
        EXPECT_FALSE(agenda.items[i].done);
    }
}

TEST(CallAgenda, bareBulletsAreSkippedAndEmptyLinesOrHeadingsEndTheList)
{
    // The lone dash gives no point but does not stop the reading, so "two" still follows; the
    // empty line after it does stop it.
    EXPECT_EQ(texts(CallAgenda::parse(u"agenda\n- one\n  -  \n2. two\n\n- after the gap"_s)),
        (QStringList { u"one"_s, u"two"_s }));
    // A line that looks like another heading ends the list just as an empty line would.
    EXPECT_EQ(texts(CallAgenda::parse(u"Intro\nAgenda\n- one\nAction items:\n- later"_s)), QStringList { u"one"_s });
    // Only the first heading counts.
    EXPECT_EQ(texts(CallAgenda::parse(u"Agenda:\n- one\n\nagenda:\n- two"_s)), QStringList { u"one"_s });
}

TEST(CallAgenda, carriageReturnLineFeedLeavesOnlyTheSameLinePoint)
{
    // With \r\n after the heading line, the bullets below are not collected. The Unicode line and
    // paragraph separators further down do count as ordinary line breaks.
    EXPECT_EQ(texts(CallAgenda::parse(u"Agenda: kickoff\r\n- one\r\n- two"_s)), QStringList { u"kickoff"_s });
    EXPECT_TRUE(CallAgenda::parse(u"Agenda:\r\n- one"_s).items.isEmpty());
    EXPECT_EQ(texts(CallAgenda::parse(u"Agenda:\u2028- one\u2029- two"_s)), (QStringList { u"one"_s, u"two"_s }));
}

TEST(CallAgenda, togglingAndCurrentPoint)
{
    const CallAgenda agenda = CallAgenda::parse(u"Agenda:\n- a\n- b\n- c"_s);
    EXPECT_EQ(agenda.currentID(), 0);
    const CallAgenda first = agenda.toggling(0);
    EXPECT_TRUE(first.items[0].done);
    EXPECT_EQ(first.currentID(), 1);
    // Toggling the same id twice restores an equal agenda, while an id that no point has, such as
    // 7, changes nothing.
    EXPECT_EQ(first.toggling(0), agenda);
    EXPECT_EQ(agenda.toggling(7), agenda);
    // The current point follows list order, not the last toggle: with b done, a (id 0) is still
    // open and stays current.
    EXPECT_EQ(agenda.toggling(1).currentID(), 0);
    EXPECT_EQ(agenda.toggling(0).toggling(1).toggling(2).currentID(), std::nullopt);
    EXPECT_EQ(CallAgenda().currentID(), std::nullopt);
}

} // namespace VELMORA_UNITY_ID
