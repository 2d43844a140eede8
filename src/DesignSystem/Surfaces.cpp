/*
 * Paints the shared backgrounds, separators, captions, shadows and focus rings that other widgets
 * are built from. The widgets store colour tokens, not colours, and resolve them against
 * themselves at each paint, so a change of scheme needs a repaint and no rebuilding. The free
 * functions draw on or attach to a widget they are handed, except cachedDrawing(), which renders
 * offscreen into the application-wide pixmap cache.
 */
#include "DesignSystem/Surfaces.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Typo.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {
constexpr double sectionTracking = 0.9;
} // namespace

CardModifier::CardModifier(double padding, double radius, DynamicColor fill, QWidget *parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_fill(fill)
{
    auto *layout = new QVBoxLayout(this);
    // Halves round away from zero: a padding of 12.5 gives 13 px on all four sides.
    const int inset = int(std::lround(padding));
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(0);
}

CardModifier::~CardModifier() = default;

// Appends and replaces nothing: a second call puts its widget directly below the first, as the
// layout's spacing is 0.
void CardModifier::setContent(QWidget *content)
{
    layout()->addWidget(content);
}

void CardModifier::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(card, m_fill.resolve(this));
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    // A pen is centred on its path, hence the half-pixel inset: on a card 200 px wide the path
    // runs from 0.5 to 199.5, so the stroke fills pixel columns 0 and 199 instead of being half
    // clipped. The hairline is translucent and has to go over the fill.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

RoundedFill::RoundedFill(DynamicColor fill, double radius, QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_radius(radius)
{ }

RoundedFill::~RoundedFill() = default;

void RoundedFill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(shape, m_fill.resolve(this));
}

Hairline::Hairline(bool vertical, bool strong, QWidget *parent)
    : QWidget(parent)
    , m_strong(strong)
{
    if (vertical) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

Hairline::~Hairline() = default;

void Hairline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), (m_strong ? Theme::hairlineStrong : Theme::hairline).resolve(this));
}

SectionLabel::SectionLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_shown(text.toUpper())
{
    setAccessibleName(m_shown);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

SectionLabel::~SectionLabel() = default;

void SectionLabel::setText(const QString &text)
{
    const QString shown = text.toUpper();
    // Compares the upper-cased forms, so going from "Notes" to "NOTES" costs no relayout or
    // repaint.
    if (shown == m_shown)
        return;
    m_shown = shown;
    setAccessibleName(m_shown);
    updateGeometry();
    update();
}

void SectionLabel::setWordWrap(bool wrap)
{
    if (wrap == m_wrap)
        return;
    m_wrap = wrap;
    // The size policy's flag and hasHeightForWidth() both have to follow m_wrap. The vertical
    // policy leaves Fixed while wrapping, since Fixed would hold the label to the one-line height
    // of sizeHint().
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    policy.setVerticalPolicy(wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

int SectionLabel::heightForWidth(int width) const
{
    const QFontMetrics metrics(shownFont());
    if (!m_wrap)
        return metrics.height();
    // The width is kept at 1 or more so the rectangle is never empty, and the great height leaves
    // the wrapped text room to grow downwards.
    return metrics.boundingRect(QRect(0, 0, std::max(width, 1), 100000), Qt::TextWordWrap, m_shown).height();
}

// Measuring and painting both take the font from here; with different tracking the text would no
// longer fit the size reported for it.
QFont SectionLabel::shownFont() const
{
    QFont font = Typo::font(Typo::label);
    font.setLetterSpacing(QFont::AbsoluteSpacing, sectionTracking);
    return font;
}

QSize SectionLabel::sizeHint() const
{
    // Measures a single line even when wrapping is on, so the text wraps only where the layout
    // offers less than this width.
    const QFontMetrics metrics(shownFont());
    return { metrics.horizontalAdvance(m_shown), metrics.height() };
}

void SectionLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(shownFont());
    painter.setPen(Theme::inkTertiary.resolve(this));
    painter.drawText(
        rect(), Qt::AlignLeft | Qt::AlignVCenter | (m_wrap ? Qt::TextWordWrap : Qt::TextSingleLine), m_shown);
}

void SectionLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

// The key alone decides a hit; size and ratio are not compared. It has to encode everything that
// changes the picture, including size, ratio and resolved colours, or a stale drawing comes back.
QPixmap cachedDrawing(const QString &key, QSize size, qreal ratio, const std::function<void(QPainter &)> &draw)
{
    QPixmap drawing;
    if (QPixmapCache::find(key, &drawing))
        return drawing;
    drawing = QPixmap((QSizeF(size) * ratio).toSize());
    // Set before the painter starts, so `draw` works in logical units: a 100 × 40 drawing at ratio
    // 1.5 has 150 × 60 pixels but is still painted as 100 × 40.
    drawing.setDevicePixelRatio(ratio);
    drawing.fill(Qt::transparent);
    QPainter painter(&drawing);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    QPixmapCache::insert(key, drawing);
    return drawing;
}

void paintPopoverFrame(QWidget *popover)
{
    QPainter painter(popover);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(popover->rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::m, Radius::m);
    painter.fillPath(path, Theme::canvas.resolve(popover));
    painter.setPen(QPen(Theme::hairlineStrong.resolve(popover), 1));
    painter.drawPath(path);
}

// Opens its own painter, so call it during the widget's paint event when no other painter is
// active on the widget.
void paintFocusRing(QWidget *widget, double width)
{
    if (!widget->hasFocus())
        return;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::accent.resolve(widget), width));
    const double inset = width / 2;
    painter.drawRoundedRect(QRectF(widget->rect()).adjusted(inset, inset, -inset, -inset), Radius::s, Radius::s);
}

void softShadow(QWidget *card, double strength)
{
    auto *shadow = new QGraphicsDropShadowEffect(card);
    QColor colour(42, 36, 25);
    colour.setAlphaF(float(std::clamp(strength, 0.0, 1.0)));
    shadow->setColor(colour);
    // Only the opacity is clamped; blur and offset scale with the raw strength. At 0.1 the opacity
    // is 0.1, the blur 14 and the drop 5.
    shadow->setBlurRadius(140 * strength);
    shadow->setOffset(0, 50 * strength);
    // The widget takes ownership of the effect and deletes the one it had, so repeated calls do
    // not stack shadows.
    card->setGraphicsEffect(shadow);
}

} // namespace velmora

#include "moc_Surfaces.cpp"
