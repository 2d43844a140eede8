/*
 * Checks the rules that turn a list of suggestions, stored oldest first, and an index counted back
 * from the newest into the card shown, its position text and the index that Next moves to.
 */
#include "Presentation/OverlayPresentation.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Index 0 stands for C, the last element, and index 2 for A, the first.
const QList<Suggestion> oldestFirst {
    { .title = u"A"_s },
    { .title = u"B"_s },
    { .title = u"C"_s },
};

TEST(OverlayPresentation, countsFromTheNewestCardAndClampsTheIndex)
{
    EXPECT_FALSE(OverlayPresentation::current({}, 0));

    const struct
    {
        int index;
        QString title;
        QString position;
    } cases[] = {
        { 0, u"C"_s, u"1 of 3"_s },
        { 1, u"B"_s, u"2 of 3"_s },
        { 2, u"A"_s, u"3 of 3"_s },
        { 7, u"A"_s, u"3 of 3"_s },
        { -1, u"C"_s, u"1 of 3"_s },
    };
    for (const auto &expected : cases) {
        const auto current = OverlayPresentation::current(oldestFirst, expected.index);
        // ASSERT stops the test here, since the lines below dereference the optional.
        ASSERT_TRUE(current) << expected.index;
        EXPECT_EQ(current->suggestion.title, expected.title) << expected.index;
        EXPECT_EQ(current->position, expected.position) << expected.index;
    }
}

TEST(OverlayPresentation, nextStepsFromTheCardShownAndWrapsToTheNewest)
{
    const struct
    {
        int index;
        qsizetype count;
        // With three cards, index 2 is the oldest, so Next returns to 0. An empty list also gives
        // 0, whatever the index was.
        int next;
    } cases[] = {
        { 0, 3, 1 },
        { 1, 3, 2 },
        { 2, 3, 0 },
        // A dismissal left the index past the end: the oldest card is shown, so Next wraps
        // instead of showing it again.
        { 2, 2, 0 },
        { 0, 1, 0 },
        { 4, 0, 0 },
    };
    for (const auto &expected : cases)
        EXPECT_EQ(OverlayPresentation::nextIndex(expected.index, expected.count), expected.next)
            << expected.index << " of " << expected.count;
}

} // namespace

} // namespace VELMORA_UNITY_ID
