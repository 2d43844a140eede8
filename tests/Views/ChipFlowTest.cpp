/*
 * Pins a wrapping chip layout to exact pixel sizes: where lines break, when a chip shrinks to its
 * icon to respect a line limit, and what hidden or absent chips cost. Row builds the host widget,
 * the layout and the chips, and the tests then measure at a given width. The spacing Row passes, 4
 * between chips and 6 between lines, is part of the expected numbers.
 */
#include "Views/ChipFlow.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {

// A chip with an ideal size and, when condensable, a smaller icon-only size as its minimum.
class FlowChip final : public QWidget
{
public:
    FlowChip(QSize ideal, std::optional<QSize> iconOnly, QWidget *parent)
        : QWidget(parent)
        , m_ideal(ideal)
        , m_iconOnly(iconOnly)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        if (iconOnly)
            chipCondensable(this);
    }
    QSize sizeHint() const override { return m_ideal; }
    QSize minimumSizeHint() const override { return m_iconOnly.value_or(m_ideal); }

private:
    QSize m_ideal;
    std::optional<QSize> m_iconOnly;
};

struct Row
{
    // Declared before flow because the constructor passes its address to the layout; as parent, it
    // also deletes the chips.
    QWidget host;
    ChipFlow *flow = nullptr;
    QList<FlowChip *> chips;

    Row(std::optional<int> maximumLines, const QList<std::pair<QSize, std::optional<QSize>>> &specs)
        : flow(new ChipFlow(4, 6, maximumLines, &host))
    {
        for (const auto &[ideal, icon] : specs) {
            chips << new FlowChip(ideal, icon, &host);
            flow->addWidget(chips.last());
        }
    }
};

const std::optional<QSize> iconOnly = QSize(20, 20);

TEST(ChipFlow, condensesTheLastMarkedChipToFitItsLinesAndPlacesWhatItMeasured)
{
    Row row(2, { { { 60, 20 }, iconOnly }, { { 60, 20 }, std::nullopt }, { { 60, 24 }, iconOnly } });
    // At full size 60 + 4 + 60 exceeds 100, so three lines would be needed. With the last chip at
    // 20, the second line is 60 + 4 + 20 = 84 wide and the height is 20 + 6 + 20 = 46.
    EXPECT_EQ(row.flow->measure(100), QSizeF(84, 46));
    EXPECT_EQ(row.flow->heightForWidth(100), 46);
    row.flow->setGeometry(QRect(10, 20, 100, 46));
    EXPECT_EQ(row.chips[0]->geometry(), QRect(10, 20, 60, 20));
    EXPECT_EQ(row.chips[1]->geometry(), QRect(10, 46, 60, 20));
    EXPECT_EQ(row.chips[2]->geometry(), QRect(74, 46, 20, 20));
    // Wide enough, every chip keeps its caption on one line.
    EXPECT_EQ(row.flow->measure(std::numeric_limits<double>::infinity()), QSizeF(188, 24));
    EXPECT_EQ(row.flow->sizeHint(), QSize(188, 24));
}

TEST(ChipFlow, withoutALimitOrWhenCondensingCannotHelpKeepsEveryCaption)
{
    Row unlimited(std::nullopt, { { { 60, 20 }, iconOnly }, { { 60, 20 }, iconOnly }, { { 60, 20 }, iconOnly } });
    EXPECT_EQ(unlimited.flow->measure(100), QSizeF(60, 72));
    // Even with both marked chips at 20, one line takes 60 + 4 + 20 + 4 + 20 = 108, over 100, so
    // none is shrunk.
    Row hopeless(1, { { { 60, 20 }, std::nullopt }, { { 60, 20 }, iconOnly }, { { 60, 20 }, iconOnly } });
    EXPECT_EQ(hopeless.flow->chipSizes(100), (QList<QSizeF> { { 60, 20 }, { 60, 20 }, { 60, 20 } }));
}

TEST(ChipFlow, aHiddenChipTakesNoPlaceAndNoChipsTakeNoSpace)
{
    Row row(2, { { { 60, 20 }, std::nullopt }, { { 60, 20 }, std::nullopt }, { { 30, 20 }, std::nullopt } });
    row.chips[1]->setVisible(false);
    row.host.show();
    // 60 + 4 + 30 = 94 fits one line; counting the hidden chip would add a second line and give a
    // height of 46.
    EXPECT_EQ(row.flow->measure(100), QSizeF(94, 20));
    Row empty(2, {});
    EXPECT_EQ(empty.flow->measure(100), QSizeF(0, 0));
    EXPECT_EQ(empty.flow->sizeHint(), QSize(0, 0));
}

} // namespace

} // namespace VELMORA_UNITY_ID
