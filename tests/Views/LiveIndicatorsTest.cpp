/*
 * Checks the small live widgets: level bars, status dot, typing caret, breathing dots and
 * elapsed-time label. Sizes, bar heights and opacities are read through accessors, so no pixels
 * are compared. The animation test switches the process-wide reduce-motion setting first on and
 * then off, and builds new widgets after each switch. It leaves the setting off.
 */
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"

#include "support/RunAsync.h"

#include <QHBoxLayout>
#include <QProperty>

#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QList<double> fiveWeights { 0.55, 0.85, 1.0, 0.75, 0.5 };

TEST(LevelMeter, scalesEachBarByItsWeightAndTheLevel)
{
    // The expected heights follow 3.5 + 20.25 * level * weight. For the first bar that is 3.5 +
    // 20.25 * 0.4 * 0.55 = 7.955, and for the full-weight bar 3.5 + 8.1 = 11.6.
    LevelMeter meter(0.4, true, Theme::recordRed, fiveWeights);
    EXPECT_EQ(meter.naturalSize(), QSizeF(22.5, 18));
    const QList<double> expected { 7.955, 10.385, 11.6, 9.575, 7.55 };
    const QList<double> heights = meter.barHeights();
    ASSERT_EQ(heights.size(), expected.size());
    for (qsizetype i = 0; i < heights.size(); ++i)
        EXPECT_NEAR(heights[i], expected[i], 1e-9) << i;

    meter.setLevel(1);
    for (qsizetype i = 0; i < fiveWeights.size(); ++i) {
        // At level 1 the same formula reaches the cap of 17 from weight 2/3 on: 3.5 + 20.25 * 2/3
        // = 17. The weights 0.85, 1.0 and 0.75 are therefore capped, while 0.55 and 0.5 stay below
        // and are not checked here.
        if (fiveWeights[i] >= 2.0 / 3.0)
            EXPECT_DOUBLE_EQ(meter.barHeights()[i], 17) << i;
    }
    // An inactive meter drops each bar to the 3.5 base although the level is still 1.
    meter.setActive(false);
    for (const double height : meter.barHeights())
        EXPECT_DOUBLE_EQ(height, 3.5);

    LevelMeter empty(1, true, Theme::recordRed, {});
    EXPECT_EQ(empty.naturalSize(), QSizeF(0, 18));
}

TEST(StatusDot, takesItsSizeInTheRowAndDrawsTheHaloOutsideIt)
{
    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    auto *live = new StatusDot(Theme::recordRed, true, 8, &row);
    auto *still = new StatusDot(Theme::ok, false, 8, &row);
    layout->addWidget(live);
    layout->addWidget(still);
    row.show();
    EXPECT_EQ(live->size(), QSize(8, 8));
    EXPECT_EQ(still->size(), QSize(8, 8));
    // The halo is 1.9 times the dot: 8 * 1.9 = 15.2. The layout must still see 8 by 8, or a live
    // dot would push its neighbours aside.
    EXPECT_DOUBLE_EQ(live->haloDiameter(), 15.2);
    ASSERT_NE(live->halo(), nullptr);
    EXPECT_TRUE(live->halo()->isVisible());
    // Both geometries have to be in the same parent's coordinates for their centres to match.
    EXPECT_EQ(live->halo()->geometry().center(), live->geometry().center());
    EXPECT_EQ(still->halo(), nullptr);
}

TEST(LiveIndicators, standStillUnderReduceMotionAndMoveOtherwise)
{
    Motion::setReduceMotion(true);
    {
        TypingCaret caret;
        BreathingDots dots(Theme::inkSecondary);
        caret.show();
        dots.show();
        EXPECT_FALSE(caret.isBlinking());
        EXPECT_DOUBLE_EQ(caret.caretOpacity(), 1.0);
        EXPECT_FALSE(dots.isAnimating());
        EXPECT_EQ(dots.dotOpacities(), (QList<double> { 1.0, 0.75, 0.5 }));
    }
    Motion::setReduceMotion(false);
    TypingCaret caret;
    BreathingDots dots(Theme::inkSecondary);
    caret.show();
    dots.show();
    EXPECT_TRUE(caret.isBlinking());
    EXPECT_TRUE(dots.isAnimating());
    // Waiting until both opacities have left their resting value of 1.0 proves that the animations
    // really run, and gives the hold check below a value from mid-animation.
    ASSERT_TRUE(test::waitUntil([&] { return caret.caretOpacity() < 0.9; }));
    ASSERT_TRUE(test::waitUntil([&] { return dots.dotOpacities().at(0) < 0.9; }));

    // Hidden, they wake no timer and hold still; shown again, they go on.
    caret.hide();
    dots.hide();
    EXPECT_FALSE(caret.isBlinking());
    EXPECT_FALSE(dots.isAnimating());
    const double heldCaret = caret.caretOpacity();
    const QList<double> heldDots = dots.dotOpacities();
    QTest::qWait(60);
    EXPECT_DOUBLE_EQ(caret.caretOpacity(), heldCaret);
    EXPECT_EQ(dots.dotOpacities(), heldDots);
    caret.show();
    dots.show();
    EXPECT_TRUE(caret.isBlinking());
    EXPECT_TRUE(dots.isAnimating());
}

TEST(RecordingElapsedLabel, showsTheClockAsItPublishes)
{
    QProperty<int> elapsed(0);
    // The label follows the bound property directly: each assignment shows in the text without the
    // event loop running. Hours appear once they are needed, so 61 gives 1:01 and 3600 gives
    // 1:00:00.
    RecordingElapsedLabel label { QBindable<int>(&elapsed) };
    EXPECT_EQ(label.text(), u"0:00"_s);
    elapsed = 61;
    EXPECT_EQ(label.text(), u"1:01"_s);
    elapsed = 3600;
    EXPECT_EQ(label.text(), u"1:00:00"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
