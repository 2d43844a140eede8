/*
 * Draws push buttons whose frame, colours and label follow a style variant, blending the resting
 * look into the hovered one by the hover fade's progress. A press or release runs followPress(),
 * which animates the scale of primary buttons and simply repaints the others. Size hint, elided
 * text and shaped text are cached between paints: the last two compare their inputs on each use,
 * while the hint compares the text alone and so must be reset wherever style, label parts or font
 * change. The frame goes through a pixmap cache when drawn unscaled and opaque.
 */
#include "DesignSystem/StyledButton.h"

#include "DesignSystem/HoverFade.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Typo.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVariantAnimation>

#include <cmath>

namespace velmora {

namespace {

// The design's own paddings of the primary and quiet labels, top and bottom.
constexpr int primaryVerticalPadding = 9;
constexpr int quietVerticalPadding = 6;
constexpr double primaryPressedScale = 0.97;

QVariantAnimation *motion(const MotionToken &token, QObject *parent)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setDuration(token.durationMs);
    animation->setEasingCurve(token.curve);
    return animation;
}

QPainterPath shapePath(ButtonLook::Shape shape, const QRectF &rect)
{
    QPainterPath path;
    switch (shape) {
    case ButtonLook::Shape::capsule:
        path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
        break;
    case ButtonLook::Shape::roundedRect:
        path.addRoundedRect(rect, Radius::s, Radius::s);
        break;
    case ButtonLook::Shape::circle:
        path.addEllipse(rect);
        break;
    }
    return path;
}

// Compares the kind first, as std::get would throw on a mismatch, then the field that quiet and
// icon styles carry; other kinds are equal by kind alone.
bool sameStyle(const ButtonStyle &a, const ButtonStyle &b)
{
    if (a.index() != b.index())
        return false;
    if (const auto *quiet = std::get_if<QuietButtonStyle>(&a))
        return quiet->prominent == std::get<QuietButtonStyle>(b).prominent;
    if (const auto *icon = std::get_if<IconButtonStyle>(&a))
        return icon->size == std::get<IconButtonStyle>(b).size;
    return true;
}

} // namespace

// One line laid out as QPainter::drawText lays out a single line: breaks and tabs read as spaces,
// left to right, no wrapping.
struct StyledButton::ShapedText
{
    ShapedText(const QString &label, const QFont &labelFont, int labelDpi)
        : text(label)
        , font(labelFont)
        , dpi(labelDpi)
        , layout(singleLine(label), labelFont)
    {
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        // Keeps the shaped glyphs after endLayout(), so later paints need not shape the text
        // again.
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            // Far wider than a label, so the line is not broken.
            line.setLineWidth(0x01000000);
            line.setPosition(QPointF(0, 0));
            height = line.ascent() + line.descent();
            width = line.naturalTextWidth();
        }
        layout.endLayout();
    }

    static QString singleLine(QString text)
    {
        for (QChar &character : text)
            if (character == u'\r' || character == u'\n' || character == u'\t')
                character = u' ';
        return text;
    }

    QString text;
    QFont font;
    int dpi;
    QTextLayout layout;
    double height = 0;
    double width = 0;
};

StyledButton::StyledButton(ButtonStyle style, const QString &text, const QString &identifier, QWidget *parent)
    : QAbstractButton(parent)
    , m_style(style)
    , m_hover(new HoverFade(this, false))
    , m_pressShrink(motion(Motion::quick, this))
{
    setText(text);
    setObjectName(identifier);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Each animation step lands in m_scale, which paintEvent() reads for primary buttons.
    connect(m_pressShrink, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_scale = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, &StyledButton::followPress);
    connect(this, &QAbstractButton::released, this, &StyledButton::followPress);
}

StyledButton::~StyledButton() = default;

void StyledButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

void StyledButton::setLabelParts(const LabelParts &parts)
{
    m_parts = parts;
    // The hint is keyed by text alone and would otherwise keep the old parts' width.
    m_hint.reset();
    updateGeometry();
    update();
}

QFont StyledButton::labelFont() const
{
    // Parts with a font of their own override the style's font.
    if (m_parts && m_parts->font)
        return Typo::font(*m_parts->font);
    if (std::holds_alternative<PrimaryButtonStyle>(m_style))
        return Typo::font(Typo::headline);
    if (std::holds_alternative<QuietButtonStyle>(m_style)) {
        QFont font = Typo::font(Typo::callout);
        font.setWeight(QFont::Medium);
        return font;
    }
    // Not a token: the glyph takes its size from the button's.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The glyph is 0.46 of the button's size, turned from pixels to points: 28 gives 12.88 px, or
    // 9.66 pt.
    font.setPointSizeF(std::get<IconButtonStyle>(m_style).size * 0.46 * 72.0 / 96.0);
    font.setWeight(QFont::Medium);
    return font;
}

QSize StyledButton::sizeHint() const
{
    if (const auto *icon = std::get_if<IconButtonStyle>(&m_style)) {
        const int side = int(std::ceil(icon->size));
        return { side, side };
    }
    // setText() does not pass through this class, so the stored text is compared to catch a new
    // label.
    if (m_hint && m_hint->first == text())
        return m_hint->second;
    const QFontMetrics metrics(labelFont());
    const bool primary = std::holds_alternative<PrimaryButtonStyle>(m_style);
    const int horizontal = primary ? Space::l : Space::m;
    const int vertical = primary ? primaryVerticalPadding : quietVerticalPadding;
    int width = metrics.horizontalAdvance(text());
    if (m_parts) {
        // Whole pixels up from the text's true width, so the label is never cut at its own size.
        width = int(std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(text())));
        if (!m_parts->leadingSymbol.isEmpty())
            width += m_parts->leadingSide + m_parts->spacing;
        if (!m_parts->trailingSymbol.isEmpty())
            width += m_parts->trailingSide + m_parts->spacing;
    }
    // With a quiet style, text 50 by 16 gives 74 by 28.
    m_hint.emplace(text(), QSize(width + 2 * horizontal, metrics.height() + 2 * vertical));
    return m_hint->second;
}

void StyledButton::paintEvent(QPaintEvent *)
{
    const bool enabled = isEnabled();
    // The two looks differ in the hover argument alone; t blends from the first to the second.
    const ButtonLook rest = buttonLook(m_style, false, isDown(), enabled);
    const ButtonLook hovered = buttonLook(m_style, true, isDown(), enabled);
    const double t = m_hover->progress();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(rest.opacity);
    const QPointF centre = QRectF(rect()).center();
    const double scale = std::holds_alternative<PrimaryButtonStyle>(m_style) ? m_scale : rest.scale;
    // Moves the origin to the centre and back, so the button shrinks evenly: 100 px wide at 0.97
    // loses 1.5 px a side.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);

    const QRectF frame = QRectF(rect());
    const std::optional<QColor> fill
        = rest.fill || hovered.fill ? std::optional(blend(rest.fill, hovered.fill, t, this)) : std::nullopt;
    const std::optional<QColor> border = rest.border ? std::optional(rest.border->resolve(this)) : std::nullopt;
    const auto drawFrame = [&](QPainter &into) {
        if (fill)
            into.fillPath(shapePath(rest.shape, frame), *fill);
        if (border) {
            // A 1 px line wholly inside the edge.
            into.setPen(QPen(*border, 1));
            into.setBrush(Qt::NoBrush);
            into.drawPath(shapePath(rest.shape, frame.adjusted(0.5, 0.5, -0.5, -0.5)));
        }
    };
    // The cached frame knows neither scale nor opacity, so a shrinking or dimmed button draws its
    // frame directly.
    if ((fill || border) && scale == 1.0 && rest.opacity == 1.0) {
        // Buttons of one size and colours look alike: the antialiased frame is drawn once and
        // copied, as a list of rows repaints a button per row on each keystroke of its search.
        const qreal ratio = devicePixelRatioF();
        // Holds all that drawFrame depends on; a new input to the frame must join the key, or
        // buttons would share a wrong picture.
        const QString key = QStringLiteral("velmora.button-frame.%1x%2@%3.%4.%5.%6")
                                .arg(width())
                                .arg(height())
                                .arg(ratio)
                                .arg(int(rest.shape))
                                .arg(fill ? QString::number(fill->rgba()) : QString())
                                .arg(border ? QString::number(border->rgba()) : QString());
        painter.drawPixmap(0, 0, cachedDrawing(key, size(), ratio, drawFrame));
    } else {
        drawFrame(painter);
    }

    QColor foreground = blend(rest.foreground, hovered.foreground, t, this);
    painter.setPen(withOpacity(foreground, rest.labelOpacity));
    painter.setFont(labelFont());
    // One kind of content is drawn: a symbol wins over an icon, an icon over label parts, and
    // parts over plain text.
    if (!m_symbol.isEmpty()) {
        // The symbol stands as tall as the label font's glyphs.
        const int side = std::max(1, QFontInfo(labelFont()).pixelSize());
        painter.drawPixmap(QPoint(int(centre.x()) - side / 2, int(centre.y()) - side / 2),
            Icons::tinted(m_symbol, side, withOpacity(foreground, rest.labelOpacity), devicePixelRatioF()));
    } else if (!icon().isNull()) {
        const int side = int(frame.height() * 0.55);
        const QRect iconRect(int(centre.x()) - side / 2, int(centre.y()) - side / 2, side, side);
        icon().paint(&painter, iconRect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    } else if (m_parts) {
        paintLabelParts(painter, frame, withOpacity(foreground, rest.labelOpacity));
    } else {
        drawShapedText(painter, frame, Qt::AlignCenter, text());
    }

    if (hasFocus()) {
        // The ring stays at full strength even when the look is dimmed. A 2 px pen 1 px in just
        // reaches the edge.
        painter.setOpacity(1.0);
        painter.setPen(QPen(Theme::accent.resolve(this), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shapePath(rest.shape, frame.adjusted(1, 1, -1, -1)));
    }
}

void StyledButton::paintLabelParts(QPainter &painter, const QRectF &frame, const QColor &foreground) const
{
    const LabelParts &parts = *m_parts;
    const bool leading = !parts.leadingSymbol.isEmpty();
    const bool trailing = !parts.trailingSymbol.isEmpty();
    const int symbols
        = (leading ? parts.leadingSide + parts.spacing : 0) + (trailing ? parts.trailingSide + parts.spacing : 0);
    const int padding = std::holds_alternative<PrimaryButtonStyle>(m_style) ? Space::l : Space::m;
    const QFont font = labelFont();
    // A quiet button 120 wide with a 14 px leading symbol and spacing 6 has 120 - 24 - 20 = 76
    // left for text. A frame too narrow gives 0, not a negative width.
    const double room = std::max(0.0, frame.width() - 2 * padding - symbols);
    if (!m_elision || m_elision->room != room || m_elision->text != text() || m_elision->font != font) {
        const QFontMetricsF metrics(font);
        const QString shown = metrics.elidedText(text(), Qt::ElideRight, room);
        // The ellipsis alone can be wider than the room, so the width is capped for centring.
        m_elision = Elision { text(), font, room, shown, std::min(room, metrics.horizontalAdvance(shown)) };
    }
    const QString &shown = m_elision->shown;
    const double textWidth = m_elision->width;
    // Symbols and text are centred as one block: with 20 for symbols and 50 for text in 120, it
    // starts at 60 - 35 = 25.
    double x = frame.center().x() - (symbols + textWidth) / 2;
    const double middle = frame.center().y();
    const qreal ratio = devicePixelRatioF();
    if (leading) {
        painter.drawPixmap(QPointF(x, middle - parts.leadingSide / 2.0),
            Icons::tinted(parts.leadingSymbol, parts.leadingSide, foreground, ratio));
        x += parts.leadingSide + parts.spacing;
    }
    drawShapedText(painter, QRectF(x, frame.top(), textWidth, frame.height()), Qt::AlignVCenter, shown);
    x += textWidth;
    if (trailing) {
        QColor colour = parts.trailingColor ? parts.trailingColor->resolve(this) : foreground;
        // A trailing colour of its own fades with the label: alpha 0.8 under a foreground of 0.5
        // becomes 0.4.
        colour.setAlphaF(float(colour.alphaF() * foreground.alphaF()));
        painter.drawPixmap(QPointF(x + parts.spacing, middle - parts.trailingSide / 2.0),
            Icons::tinted(parts.trailingSymbol, parts.trailingSide, colour, ratio));
    }
}

// Takes font and colour from the painter, so both must be set before the call; colour is not part
// of the cached shape, so a hover fade does not lay the text out again.
void StyledButton::drawShapedText(
    QPainter &painter, const QRectF &frame, Qt::Alignment alignment, const QString &text) const
{
    if (text.isEmpty())
        return;
    // Right-to-left alignment and length variants need Qt's own steps.
    if (painter.layoutDirection() != Qt::LeftToRight || text.contains(QChar(0x9c))) {
        painter.drawText(frame, int(alignment) | Qt::TextSingleLine, text);
        return;
    }
    const QFont &font = painter.font();
    const int dpi = painter.device()->logicalDpiY();
    // Dpi counts because a font sized in points has other pixel sizes on another device.
    if (!m_shaped || m_shaped->text != text || m_shaped->dpi != dpi || m_shaped->font != font)
        m_shaped = std::make_unique<ShapedText>(text, font, dpi);
    if (m_shaped->layout.lineCount() == 0)
        return;
    const QTextLine line = m_shaped->layout.lineAt(0);
    // Text 18 high in a frame of 32 starts 7 down; without AlignVCenter it sits at the top.
    const double top = alignment & Qt::AlignVCenter ? (frame.height() - m_shaped->height) / 2 : 0;
    const bool centred = alignment & Qt::AlignHCenter;
    const QRectF bounds(frame.x() + (centred ? (frame.width() - m_shaped->width) / 2 : 0), frame.y() + top,
        m_shaped->width, m_shaped->height);
    // drawText clips a label that overflows its frame.
    const bool clips = !frame.contains(bounds);
    if (clips) {
        painter.save();
        // Narrows the painter's existing clip instead of replacing it; the restore() below undoes
        // it.
        painter.setClipRect(frame, Qt::IntersectClip);
    }
    const double left = centred ? (frame.width() - line.horizontalAdvance()) / 2 : 0;
    line.draw(&painter, QPointF(frame.x() + left, frame.y() + top));
    if (clips)
        painter.restore();
}

void StyledButton::setButtonStyle(const ButtonStyle &style)
{
    // Rows restyle on every update; an unchanged style must not lay them out again.
    if (sameStyle(style, m_style))
        return;
    m_style = style;
    // The style decides font and padding, so the old hint no longer holds.
    m_hint.reset();
    updateGeometry();
    update();
}

void StyledButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        // The text has not changed, so sizeHint() could not tell by itself that the stored hint is
        // stale.
        m_hint.reset();
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

bool StyledButton::isHovering() const
{
    return m_hover->isHovering();
}

double StyledButton::hoverProgress() const
{
    return m_hover->progress();
}

bool StyledButton::hitButton(const QPoint &pos) const
{
    // Clicks in the corners outside the shape miss. The shape is tested at full size, so the press
    // shrink does not move the target.
    return shapePath(buttonLook(m_style, false, false, true).shape, QRectF(rect())).contains(pos);
}

void StyledButton::followPress()
{
    const double target = isDown() ? primaryPressedScale : 1.0;
    if (!std::holds_alternative<PrimaryButtonStyle>(m_style)) {
        // Other styles have no animation here; their pressed look comes from isDown() at the next
        // paint.
        update();
        return;
    }
    m_pressShrink->stop();
    // Starts from the current scale, so a release halfway, say at 0.98, grows back from there
    // without a jump.
    m_pressShrink->setStartValue(m_scale);
    m_pressShrink->setEndValue(target);
    m_pressShrink->start();
}

} // namespace velmora

#include "moc_StyledButton.cpp"
