#include "ThemedWidgets.h"

#include "DesignSystem/Icons.h"

#include <QPainter>

namespace velmora {

ThemedLabel::ThemedLabel(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
    : QLabel(parent)
    , m_color(color)
{
    setTextFormat(Qt::PlainText);
    setFont(Typo::font(font));
    setText(text);
}

ThemedLabel::~ThemedLabel() = default;

void ThemedLabel::setColor(DynamicColor color)
{
    m_color = color;
    update();
}

void ThemedLabel::setElidesAtEnd(bool elides)
{
    m_elides = elides;
    if (elides)
        setWordWrap(false);
    updateGeometry();
    update();
}

QSize ThemedLabel::minimumSizeHint() const
{
    if (!m_elides)
        return QLabel::minimumSizeHint();
    const QFontMetrics metrics(font());
    return { metrics.horizontalAdvance(u'…'), metrics.height() };
}

void ThemedLabel::paintEvent(QPaintEvent *event)
{
    // Resolved at paint time against this window's scheme; the palette only carries it to QLabel.
    const QColor resolved = m_color.resolve(this);
    if (palette().color(QPalette::WindowText) != resolved) {
        QPalette own = palette();
        own.setColor(QPalette::WindowText, resolved);
        own.setColor(QPalette::Text, resolved);
        setPalette(own);
    }
    const QFontMetrics metrics(font());
    if (m_elides && metrics.horizontalAdvance(text()) > contentsRect().width()) {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(resolved);
        painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine,
            metrics.elidedText(text(), Qt::ElideRight, contentsRect().width()));
        return;
    }
    QLabel::paintEvent(event);
}

SymbolView::SymbolView(const QString &symbol, int side, DynamicColor color, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_side(side)
    , m_color(color)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

SymbolView::~SymbolView() = default;

void SymbolView::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

void SymbolView::setColor(DynamicColor color)
{
    m_color = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, Icons::tinted(m_symbol, m_side, m_color.resolve(this), devicePixelRatioF()));
}

} // namespace velmora
