/*
 * Gives labels, symbols and input fields colours resolved for the widget that shows them.
 * ThemedLabel and SymbolView store the dynamic colour and resolve it at each paint, so a repaint
 * is enough to pick up a change. Input fields take theirs from the palette instead, so
 * followFieldTokens() has to be called again when the scheme changes.
 */
#include "ThemedWidgets.h"

#include "DesignSystem/Icons.h"

#include <QPainter>
#include <QTextDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

void followFieldTokens(QWidget *field)
{
    QPalette own = field->palette();
    const QColor ink = Theme::ink.resolve(field);
    const QColor placeholder = Theme::inkTertiary.resolve(field);
    // setPalette() sends a change event, so it is called only on a real difference; a caller that
    // reacts to palette changes would otherwise trigger itself again. For the base only the alpha
    // matters, as the field's background is to be transparent.
    if (own.color(QPalette::Text) != ink || own.color(QPalette::PlaceholderText) != placeholder
        || own.color(QPalette::Base).alpha() != 0) {
        own.setColor(QPalette::Text, ink);
        own.setColor(QPalette::PlaceholderText, placeholder);
        own.setColor(QPalette::Base, Qt::transparent);
        field->setPalette(own);
    }
}

QString plainToolTip(const QString &text)
{
    // Qt reads a tooltip that looks like markup as rich text; escaped inside <qt> it stays text.
    return Qt::mightBeRichText(text) ? u"<qt>"_s + text.toHtmlEscaped() + u"</qt>"_s : text;
}

ThemedLabel::ThemedLabel(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
    : QLabel(parent)
    , m_color(color)
{
    // Text containing tags is shown literally; QLabel's default would detect and render them as
    // rich text.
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
    setElideMode(elides ? Qt::ElideRight : Qt::ElideNone);
}

// Eliding works on a single line, so it switches word wrap off. Going back to ElideNone does not
// switch it on again; the caller must do that. The geometry is updated because minimumSizeHint()
// depends on the mode.
void ThemedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elide = mode;
    if (mode != Qt::ElideNone)
        setWordWrap(false);
    updateGeometry();
    update();
}

QSize ThemedLabel::minimumSizeHint() const
{
    if (m_elide == Qt::ElideNone)
        return QLabel::minimumSizeHint();
    const QFontMetrics metrics(font());
    // An eliding label may shrink to a lone ellipsis; QLabel's own minimum would keep the layout
    // from making it narrower than its text.
    return { metrics.horizontalAdvance(u'…'), metrics.height() };
}

void ThemedLabel::paintEvent(QPaintEvent *event)
{
    // Resolved at paint time against this window's scheme; the palette only carries it to QLabel.
    const QColor resolved = m_color.resolve(this);
    // Setting the palette schedules another paint, so without this check the label would repaint
    // endlessly.
    if (palette().color(QPalette::WindowText) != resolved) {
        QPalette own = palette();
        own.setColor(QPalette::WindowText, resolved);
        own.setColor(QPalette::Text, resolved);
        setPalette(own);
    }
    const QFontMetrics metrics(font());
    // Only text that does not fit is drawn here: 120 wide in a content width of 100 is cut, while
    // 90 goes to QLabel as usual.
    if (m_elide != Qt::ElideNone && metrics.horizontalAdvance(text()) > contentsRect().width()) {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(resolved);
        painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine,
            metrics.elidedText(text(), m_elide, contentsRect().width()));
        return;
    }
    QLabel::paintEvent(event);
}

SymbolView::SymbolView(const QString &symbol, int side, DynamicColor color, QWidget *parent)
    : SymbolView(symbol, side, color, side, parent)
{ }

// The frame is never narrower than the symbol: side 12 with frame width 8 gives 12 by 12. With
// frame width 20 the widget is 20 by 12 and the symbol is painted (20 - 12) / 2 = 4 from the left.
SymbolView::SymbolView(const QString &symbol, int side, DynamicColor color, int frameWidth, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_side(side)
    , m_color(color)
    , m_frameWidth(std::max(frameWidth, side))
{
    setFixedSize(m_frameWidth, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

SymbolView::~SymbolView() = default;

void SymbolView::setSymbol(const QString &symbol)
{
    setSymbol(symbol, m_color);
}

// The other setters end up here, so setting an unchanged symbol and colour costs no repaint. The
// size stays as constructed, so no layout update is needed.
void SymbolView::setSymbol(const QString &symbol, DynamicColor color)
{
    if (m_symbol == symbol && m_color == color)
        return;
    m_symbol = symbol;
    m_color = color;
    update();
}

void SymbolView::setColor(DynamicColor color)
{
    setSymbol(m_symbol, color);
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPixmap picture = Icons::tinted(m_symbol, m_side, m_color.resolve(this), devicePixelRatioF());
    painter.drawPixmap(QPoint((width() - m_side) / 2, (height() - m_side) / 2), picture);
}

} // namespace velmora

#include "moc_ThemedWidgets.cpp"
