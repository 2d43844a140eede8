/*
 * Measures and paints a capsule chip from a look and a label. measure() gives each part of the
 * label a width, where 0 means the part is absent; sizeHint() adds these up and paintEvent() walks
 * them from left to right, so both must count parts and spacing the same way. The size hint is
 * cached and has to be dropped whenever the label or the fonts change. Hover comes either from the
 * fade's progress or straight from the pointer.
 */
#include "Views/ChipButton.h"

#include "DesignSystem/HoverFade.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"

#include <QEvent>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr FontToken textIconFont { 12, QFont::Normal };
constexpr FontToken badgeFont { 9.5, QFont::Medium };
constexpr int badgePadding = 3;
constexpr double badgeRadius = 3;

// Whether the fonts Qt falls back on draw every glyph of `text`: a desktop without an emoji font
// would show empty boxes. Asked once per text.
bool fontsDraw(const QString &text, const QFont &font)
{
    // Keyed by the text alone, so the font of the first call settles the answer for later ones;
    // that holds while callers pass the same font. Misses are remembered too, so a font installed
    // while the program runs does not change a known answer.
    static QHash<QString, bool> known;
    if (const auto found = known.constFind(text); found != known.constEnd())
        return *found;
    QTextLayout layout(text, font);
    // Glyph runs exist only after a line has been laid out between beginLayout() and endLayout().
    // Fallback fonts are already chosen by then, one run for each font used.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // Empty text counts as not drawn. Otherwise a single glyph index 0, the font's missing-glyph
    // box, is enough to reject the whole text.
    bool drawn = !text.isEmpty();
    for (const QGlyphRun &run : layout.glyphRuns())
        for (const quint32 glyph : run.glyphIndexes())
            drawn = drawn && glyph != 0;
    known.insert(text, drawn);
    return drawn;
}

// The text whole when it fits `width`; elidedText cuts some texts that fit exactly.
QString elided(const QFontMetrics &metrics, const QString &text, int width)
{
    return metrics.horizontalAdvance(text) <= width ? text : metrics.elidedText(text, Qt::ElideRight, width);
}

} // namespace

ChipButton::ChipButton(const ChipLook &look, const ChipLabel &label, QWidget *parent)
    : QAbstractButton(parent)
    , m_look(look)
    , m_label(label)
    , m_hover(new HoverFade(this, true))
{
    // Makes Qt repaint the chip when the pointer enters or leaves. A look without the fade depends
    // on it, because paintEvent() then reads underMouse() directly.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label.caption);
    if (!look.animatesHover) {
        // The hover look switches at once: follow the pointer here, ahead of the fade.
        removeEventFilter(m_hover);
    }
}

ChipButton::~ChipButton() = default;

void ChipButton::setLabel(const ChipLabel &label)
{
    m_label = label;
    // Must come before updateGeometry(): a layout asking again would otherwise get the size of the
    // old label.
    m_sizeHint.reset();
    updateGeometry();
    update();
}

bool ChipButton::isHovering() const
{
    return underMouse() && isEnabled();
}

bool ChipButton::drawsTextIcon() const
{
    return !m_label.textIcon.isEmpty() && fontsDraw(m_label.textIcon, Typo::font(textIconFont));
}

ChipButton::Metrics ChipButton::measure() const
{
    Metrics metrics;
    int height = 0;
    if (!m_label.symbol.isEmpty()) {
        metrics.symbolSide = int(std::lround(m_label.symbolFont.size));
        height = std::max(height, metrics.symbolSide);
    }
    if (drawsTextIcon()) {
        const QFontMetrics icon(Typo::font(textIconFont));
        metrics.iconWidth = icon.horizontalAdvance(m_label.textIcon);
        height = std::max(height, icon.height());
    }
    if (!m_label.caption.isEmpty()) {
        const QFontMetrics caption(Typo::font(m_label.captionFont));
        metrics.captionWidth = caption.horizontalAdvance(m_label.caption);
        height = std::max(height, caption.height());
    }
    if (!m_label.badge.isEmpty()) {
        const QFontMetrics badge(Typo::font(badgeFont));
        metrics.badgeWidth = badge.horizontalAdvance(m_label.badge) + 2 * badgePadding;
        height = std::max(height, badge.height());
    }
    // The cap covers the whole label, so the other parts and one gap for each are taken off first.
    // With a cap of 100, spacing 5, a symbol of 11 and a badge of 20, the others take 16 + 25 = 41
    // and the caption gets at most 59. It never drops below 1, since 0 would make sizeHint() and
    // paintEvent() treat the caption as absent.
    if (m_label.labelMaxWidth > 0 && metrics.captionWidth > 0) {
        int others = 0;
        for (const int part : { metrics.symbolSide, metrics.iconWidth, metrics.badgeWidth })
            if (part > 0)
                others += part + m_label.spacing;
        metrics.captionWidth = std::min(metrics.captionWidth, std::max(1, m_label.labelMaxWidth - others));
    }
    metrics.height = height;
    return metrics;
}

QString ChipButton::shownCaption() const
{
    // Cuts to the width granted by measure(), the same one the size hint is built on.
    return elided(QFontMetrics(Typo::font(m_label.captionFont)), m_label.caption, measure().captionWidth);
}

QSize ChipButton::sizeHint() const
{
    if (m_sizeHint)
        return *m_sizeHint;
    const Metrics metrics = measure();
    int width = 0;
    int parts = 0;
    // Gaps lie only between parts that are present: a symbol of 11 and a caption of 60 with
    // spacing 5 make 11 + 60 + 5 = 76, before the side margins. A label with no parts adds no gap.
    for (const int part : { metrics.symbolSide, metrics.iconWidth, metrics.captionWidth, metrics.badgeWidth })
        if (part > 0) {
            width += part;
            ++parts;
        }
    width += std::max(0, parts - 1) * m_label.spacing;
    m_sizeHint = QSize(width + 2 * Space::m, metrics.height + 2 * m_look.verticalPadding);
    return *m_sizeHint;
}

void ChipButton::changeEvent(QEvent *event)
{
    // The part widths come from font metrics, so the cached hint is stale after either change.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_sizeHint.reset();
        updateGeometry();
    }
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void ChipButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    if (!enabled)
        painter.setOpacity(0.45);
    // A disabled chip keeps its resting look under the pointer.
    double hover = 0;
    // 0 is the resting look and 1 the hovered one; only the fade yields values between, and
    // blend() mixes all three colours by the same amount.
    if (enabled)
        hover = m_look.animatesHover ? m_hover->progress() : (underMouse() ? 1.0 : 0.0);
    const QColor foreground = blend(m_look.foreground, m_look.foregroundHover, hover, this);
    const QColor fill = blend(m_look.fill, m_look.fillHover, hover, this);
    const QColor border = blend(m_look.border, m_look.borderHover, hover, this);

    // Half a pixel in on each side puts the centre of the 1-pixel pen on a pixel row, so the
    // border stays sharp and inside the widget. A chip 30 high gets a frame of 29 and a radius of
    // 14.5, which makes the ends half circles.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = frame.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(frame, radius, radius);
    painter.fillPath(capsule, fill);
    QPen pen(border, 1);
    // Dash lengths are in pen widths, here 3 pixels drawn and 3 left out.
    if (m_look.dashedBorder)
        pen.setDashPattern({ 3, 3 });
    painter.setPen(pen);
    painter.drawPath(capsule);
    // The focus ring lies one pixel further in, and its radius shrinks by the same pixel to stay
    // concentric with the border.
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent.resolve(this), 1.5));
        painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }

    const Metrics metrics = measure();
    double x = Space::m;
    const double middle = height() / 2.0;
    const auto advance = [&](int width) { x += width + m_label.spacing; };
    if (metrics.symbolSide > 0) {
        const int side = metrics.symbolSide;
        painter.drawPixmap(
            QPointF(x, middle - side / 2.0), Icons::tinted(m_label.symbol, side, foreground, devicePixelRatioF()));
        advance(side);
    }
    painter.setPen(foreground);
    if (metrics.iconWidth > 0) {
        painter.setFont(Typo::font(textIconFont));
        painter.drawText(
            QRectF(x, 0, metrics.iconWidth, height()), Qt::AlignVCenter | Qt::TextSingleLine, m_label.textIcon);
        advance(metrics.iconWidth);
    }
    if (metrics.captionWidth > 0) {
        painter.setFont(Typo::font(m_label.captionFont));
        // The room left when the chip is given less than it asked for.
        const int room = std::max(0,
            std::min(metrics.captionWidth,
                width() - Space::m - int(x) - (metrics.badgeWidth > 0 ? metrics.badgeWidth + m_label.spacing : 0)));
        // The room already leaves out the badge and its gap, so in a narrow chip the caption gives
        // way first. If 60 was measured but only 40 remains, the text is cut to 40 and the badge
        // follows directly after it.
        const QString shown = elided(painter.fontMetrics(), m_label.caption, room);
        painter.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::TextSingleLine, shown);
        advance(room);
    }
    if (metrics.badgeWidth > 0) {
        // badgeWidth already includes the padding, so centring the text leaves 3 pixels at either
        // side. The plate is as tall as the badge font's line, not the chip.
        const QFont font = Typo::font(badgeFont);
        const QFontMetrics badgeMetrics(font);
        const QRectF badge(x, middle - badgeMetrics.height() / 2.0, metrics.badgeWidth, badgeMetrics.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(Theme::ink.resolve(this), 0.07));
        painter.drawRoundedRect(badge, badgeRadius, badgeRadius);
        painter.setPen(Theme::inkTertiary.resolve(this));
        painter.setFont(font);
        painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, m_label.badge);
    }
}

} // namespace velmora

#include "moc_ChipButton.cpp"
