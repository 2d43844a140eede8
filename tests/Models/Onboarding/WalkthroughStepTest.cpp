/*
 * Pins down how walkthrough panels are read from text, which differences make two steps unequal,
 * and how a step's progress label is worded.
 */
#include "Models/Onboarding/WalkthroughStep.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Panel = WalkthroughStep::Panel;
using Edge = WalkthroughStep::Callout::HorizontalEdge;

TEST(WalkthroughStep, panelsReadOnlyTheirExactRawValues)
{
    // The rejected texts differ from valid ones by a capital, a missing last letter or a leading
    // space, so matching must not fold case, accept prefixes or trim. A null string names no
    // panel.
    const struct
    {
        QString raw;
        std::optional<Panel> panel;
    } cases[] = {
        { u"transcript"_s, Panel::transcript },
        { u"assistant"_s, Panel::assistant },
        { u"notes"_s, Panel::notes },
        { u"apps"_s, Panel::apps },
        { u"Transcript"_s, std::nullopt },
        { u"app"_s, std::nullopt },
        { u" apps"_s, std::nullopt },
        { QString(), std::nullopt },
    };
    for (const auto &expected : cases) {
        EXPECT_EQ(WalkthroughPanels::fromRawValue(expected.raw), expected.panel) << expected.raw.toStdString();
        // The way back is checked just for texts that named a panel, since nullopt has no raw
        // value.
        if (expected.panel)
            EXPECT_EQ(WalkthroughPanels::rawValue(*expected.panel), expected.raw);
    }
}

TEST(WalkthroughStep, equalityComparesEveryFieldAndEachCalloutInOrder)
{
    const WalkthroughStep::Callout first { 0.2, Edge::leading, u"One"_s };
    const WalkthroughStep::Callout second { 0.6, Edge::trailing, u"Two"_s };
    const WalkthroughStep step { 1, Panel::notes, u"Title"_s, { first, second } };

    WalkthroughStep::Callout sideOnly = first;
    sideOnly.side = Edge::trailing;
    EXPECT_NE(sideOnly, first);

    WalkthroughStep textOnly = step;
    textOnly.callouts[1].text = u"Two."_s;
    EXPECT_NE(textOnly, step);
    WalkthroughStep reordered = step;
    // The same two callouts in the other order: a comparison as sets would wrongly call these
    // steps equal.
    reordered.callouts = { second, first };
    EXPECT_NE(reordered, step);
    EXPECT_EQ(WalkthroughStep(step), step);
}

TEST(WalkthroughStep, theKickerCountsInPlainDecimal)
{
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((WalkthroughStep { 3, Panel::notes, {}, {} }.kicker(4)), u"Panel 3 of 4"_s);
    EXPECT_EQ((WalkthroughStep { 12, Panel::apps, {}, {} }.kicker(120)), u"Panel 12 of 120"_s);
}

} // namespace VELMORA_UNITY_ID
