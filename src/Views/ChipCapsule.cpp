/*
 * Draws a copilot chip in one of two forms, picked from the width it is given: icon, caption and
 * chevron, or the icon alone. sizeHint() describes the full form and iconOnlySize() the small one;
 * isCondensed() compares the current width with the former, so no mode is stored. ChipFlow reads
 * the minimum size hint to learn how far a condensable chip may shrink.
 */
#include "Views/ChipCapsule.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Typo.h"
#include "Views/ChipFlow.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velmora {

namespace {
constexpr int iconSide = 10;
constexpr int chevronSide = 7;
} // namespace

DynamicColor faded(DynamicColor color, double opacity)
{
    // Multiplies instead of replacing: a token at 0.5 faded by 0.4 ends at 0.2. The colour is a
    // copy, so the caller's token keeps its value.
    color.light.opacity *= opacity;
    color.dark.opacity *= opacity;
    return color;
}

ChipCapsule::ChipCapsule(const ChipCapsuleLook &look, bool chevron, QWidget *parent)
    : QAbstractButton(parent)
    , m_look(look)
    , m_chevron(chevron)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // Measuring and painting both use the widget's own font, so it is set here once and
    // changeEvent() announces a new size if it changes.
    setFont(Typo::font(Typo::caption));
}

ChipCapsule::~ChipCapsule() = default;

void ChipCapsule::setLook(const ChipCapsuleLook &look)
{
    // Colours do not affect the size, so a repaint is enough.
    m_look = look;
    update();
}

void ChipCapsule::setSymbol(const QString &symbol)
{
    if (m_symbol == symbol)
        return;
    // No new geometry is needed: the icon's slot is reserved even while the symbol is empty.
    m_symbol = symbol;
    update();
}

void ChipCapsule::setCaption(const QString &caption)
{
    if (m_caption == caption)
        return;
    m_caption = caption;
    updateGeometry();
    update();
}

bool ChipCapsule::isCondensed() const
{
    // One pixel less than the full width is enough to drop the caption and chevron together.
    return width() < sizeHint().width();
}

QSize ChipCapsule::iconOnlySize() const
{
    // Both forms share this height, so condensing a chip changes only its width.
    const int height = std::max(iconSide, fontMetrics().height()) + 2 * Space::xs;
    return { iconSide + 2 * Space::s, height };
}

QSize ChipCapsule::sizeHint() const
{
    const QSize icon = iconOnlySize();
    int width = icon.width();
    // Each extra part brings its own gap: a caption of 50 and the chevron add 50 + 7 and two gaps
    // of Space::xs to the icon-only width.
    if (!m_caption.isEmpty())
        width += Space::xs + fontMetrics().horizontalAdvance(m_caption);
    if (m_chevron)
        width += Space::xs + chevronSide;
    return { width, icon.height() };
}

QSize ChipCapsule::minimumSizeHint() const
{
    return isChipCondensable(this) ? iconOnlySize() : sizeHint();
}

void ChipCapsule::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QAbstractButton::changeEvent(event);
}

void ChipCapsule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = frame.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(frame, radius, radius);
    painter.fillPath(capsule, m_look.fill.resolve(this));
    painter.setPen(QPen(m_look.border.resolve(this), 1));
    painter.drawPath(capsule);
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent.resolve(this), 1.5));
        painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }

    const double middle = height() / 2.0;
    double x = Space::s;
    if (!m_symbol.isEmpty())
        painter.drawPixmap(QPointF(x, middle - iconSide / 2.0),
            Icons::tinted(m_symbol, iconSide, m_look.icon.resolve(this), devicePixelRatioF()));
    if (isCondensed())
        return;
    // Moves on even without a symbol, matching the slot sizeHint() counted.
    x += iconSide;
    if (!m_caption.isEmpty()) {
        x += Space::xs;
        const int advance = fontMetrics().horizontalAdvance(m_caption);
        painter.setPen(m_look.caption.resolve(this));
        // The extra pixel is slack for the text only; x moves on by the bare advance, which keeps
        // the chevron where sizeHint() made room for it.
        painter.drawText(QRectF(x, 0, advance + 1, height()), Qt::AlignVCenter | Qt::TextSingleLine, m_caption);
        x += advance;
    }
    if (m_chevron) {
        x += Space::xs;
        painter.drawPixmap(QPointF(x, middle - chevronSide / 2.0),
            Icons::tinted(u"chevron.down", chevronSide, Theme::inkTertiary.resolve(this), devicePixelRatioF()));
    }
}

} // namespace velmora

#include "moc_ChipCapsule.cpp"
