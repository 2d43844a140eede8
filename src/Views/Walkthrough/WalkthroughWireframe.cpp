/*
 * Paints a small schematic card with sample content, centred in the widget over a blurred glow and
 * a drop shadow. The two blurred layers are costly, so each is drawn into an off-screen image,
 * blurred in software and kept in the process-wide pixmap cache, and later paints reuse them. Each
 * paint stacks glow, shadow, card surface, card content and outline in that order. The content
 * comes from a short-lived painter object that works in card coordinates, so its caller must first
 * clip to the card and move the origin to the card's top-left corner. Card sizes and most of the
 * sample data come from shared tables, while spacing is written out in the drawing code.
 */
#include "Views/Walkthrough/WalkthroughWireframe.h"

#include "DesignSystem/ColorScheme.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/WalkthroughSteps.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QRadialGradient>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Panel = WalkthroughStep::Panel;
namespace Tables = WalkthroughWireframeTables;

// Logical size of the area the glow gradient fills before blurring. With 48 of padding on each
// side the finished pixmap measures 616 by 396.
constexpr QSizeF glowBox { 520, 300 };
constexpr double glowBlur = 24;
// Scales the shadow's blur, opacity and drop together: 14 becomes 19.6, 0.1 becomes 0.14 and 5
// becomes 7.
constexpr double kWireframeShadowStrength = 1.4;
// Side margin of the card's content, also used as vertical spacing in several panels.
constexpr double inset = 11;

// Shared by all instances and raised only when the glow is missing from the pixmap cache.
std::atomic<int> glowBuildCount { 0 };

// One box blur along rows (or columns when `vertical`) of a premultiplied image; three passes
// come close to a Gaussian.
void boxBlur(QImage &image, int radius, bool vertical)
{
    // Rows and columns share one loop: a line is a row or a column, and a position runs along it.
    // The cast below reads pixels as QRgb, so the image must use a 32-bit format.
    const int width = image.width();
    const int height = image.height();
    const int lines = vertical ? width : height;
    const int length = vertical ? height : width;
    std::vector<QRgb> line(static_cast<size_t>(length));
    const auto at = [&](int lineIndex, int position) -> QRgb & {
        const int x = vertical ? lineIndex : position;
        const int y = vertical ? position : lineIndex;
        return reinterpret_cast<QRgb *>(image.scanLine(y))[x];
    };
    // The window covers the pixel itself and `radius` neighbours on both sides, so a radius of 12
    // averages 25 pixels.
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        // Results are written back into the same image, so the line is copied first. Otherwise the
        // running sums would take in pixels that are already blurred.
        for (int p = 0; p < length; ++p)
            line[size_t(p)] = at(l, p);
        int sums[4] = { 0, 0, 0, 0 };
        const auto add = [&](int p, int sign) {
            // Positions beyond the ends add nothing, yet the divisor stays the full window. They
            // therefore count as transparent, and content near an edge fades out.
            if (p < 0 || p >= length)
                return;
            const QRgb pixel = line[size_t(p)];
            sums[0] += sign * qAlpha(pixel);
            sums[1] += sign * qRed(pixel);
            sums[2] += sign * qGreen(pixel);
            sums[3] += sign * qBlue(pixel);
        };
        // Fills the window for position 0. From there each step drops one pixel and adds one, so
        // the cost per pixel does not grow with the radius.
        for (int p = -radius; p <= radius; ++p)
            add(p, 1);
        for (int p = 0; p < length; ++p) {
            // All four channels share one divisor, so no colour value exceeds its alpha and the
            // pixel stays valid premultiplied data.
            at(l, p) = qRgba(sums[1] / window, sums[2] / window, sums[3] / window, sums[0] / window);
            // Moves the window on to p + 1. With radius 2 and p = 4 it covers 2 to 6, so pixel 2
            // leaves and pixel 7 enters.
            add(p - radius, -1);
            add(p + radius + 1, 1);
        }
    }
}

// A Gaussian-like blur of `radius` (twice the deviation), in place.
void blur(QImage &image, double radius)
{
    // Three passes of half the radius reach about one and a half times the radius. A radius of 24
    // gives boxes of 12 and a reach of 36 pixels. The minimum of 1 keeps a tiny radius from
    // becoming a pass that changes nothing.
    const int box = std::max(1, int(std::lround(radius / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, box, false);
        boxBlur(image, box, true);
    }
}

// Runs `draw` on a transparent image that is `padding` larger on every side, then blurs it. `draw`
// works in logical units and receives the unpadded box, already shifted by the padding. The
// padding must exceed the blur's reach or the soft edge is cut off; both callers pass twice the
// blur radius.
QPixmap blurredPixmap(
    QSizeF logical, double padding, double blurRadius, qreal ratio, const std::function<void(QPainter &, QRectF)> &draw)
{
    const QSizeF full(logical.width() + 2 * padding, logical.height() + 2 * padding);
    // The image is sized in device pixels: 616 by 396 at a ratio of 1.5 becomes 924 by 594.
    QImage image((full * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the blur starts to change the image's pixels
        // directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        draw(painter, QRectF(QPointF(padding, padding), logical));
    }
    // The blur counts device pixels, so the logical radius is scaled to look equally soft at every
    // ratio.
    blur(image, blurRadius * ratio);
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    // Marks the pixmap as high resolution, so it draws at its logical size and
    // deviceIndependentSize() gives back the padded logical size.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The accent glow behind the card, for one appearance and pixel ratio; built once and kept.
QPixmap glowPixmap(const QWidget *widget, qreal ratio)
{
    const QColor accent = Theme::accent.resolve(widget);
    // The resolved accent colour stands for the appearance in the key, so a theme change that
    // alters the accent selects another entry.
    const QString key = u"walkthrough.glow/%1/%2"_s.arg(accent.rgba()).arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    // Counts real draws only, since a cache hit has already returned. If the cache drops the entry
    // to make room, the next paint draws and counts it again.
    ++glowBuildCount;
    pixmap = blurredPixmap(glowBox, 2 * glowBlur, glowBlur, ratio, [&](QPainter &painter, QRectF box) {
        // The gradient fades out 260 from the centre, but the box ends 150 above and below it,
        // where the opacity is still about 0.07. The blur softens that cut.
        QRadialGradient gradient(box.center(), glowBox.width() / 2);
        gradient.setColorAt(0, withOpacity(accent, 0.16));
        gradient.setColorAt(1, withOpacity(accent, 0));
        painter.fillRect(box, gradient);
    });
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// The soft shadow for a card of this size. Its colour is fixed, so the key needs only the size and
// the pixel ratio, and every appearance shares the entry.
QPixmap shadowPixmap(QSizeF card, qreal ratio)
{
    const double blurRadius = 14 * kWireframeShadowStrength;
    const QString key = u"walkthrough.shadow/%1x%2/%3"_s.arg(card.width()).arg(card.height()).arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = blurredPixmap(card, 2 * blurRadius, blurRadius, ratio, [&](QPainter &painter, QRectF box) {
        QColor colour(42, 36, 25);
        colour.setAlphaF(float(0.1 * kWireframeShadowStrength));
        QPainterPath path;
        path.addRoundedRect(box, Radius::m, Radius::m);
        painter.fillPath(path, colour);
    });
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// `tracking` is extra letter spacing in absolute units, not a percentage. At 0 the spacing that
// Typo::font() set is left alone.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal, double tracking = 0)
{
    QFont font = Typo::font(FontToken { size, weight });
    if (tracking != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

// Paints one card's content from its top-left corner; `widget` answers the appearance.
class CardPainter
{
public:
    // Keeps references to the painter and the widget, so it must not outlive the paint event that
    // creates it. The painter's origin must already be the card's top-left corner.
    CardPainter(QPainter &painter, const QWidget *widget, double width)
        : m_painter(painter)
        , m_widget(widget)
        , m_width(width)
    { }

    void paint(Panel panel)
    {
        switch (panel) {
        case Panel::transcript:
            transcript();
            break;
        case Panel::assistant:
            copilot();
            break;
        case Panel::notes:
            notes();
            break;
        case Panel::apps:
            apps();
            break;
        }
    }

private:
    QColor colour(const DynamicColor &token, double opacity = 1) const
    {
        return withOpacity(token.resolve(m_widget), opacity);
    }
    // Width left between the side margins, so a card 200 wide offers 178.
    double inner() const { return m_width - 2 * inset; }

    // Text with its top at `top`; returns its height.
    double text(const QString &shown, const QFont &font, const QColor &ink, double x, double top)
    {
        m_painter.setFont(font);
        m_painter.setPen(ink);
        const QFontMetricsF metrics(font);
        // drawText() places the baseline at the given point, so the ascent turns a top edge into a
        // baseline. With a top of 40 and an ascent of 9 the baseline is at 49.
        m_painter.drawText(QPointF(x, top + metrics.ascent()), shown);
        return metrics.height();
    }
    // Draws text wrapped to the box's width and returns the height it needs. With `draw` false it
    // only measures, which lets callers size a background before painting it. Measure and draw
    // with the same font and width, or the background will not fit the text.
    double wrapped(const QString &shown, const QFont &font, const QColor &ink, QRectF box, bool draw = true)
    {
        const QRectF needed = QFontMetricsF(font).boundingRect(box, Qt::TextWordWrap, shown);
        if (draw) {
            m_painter.setFont(font);
            m_painter.setPen(ink);
            // The box is stretched downwards for drawing, so callers can pass a height of 0 and
            // only the width decides where lines break.
            m_painter.drawText(box.adjusted(0, 0, 0, 1000), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, shown);
        }
        return needed.height();
    }
    void symbol(const QString &name, double side, const QColor &ink, QPointF topLeft)
    {
        // The side is rounded up to a whole number, and the device's pixel ratio is passed on so
        // the icon suits the screen's resolution.
        m_painter.drawPixmap(
            topLeft, Icons::tinted(name, int(std::ceil(side)), ink, m_painter.device()->devicePixelRatioF()));
    }
    void rounded(const QRectF &box, double radius, const QColor &fill, std::optional<QColor> outline = std::nullopt)
    {
        QPainterPath path;
        path.addRoundedRect(box, radius, radius);
        m_painter.fillPath(path, fill);
        if (outline) {
            QPainterPath edge;
            // A pen 1 wide is centred on its path, so moving the path in by half keeps the whole
            // outline inside the box. The corner radius shrinks by the same half to stay
            // concentric, but not below 0.
            const QRectF inside = box.adjusted(0.5, 0.5, -0.5, -0.5);
            edge.addRoundedRect(inside, std::max(0.0, radius - 0.5), std::max(0.0, radius - 0.5));
            m_painter.strokePath(edge, QPen(*outline, 1));
        }
    }
    // Runs across the full card width, ignoring the side margins.
    void hairline(double y) { m_painter.fillRect(QRectF(0, y, m_width, 1), colour(Theme::hairline)); }
    void bar(double x, double y, double offered, double fraction)
    {
        // Stands in for a line of text: `fraction` of the offered width, so 200 at 0.62 gives 124.
        rounded(QRectF(x, y, offered * fraction, 8), 3, colour(Theme::ink, 0.12));
    }
    double label(const QString &shown, double x, double top)
    {
        return text(shown.toUpper(), systemFont(8.5, QFont::Medium, 0.85), colour(Theme::inkTertiary), x, top);
    }

    // Fills the top 32 of the card, with the hairline as its last unit, so the panels count their
    // content from 32. Icons and title are centred in that height: an icon of 12 starts at 10.
    void header(const QString &icon, const QString &title)
    {
        const QColor ink = colour(Theme::inkTertiary);
        symbol(icon, 12, ink, QPointF(inset, (32 - 12) / 2.0));
        const QFont font = systemFont(9, QFont::Medium, 0.9);
        const QFontMetricsF metrics(font);
        text(title.toUpper(), font, ink, inset + 12 + 7, (32 - metrics.height()) / 2);
        symbol(u"chevron.left.chevron.right"_s, 9, ink, QPointF(m_width - inset - 9, (32 - 9) / 2.0));
        hairline(31);
    }

    // A footer whose content is `height` tall, on the card's bottom edge; returns the content's top.
    double footer(double height)
    {
        // Counts up from the bottom edge: 9 below the content and 9 above it, with the hairline at
        // the top of the upper gap. Callers must know the content's height beforehand.
        const double top = Tables::cardHeight - 9 - height - 9;
        hairline(top);
        return top + 9;
    }

    void transcript()
    {
        header(u"waveform"_s, u"Transcript"_s);
        // Each turn takes the row height plus 37: a gap of 5, a bar of 8, a gap of 5, a bar of 8
        // and a gap of 11. The loop does not check for room above the footer, so the number of
        // sample turns has to suit the card's height.
        double y = 32 + inset;
        const QFont speakerFont = systemFont(9.5, QFont::Medium);
        const QFont timeFont = Typo::font(Typo::monoS);
        // The taller of the two fonts sets the row, and the dot, speaker and time are each centred
        // in it.
        const double rowHeight = std::max(QFontMetricsF(speakerFont).height(), QFontMetricsF(timeFont).height());
        for (const Tables::Turn &turn : Tables::transcriptTurns()) {
            // The `them` colour is the starting value, so its case below has nothing to change.
            const DynamicColor *tint = &Theme::speakerThem;
            switch (Tables::voiceOf(turn.speaker)) {
            case Tables::Voice::you:
                tint = &Theme::speakerYou;
                break;
            case Tables::Voice::third:
                tint = &Theme::speakerThird;
                break;
            case Tables::Voice::them:
                break;
            }
            QPainterPath dot;
            dot.addEllipse(QRectF(inset, y + (rowHeight - 5) / 2, 5, 5));
            m_painter.fillPath(dot, colour(*tint));
            double x = inset + 5 + 6;
            const double speakerHeight = QFontMetricsF(speakerFont).height();
            text(turn.speaker, speakerFont, colour(Theme::inkMeta), x, y + (rowHeight - speakerHeight) / 2);
            x += QFontMetricsF(speakerFont).horizontalAdvance(turn.speaker) + 6;
            const double timeHeight = QFontMetricsF(timeFont).height();
            text(turn.time, timeFont, colour(Theme::inkTertiary), x, y + (rowHeight - timeHeight) / 2);
            y += rowHeight + 5;
            bar(inset, y, inner(), 0.88);
            y += 8 + 5;
            bar(inset, y, inner(), 0.62);
            y += 8 + 11;
        }
        const QFont footerFont = systemFont(9);
        const double top = footer(QFontMetricsF(footerFont).height());
        text(u"Transcribing…"_s, footerFont, colour(Theme::inkTertiary), inset, top);
    }

    void copilot()
    {
        header(u"text.bubble"_s, u"Copilot"_s);
        // The tab strip.
        const QFont chipFont = systemFont(8.5, QFont::Medium);
        const QFontMetricsF chipMetrics(chipFont);
        double x = inset;
        double y = 32 + 8;
        const double chipHeight = chipMetrics.height() + 6;
        for (const QString &chip : Tables::copilotTabLabels()) {
            // The extra 14 is 7 on each side of the label, matching the text offset below. Only
            // the selected chip gets a background, but all of them take the same room.
            const QRectF box(x, y, chipMetrics.horizontalAdvance(chip) + 14, chipHeight);
            const bool selected = Tables::isSelectedChip(chip);
            if (selected)
                rounded(box, chipHeight / 2, colour(Theme::surface), colour(Theme::hairline));
            text(chip, chipFont, colour(selected ? Theme::ink : Theme::inkTertiary), x + 7, y + 3);
            x = box.right() + 4;
        }
        y += chipHeight + inset;

        // The blind-spot section.
        y += label(u"Ridav uzivu"_s, inset, y) + 8;
        const QFont kindFont = systemFont(8, QFont::DemiBold, 0.8);
        const QFont bodyFont = systemFont(10.5);
        const double textWidth = inner() - 18;
        const QString body = tr("Nobody has said what the launch price renews at.");
        const QString quote = tr("“…cheaper than it looks on paper.”");
        const double kindHeight = QFontMetricsF(kindFont).height();
        // Both texts are measured first, because the card behind them has to be painted before
        // they are. No colour is needed when nothing is drawn.
        const double bodyHeight = wrapped(body, bodyFont, {}, QRectF(0, 0, textWidth, 1000), false);
        const double quoteHeight = wrapped(quote, bodyFont, {}, QRectF(0, 0, textWidth, 1000), false);
        // This sum must match the steps taken by `inside` below: 8, the kind line, 4, the body, 3,
        // the quote, 8.
        const QRectF card(inset, y, inner(), 8 + kindHeight + 4 + bodyHeight + 3 + quoteHeight + 8);
        rounded(card, Radius::s, colour(Theme::surface));
        {
            m_painter.save();
            QPainterPath clip;
            clip.addRoundedRect(card, Radius::s, Radius::s);
            // Intersecting keeps the outer card's clip in force while this clip rounds the accent
            // stripe's corners. The restore then drops only the inner clip.
            m_painter.setClipPath(clip, Qt::IntersectClip);
            m_painter.fillRect(QRectF(card.left(), card.top(), 2, card.height()), colour(Theme::accent));
            m_painter.restore();
        }
        double inside = card.top() + 8;
        inside += text(u"Missing"_s.toUpper(), kindFont, colour(Theme::inkMeta), card.left() + 9, inside) + 4;
        inside += wrapped(body, bodyFont, colour(Theme::ink, 0.85), QRectF(card.left() + 9, inside, textWidth, 0)) + 3;
        wrapped(quote, bodyFont, colour(Theme::inkMeta), QRectF(card.left() + 9, inside, textWidth, 0));
        y = card.bottom() + 9;

        // The unresolved-issues card.
        const QFont titleFont = systemFont(11, QFont::Medium);
        const double titleHeight = QFontMetricsF(titleFont).height();
        // The two bracketed sums are a group of three bars (34) and a group of two (21), with 9
        // before each and the inset at both ends. The rows drawn below have to add up to the same
        // height.
        const QRectF answer(inset, y, inner(), inset + titleHeight + 9 + (3 * 8 + 2 * 5) + 9 + (2 * 8 + 5) + inset);
        m_painter.fillRect(answer, colour(Theme::answerCard));
        const double barWidth = answer.width() - 2 * inset;
        double row = answer.top() + inset;
        row += text(tr("Unresolved issues"), titleFont, colour(Theme::ink, 0.85), answer.left() + inset, row) + 9;
        for (const double fraction : { 0.94, 0.86, 0.58 }) {
            bar(answer.left() + inset, row, barWidth, fraction);
            row += 8 + 5;
        }
        // The loop has already added a gap of 5 after its last bar, so 4 more makes the 9 between
        // the groups.
        row += 9 - 5;
        for (const double fraction : { 0.9, 0.5 }) {
            bar(answer.left() + inset, row, barWidth, fraction);
            row += 8 + 5;
        }

        // The ask field, on the bottom edge.
        const QRectF field(inset, Tables::cardHeight - 10 - 26, inner(), 26);
        rounded(field, Radius::s, colour(Theme::surface), colour(Theme::hairline));
        const QFont placeholderFont = systemFont(9.5);
        text(tr("Ask about this call…"), placeholderFont, colour(Theme::inkTertiary), field.left() + 8,
            field.top() + (field.height() - QFontMetricsF(placeholderFont).height()) / 2);
    }

    void notes()
    {
        header(u"square.and.pencil"_s, u"Meeting · Notes"_s);
        double y = 32 + inset;
        // The tints are pointers to the Theme's own colours and are resolved for the current
        // appearance when each row is drawn.
        const struct
        {
            QString symbol;
            const DynamicColor *tint;
            double width;
        } rows[] = {
            { u"checkmark.square.fill"_s, &Theme::accent, 0.55 },
            { u"square"_s, &Theme::inkTertiary, 0.72 },
        };
        const double rowHeight = 10;
        for (const auto &row : rows) {
            symbol(row.symbol, 9, colour(*row.tint), QPointF(inset, y + (rowHeight - 9) / 2));
            bar(inset + 9 + 6, y + (rowHeight - 8) / 2, inner() - 9 - 6, row.width);
            y += rowHeight + 7;
        }

        const QString note = tr("Ilska owns the offer slide. Board wants ONE number.");
        const QFont noteFont = systemFont(10.5);
        // Must match the font label() uses, because the note box is placed below the label by this
        // height.
        const QFont labelFont = systemFont(8.5, QFont::Medium, 0.85);
        const double labelHeight = QFontMetricsF(labelFont).height();
        const double noteHeight = wrapped(note, noteFont, {}, QRectF(0, 0, inner() - 18, 1000), false);
        // The footer is fixed to the bottom edge, so the full height of label, gap and note box is
        // worked out before anything in it is drawn.
        const double top = footer(labelHeight + 6 + 8 + noteHeight + 8);
        label(u"Notes"_s, inset, top);
        const QRectF box(inset, top + labelHeight + 6, inner(), 8 + noteHeight + 8);
        rounded(box, Radius::s, colour(Theme::surface), colour(Theme::hairline));
        wrapped(note, noteFont, colour(Theme::ink, 0.85), QRectF(box.left() + 9, box.top() + 8, inner() - 18, 0));
    }

    void apps()
    {
        header(u"puzzlepiece.extension"_s, u"Connected apps"_s);
        const QFont nameFont = systemFont(10.5, QFont::Medium);
        const QFont statusFont = systemFont(9, QFont::DemiBold);
        // The tallest of the 14-wide tile and the two texts sets the row's content height, and
        // each item is centred in it.
        const double content = std::max({ 14.0, QFontMetricsF(nameFont).height(), QFontMetricsF(statusFont).height() });
        double y = 32 + inset;
        for (const Tables::SampleApp &app : Tables::sampleApps()) {
            const QRectF row(inset, y, inner(), 5 + content + 5);
            rounded(row, Radius::s, colour(Theme::surface), colour(Theme::hairline));
            rounded(QRectF(row.left() + 8, row.top() + 5 + (content - 14) / 2, 14, 14), 3, colour(Theme::accentSoft));
            text(app.name, nameFont, colour(Theme::ink), row.left() + 8 + 14 + 8,
                row.top() + 5 + (content - QFontMetricsF(nameFont).height()) / 2);
            const QString status = app.connected ? u"connected"_s : u"not connected"_s;
            // The status is right-aligned by hand: its measured width is taken off the row's right
            // edge along with the margin of 8.
            const double statusWidth = QFontMetricsF(statusFont).horizontalAdvance(status);
            text(status, statusFont, colour(app.connected ? Theme::accent : Theme::inkTertiary),
                row.right() - 8 - statusWidth, row.top() + 5 + (content - QFontMetricsF(statusFont).height()) / 2);
            y = row.bottom() + 8;
        }
    }

    // This class is not a QObject, so it borrows QWidget's tr(), which looks strings up in the
    // QWidget context.
    static QString tr(const char *text) { return QWidget::tr(text); }

    QPainter &m_painter;
    // Used only to resolve theme colours, never to draw.
    const QWidget *m_widget;
    double m_width;
};

} // namespace

WalkthroughWireframe::WalkthroughWireframe(WalkthroughStep::Panel panel, QWidget *parent)
    : QWidget(parent)
    , m_panel(panel)
{
    // Clicks pass through to whatever lies behind, and the focus policy keeps the picture out of
    // the tab order.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

WalkthroughWireframe::~WalkthroughWireframe() = default;

int WalkthroughWireframe::glowBuilds()
{
    return glowBuildCount.load();
}

QRectF WalkthroughWireframe::cardRect() const
{
    const QSizeF card(Tables::cardWidth(m_panel), Tables::cardHeight);
    // Taken from a QRectF, because the integer QRect::center() would be off by half a unit or
    // more. For a width of 500 this gives 250, not 249.
    const QPointF centre = QRectF(rect()).center();
    // The card keeps its size whatever the widget's size, so in a widget smaller than the card the
    // left or top becomes negative.
    return QRectF(centre.x() - card.width() / 2, centre.y() - card.height() / 2, card.width(), card.height());
}

void WalkthroughWireframe::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal ratio = devicePixelRatioF();
    const QPointF centre = QRectF(rect()).center();

    const QPixmap glow = glowPixmap(this, ratio);
    const QSizeF glowSize = glow.deviceIndependentSize();
    // The pixmap includes its padding evenly on all sides, so centring the whole pixmap also
    // centres the glow itself.
    painter.drawPixmap(QPointF(centre.x() - glowSize.width() / 2, centre.y() - glowSize.height() / 2), glow);

    const QRectF card = cardRect();
    const QPixmap shadow = shadowPixmap(card.size(), ratio);
    const QSizeF shadowSize = shadow.deviceIndependentSize();
    // The shadow is centred like the card, then lowered by 7 so that it shows mostly below it.
    painter.drawPixmap(QPointF(centre.x() - shadowSize.width() / 2,
                           centre.y() - shadowSize.height() / 2 + 5 * kWireframeShadowStrength),
        shadow);

    QPainterPath shape;
    shape.addRoundedRect(card, Radius::m, Radius::m);
    painter.fillPath(shape, Theme::panel.resolve(this));
    painter.save();
    // The clip is set in widget coordinates, so it has to come before the origin moves to the
    // card's corner.
    painter.setClipPath(shape);
    painter.translate(card.topLeft());
    CardPainter(painter, this, card.width()).paint(m_panel);
    painter.restore();
    // Drawn last and after the restore, in widget coordinates again, so the content cannot cover
    // the card's outline.
    QPainterPath edge;
    edge.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), Radius::m - 0.5, Radius::m - 0.5);
    painter.strokePath(edge, QPen(Theme::hairline.resolve(this), 1));
}

} // namespace velmora

#include "moc_WalkthroughWireframe.cpp"
