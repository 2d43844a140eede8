/*
 * Builds a still scene that shows the same row of six sample chips at three widths, so that the
 * flow's condensing can be seen. The scene function stacks pairs of caption and row in a column.
 * Each row has a flow of its own with a limit of two lines, and takes its height from that flow. A
 * chip holds both of its forms from the start and picks one from the width it is given, so
 * geometry alone tells it to condense.
 */
#include "Views/ChipFlowScenes.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "Views/ChipButton.h"
#include "Views/ChipFlow.h"
#include "Views/ThemedWidgets.h"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

ChipLook chipFlowSampleLook()
{
    return ChipLook {
        .foreground = Theme::inkSecondary,
        .foregroundHover = Theme::accentText,
        .fill = Theme::surface,
        .fillHover = Theme::accentSoft,
        .border = Theme::hairline,
        .borderHover = Theme::hairline,
        .animatesHover = false,
    };
}

// A sample chip with a captioned and an icon-only capsule: given less than its captioned width,
// it shows the icon-only one.
class ChipFlowSampleChip final : public QWidget
{
public:
    ChipFlowSampleChip(const QString &symbol, const QString &caption, bool condensable, QWidget *parent)
        : QWidget(parent)
        , m_full(new ChipButton(chipFlowSampleLook(), ChipLabel { .symbol = symbol, .caption = caption }, this))
        , m_icon(new ChipButton(chipFlowSampleLook(), ChipLabel { .symbol = symbol }, this))
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // minimumSizeHint reads this mark. An unmarked chip reports its full size as its minimum
        // too, so it offers the flow no smaller form.
        chipCondensable(this, condensable);
        // Icon-only, the chip still names itself.
        m_icon->setAccessibleName(caption);
        m_icon->setToolTip(caption);
        m_icon->hide();
    }

    QSize sizeHint() const override { return m_full->sizeHint(); }
    QSize minimumSizeHint() const override { return isChipCondensable(this) ? m_icon->sizeHint() : sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The test looks at the width alone and not at the mark, so an unmarked chip squeezed
        // below its captioned width shows its icon as well.
        const bool condensed = event->size().width() < m_full->sizeHint().width();
        m_full->setVisible(!condensed);
        m_icon->setVisible(condensed);
        (condensed ? m_icon : m_full)->setGeometry(rect());
    }

private:
    ChipButton *m_full;
    ChipButton *m_icon;
};

QWidget *chipFlowSampleRow(int width, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *flow = new ChipFlow(Space::xs, Space::xs, 2, row);
    // This chip and the fifth are the marked ones. Condensing runs from the end of the row
    // backwards, so the fifth gives way first and this one only if the row still needs more than
    // two lines.
    flow->addWidget(new ChipFlowSampleChip(u"waveform"_s, u"Sales call"_s, true, row));
    flow->addWidget(new ChipFlowSampleChip(u"square.stack.3d.up"_s, u"Negotiation pack"_s, false, row));
    flow->addWidget(new ChipFlowSampleChip(u"person.crop.circle"_s, u"Account executive"_s, false, row));
    flow->addWidget(new ChipFlowSampleChip(u"person.crop.circle.badge.plus"_s, u"Add counterpart"_s, false, row));
    flow->addWidget(new ChipFlowSampleChip(u"questionmark.bubble"_s, u"Socratic · 3 left"_s, true, row));
    flow->addWidget(new ChipFlowSampleChip(u"doc.text"_s, u"Full context"_s, false, row));
    // Placed in a plain column, the row is given the height its lines take at its width.
    row->setFixedSize(width, flow->heightForWidth(width));
    return row;
}

} // namespace

std::unique_ptr<QWidget> chipFlowScene()
{
    auto host = std::make_unique<QWidget>();
    host->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(host.get());
    column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    column->setSpacing(Space::s);
    const auto add = [&](const QString &caption, int width) {
        column->addWidget(new ThemedLabel(caption, Typo::caption, Theme::inkTertiary, host.get()));
        column->addWidget(chipFlowSampleRow(width, host.get()));
    };
    add(u"Wide: every chip keeps its caption"_s, 900);
    add(u"Narrow: the Socratic and recording-type chips show their icons"_s, 400);
    add(u"Too narrow even condensed: nothing condenses"_s, 160);
    // The height is read after all three pairs are in the column, since each of them adds to the
    // hint.
    host->resize(940, column->sizeHint().height());
    return host;
}

} // namespace velmora
