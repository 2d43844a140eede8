/*
 * Checks the row-wrapping layout against a table of widths, child sizes, expected total sizes and
 * expected child positions. Each case measures first and then, for a finite width, places the
 * children in a shifted rectangle. A last test asks a real window for its height, to show that the
 * layout's answer reaches the parent widget.
 */
#include "DesignSystem/FlowLayout.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {

// A child with a fixed ideal size.
class Chip final : public QWidget
{
public:
    Chip(QSize hint, QWidget *parent)
        : QWidget(parent)
        , m_hint(hint)
    { }
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

struct FlowCase
{
    const char *name;
    QList<QSize> children;
    double width; // infinity: no width proposed
    QSizeF size;
    // One origin for each child, relative to the layout's rectangle; the test indexes this list by
    // child, so a shorter list would read out of range.
    QList<QPoint> origins; // where setGeometry places each child (finite widths)
};

class FlowLayoutWidths : public testing::TestWithParam<FlowCase>
{
};

TEST_P(FlowLayoutWidths, measuresAndPlacesRowsLikeWords)
{
    const FlowCase &c = GetParam();
    QWidget container;
    auto *layout = new FlowLayout(8, 6, &container);
    QList<Chip *> chips;
    for (const QSize &size : c.children) {
        chips << new Chip(size, &container);
        layout->addWidget(chips.last());
    }
    EXPECT_EQ(layout->measure(c.width), c.size);
    // An infinite width cannot be turned into an int or a rectangle, so such a case ends with the
    // size hint.
    if (!std::isfinite(c.width)) {
        EXPECT_EQ(layout->sizeHint(), c.size.toSize());
        return;
    }
    EXPECT_TRUE(layout->hasHeightForWidth());
    EXPECT_EQ(layout->heightForWidth(int(c.width)), int(c.size.height()));
    // The rectangle starts at (10, 20) rather than zero, so a layout that ignored its origin would
    // fail.
    layout->setGeometry(QRect(QPoint(10, 20), c.size.toSize()));
    for (qsizetype i = 0; i < chips.size(); ++i) {
        EXPECT_EQ(chips[i]->geometry(), QRect(QPoint(10, 20) + c.origins[i], c.children[i]))
            << c.name << " child " << i;
    }
}

const double none = std::numeric_limits<double>::infinity();
const QList<QSize> three { { 50, 20 }, { 60, 20 }, { 70, 20 } };

// All cases use a gap of 8 and a row gap of 6. In width150, 50 + 8 + 60 = 118 fits but adding 8 +
// 70 gives 196, so the third child wraps to y = 20 + 6 = 26 and the height is 46. The case names
// become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Table, FlowLayoutWidths,
    testing::Values(FlowCase { "width150", three, 150, { 150, 46 }, { { 0, 0 }, { 58, 0 }, { 0, 26 } } },
        FlowCase { "noWidth", three, none, { 196, 20 }, {} },
        FlowCase { "widthZero", three, 0, { 0, 72 }, { { 0, 0 }, { 0, 26 }, { 0, 52 } } },
        FlowCase {
            "rightEdgeExactlyOnTheWidthStays", { { 70, 20 }, { 72, 20 } }, 150, { 150, 20 }, { { 0, 0 }, { 78, 0 } } },
        FlowCase { "tooWideChildSitsAloneAndSticksOut", { { 200, 20 }, { 50, 20 } }, 150, { 150, 46 },
            { { 0, 0 }, { 0, 26 } } },
        FlowCase { "rowsHangFromTheirTallestChild", { { 50, 20 }, { 50, 32 }, { 100, 10 } }, 120, { 120, 48 },
            { { 0, 0 }, { 58, 0 }, { 0, 38 } } },
        FlowCase { "noChildren", {}, 150, { 150, 0 }, {} }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FlowLayout, givesAParentHeightForItsWidth)
{
    QWidget window;
    auto *layout = new FlowLayout(8, 6, &window);
    for (const QSize &size : three)
        layout->addWidget(new Chip(size, &window));
    window.resize(150, 10);
    window.show();
    EXPECT_TRUE(window.sizePolicy().hasHeightForWidth() || window.layout()->hasHeightForWidth());
    EXPECT_EQ(window.heightForWidth(150), 46);
    // All three children need 196, which fits in 400, so one row of 20 is enough.
    EXPECT_EQ(window.heightForWidth(400), 20);
}

} // namespace

} // namespace VELMORA_UNITY_ID
