/*
 * Draws a capsule button with a down arrow and the word "Latest", without using the platform
 * style. The constructor sets the text and font that both sizeHint and paintEvent measure, so the
 * two must keep the same icon, gap and text arithmetic for the content to fit.
 */
#include "JumpToLatestButton.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
constexpr int verticalPadding = 7;
constexpr int iconSide = 11;
// Depth 3.25 of the floating-control shadow.
constexpr double shadowStrength = 0.065;

QFont labelFont()
{
    return Typo::font(FontToken { Typo::caption.size, QFont::DemiBold });
}
} // namespace

JumpToLatestButton::JumpToLatestButton(const QString &accessibilityLabel, const QString &identifier, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(identifier);
    setText(u"Latest"_s);
    setAccessibleName(accessibilityLabel);
    setToolTip(accessibilityLabel);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(labelFont());
    softShadow(this, shadowStrength);
}

JumpToLatestButton::~JumpToLatestButton() = default;

QSize JumpToLatestButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The taller of text and icon sets the height: a font 15 high gives 14 + 15 = 29, while one 9
    // high gives 14 + 11 = 25.
    return { 2 * Space::m + iconSide + Space::xs + metrics.horizontalAdvance(text()),
        2 * verticalPadding + std::max(metrics.height(), iconSide) };
}

void JumpToLatestButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on pixels and keeps it inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    painter.fillPath(capsule, (isDown() ? Theme::surfaceHover : Theme::surface).resolve(this));
    painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
    painter.drawPath(capsule);

    const QColor ink = Theme::ink.resolve(this);
    const QFontMetrics metrics(font());
    const int contentWidth = iconSide + Space::xs + metrics.horizontalAdvance(text());
    // Centres icon, gap and text as one block: content 60 wide in a button 100 wide starts at 20.
    // At the hinted width this leaves Space::m on either side.
    const int left = (width() - contentWidth) / 2;
    painter.drawPixmap(QRect(left, (height() - iconSide) / 2, iconSide, iconSide),
        Icons::tinted(u"arrow.down", iconSide, ink, devicePixelRatioF()));
    painter.setPen(ink);
    painter.drawText(
        QRect(left + iconSide + Space::xs, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent.resolve(this), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The ring sits 1.5 inside the outline, and its radius shrinks by the same amount to stay
        // concentric. For a button 28 high, the frame is 27 with radius 13.5, and the ring is 24
        // with radius 12.
        painter.drawRoundedRect(
            frame.adjusted(1.5, 1.5, -1.5, -1.5), frame.height() / 2 - 1.5, frame.height() / 2 - 1.5);
    }
}

} // namespace velmora

#include "moc_JumpToLatestButton.cpp"
