/*
 * Draws labels, icons, button rows and status dots in colour tokens that are turned into real
 * colours only while painting, against the window of the widget concerned. The label and the
 * button row therefore store the token and ask for a repaint when it changes, and hold no finished
 * colour. The icon does the same through an engine that paints afresh on each request. The status
 * dot takes the other way: its slot deletes the dot and builds another in the same place of the
 * row. Two font helpers supply sizes and weights where the views need their own.
 */
#include "Views/TintedViews.h"

#include "DesignSystem/ButtonStyles.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Typo.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyle>

namespace velmora {

QFont systemFont(double size, QFont::Weight weight, bool tabularDigits)
{
    // The token font brings size and weight; asking for tabular digits then replaces only the
    // family with the system's fixed-width one.
    QFont font = Typo::font(FontToken { size, weight });
    if (tabularDigits)
        font.setFamilies({ QFontDatabase::systemFont(QFontDatabase::FixedFont).family() });
    return font;
}

TintedLabel::TintedLabel(const QString &text, const QFont &font, DynamicColor color, QWidget *parent)
    : QLabel(parent)
    , m_color(color)
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    setText(text);
}

TintedLabel::~TintedLabel() = default;

void TintedLabel::setColor(DynamicColor color)
{
    // An equal colour returns early, so repeated calls cost no repaint.
    if (m_color == color)
        return;
    m_color = color;
    update();
}

QSize TintedLabel::minimumSizeHint() const
{
    // A one-line label may shrink: it elides.
    if (wordWrap())
        return QLabel::minimumSizeHint();
    // Width 0 lets a layout squeeze the label below its text, which paintEvent then cuts; the
    // height of a line is still kept.
    return { 0, QLabel::minimumSizeHint().height() };
}

void TintedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Works on a copy of the palette, because setting the widget's own while it paints would ask
    // for another repaint.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, m_color.resolve(this));
    const QRect area = contentsRect();
    int flags = int(alignment());
    QString shown = text();
    if (wordWrap())
        flags |= Qt::TextWordWrap;
    else
        shown = fontMetrics().elidedText(shown, Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, flags, palette, isEnabled(), shown, QPalette::WindowText);
}

namespace {

// Keeps the token instead of a picture, so one icon can come out in different colours as its
// owner's appearance changes. An icon may be copied and outlive the widget, and the guarded
// pointer then reads null instead of dangling.
class TintedSymbolEngine final : public QIconEngine
{
public:
    TintedSymbolEngine(QString symbol, DynamicColor color, const QWidget *owner)
        : m_symbol(std::move(symbol))
        , m_color(color)
        , m_owner(owner)
    { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(rect.width(), rect.height());
        // The pixel ratio is that of the device painted on, so the symbol is sharp on a scaled
        // screen and a plain pixmap gets 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap picture = Icons::tinted(m_symbol, side, m_color.resolve(m_owner.data()), ratio);
        painter->drawPixmap(rect.center() - QPoint(side / 2, side / 2), picture);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap picture(size);
        // A new pixmap starts with undefined pixels, so it must be cleared before the symbol is
        // drawn over it.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return picture;
    }

    QIconEngine *clone() const override { return new TintedSymbolEngine(m_symbol, m_color, m_owner.data()); }

private:
    QString m_symbol;
    DynamicColor m_color;
    QPointer<const QWidget> m_owner;
};

} // namespace

QIcon tintedSymbolIcon(const QString &symbol, DynamicColor color, const QWidget *owner)
{
    // QIcon takes ownership of the engine, so nobody else may delete it.
    return QIcon(new TintedSymbolEngine(symbol, color, owner));
}

// The row becomes the button's child and the one item of a layout it installs there, so the button
// must not have a layout yet. The padding is picked from the style the button has now and is not
// worked out again later.
ButtonRow::ButtonRow(StyledButton *button, const QString &symbol, const QString &text, Look look)
    : QWidget(button)
    , m_button(button)
    , m_symbol(symbol)
    , m_text(text)
    , m_look(std::move(look))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setText(QString());
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const int padding = std::holds_alternative<PrimaryButtonStyle>(button->buttonStyle()) ? Space::l : Space::m;
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(padding, 0, padding, 0);
    layout->addWidget(this);
}

ButtonRow::~ButtonRow() = default;

void ButtonRow::set(const QString &symbol, const QString &text)
{
    if (m_symbol == symbol && m_text == text)
        return;
    m_symbol = symbol;
    m_text = text;
    // The size hint depends on the text's width, so the layout is told before the repaint; a new
    // symbol colour alone needs only the repaint.
    updateGeometry();
    update();
}

void ButtonRow::setSymbolColor(DynamicColor color)
{
    m_look.symbolColor = color;
    update();
}

QFont ButtonRow::textFont() const
{
    if (m_look.font)
        return *m_look.font;
    QFont font = Typo::font(Typo::callout);
    font.setWeight(QFont::Medium);
    return font;
}

QSize ButtonRow::sizeHint() const
{
    const QFontMetrics metrics(textFont());
    // With the default look the width is 16, the gap and the full text, and the height is the
    // larger of the font's and 14.
    return { m_look.symbolFrameWidth + Space::s + metrics.horizontalAdvance(m_text),
        std::max(metrics.height(), m_look.symbolSide) };
}

QSize ButtonRow::minimumSizeHint() const
{
    // Leaves the text out, so a narrow button shortens the text and keeps the symbol's frame
    // whole.
    return { m_look.symbolFrameWidth + Space::s, sizeHint().height() };
}

void ButtonRow::paintEvent(QPaintEvent *)
{
    // The button's hover, press and enabled state is read at each paint and never stored here.
    const ButtonLook look
        = buttonLook(m_button->buttonStyle(), m_button->isHovering(), m_button->isDown(), m_button->isEnabled());
    const QColor foreground = withOpacity(look.foreground.resolve(this), look.labelOpacity);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const int side = m_look.symbolSide;
    const QColor symbolColor
        = m_look.symbolColor ? withOpacity(m_look.symbolColor->resolve(this), look.labelOpacity) : foreground;
    // Centres the symbol in its frame: 16 / 2 - 14 / 2 puts a 14 pixel symbol 1 pixel from the
    // left.
    const QPoint corner(m_look.symbolFrameWidth / 2 - side / 2, height() / 2 - side / 2);
    painter.drawPixmap(corner, Icons::tinted(m_symbol, side, symbolColor, devicePixelRatioF()));

    const QFont font = textFont();
    painter.setFont(font);
    // A colour given by the look is dimmed by the same label opacity as the button's own, so both
    // fade alike.
    painter.setPen(m_look.textColor ? withOpacity(m_look.textColor->resolve(this), look.labelOpacity) : foreground);
    const QRect textArea = rect().adjusted(m_look.symbolFrameWidth + Space::s, 0, 0, 0);
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        QFontMetrics(font).elidedText(m_text, Qt::ElideRight, textArea.width()));
}

StatusDotSlot::StatusDotSlot(double size, const QString &identifier, QBoxLayout *row, QWidget *rowWidget)
    : m_size(size)
    , m_identifier(identifier)
    , m_row(row)
    , m_rowWidget(rowWidget)
    , m_index(row->count())
{ }

void StatusDotSlot::set(DynamicColor color, bool live)
{
    // The first call always gets past this, as there is no dot yet.
    if (m_dot && m_dot->isLive() == live && m_color == color)
        return;
    // Deleting the old dot at once also takes it out of the layout, so the index is free for the
    // new one.
    delete m_dot.data();
    m_dot = new StatusDot(color, live, m_size, m_rowWidget);
    m_dot->setObjectName(m_identifier);
    m_color = color;
    m_row->insertWidget(m_index, m_dot);
}

RecordingElapsedLabel *monoElapsedLabel(QBindable<int> elapsedSeconds, const QString &identifier, QWidget *parent)
{
    auto *label = new RecordingElapsedLabel(elapsedSeconds, parent);
    label->setObjectName(identifier);
    QFont mono = label->font();
    // Pixel sizes are whole numbers, so a fraction in the token's size is dropped; the family
    // stays the label's own.
    mono.setPixelSize(int(Typo::mono.size));
    mono.setWeight(Typo::mono.weight);
    label->setFont(mono);
    return label;
}

} // namespace velmora

#include "moc_TintedViews.cpp"
