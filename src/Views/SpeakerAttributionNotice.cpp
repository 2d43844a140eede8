/*
 * Lets the base label lay out and paint the wrapped text, then draws a tinted symbol in the indent
 * kept free on the left. The size functions raise the label's height to at least that of the
 * symbol's row, so text in a small font cannot squeeze the symbol.
 */
#include "SpeakerAttributionNotice.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"

#include <QPainter>

#include <algorithm>

namespace velmora {

SpeakerAttributionNotice::SpeakerAttributionNotice(
    const QString &text, const QString &systemImage, const QString &identifier, QWidget *parent)
    : ThemedLabel(text, Typo::caption, Theme::inkTertiary, parent)
    , m_systemImage(systemImage)
{
    setObjectName(identifier);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The text starts after the symbol; the label wraps it in what is left of the width.
    setIndent(symbolSide + Space::s);
    // Vertically the hint is a floor: a layout may give more height but not less.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

SpeakerAttributionNotice::~SpeakerAttributionNotice() = default;

// The margins count because callers use them as outer spacing: with 4 above and 4 below, the row
// is 10 + 4 + 4 = 18 high.
int SpeakerAttributionNotice::symbolRowHeight() const
{
    const QMargins margins = contentsMargins();
    return symbolSide + margins.top() + margins.bottom();
}

QSize SpeakerAttributionNotice::sizeHint() const
{
    const QSize hint = ThemedLabel::sizeHint();
    return { hint.width(), std::max(hint.height(), symbolRowHeight()) };
}

QSize SpeakerAttributionNotice::minimumSizeHint() const
{
    const QSize hint = ThemedLabel::minimumSizeHint();
    return { hint.width(), std::max(hint.height(), symbolRowHeight()) };
}

int SpeakerAttributionNotice::heightForWidth(int width) const
{
    return std::max(ThemedLabel::heightForWidth(width), symbolRowHeight());
}

void SpeakerAttributionNotice::paintEvent(QPaintEvent *event)
{
    ThemedLabel::paintEvent(event);
    const QRect content = contentsRect();
    QPainter painter(this);
    // Centred on the whole text block, not on its first line: content 30 high puts the symbol (30
    // - 10) / 2 = 10 below its top.
    painter.drawPixmap(QPoint(content.left(), content.top() + (content.height() - symbolSide) / 2),
        Icons::tinted(m_systemImage, symbolSide, color().resolve(this), devicePixelRatioF()));
}

} // namespace velmora

#include "moc_SpeakerAttributionNotice.cpp"
