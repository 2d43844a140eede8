/*
 * A text field made of two widgets: an outer card that paints the fill and border, and a frameless
 * line edit inside it that handles the text. The card passes its focus on to the line, and callers
 * reach the text through the line edit.
 */
#include "Views/SettingsTextField.h"

#include "DesignSystem/Metrics.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace velmora {

namespace {

// The borderless line inside the card; its colours follow the window's tokens as it paints.
class SettingsTextFieldLine final : public QLineEdit
{
public:
    explicit SettingsTextFieldLine(QWidget *parent)
        : QLineEdit(parent)
    {
        setFrame(false);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Runs before the base class paints, so the text is drawn with the current colours.
        followFieldTokens(this);
        QLineEdit::paintEvent(event);
    }
};

} // namespace

SettingsTextField::SettingsTextField(const QString &placeholder, const FontToken &font, DynamicColor fill, int height,
    const QString &identifier, const QString &accessibleName, QWidget *parent)
    : QWidget(parent)
    , m_field(new SettingsTextFieldLine(this))
    , m_fill(fill)
{
    setFixedHeight(height);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(Space::m, 0, Space::m, 0);
    layout->addWidget(m_field, 1, Qt::AlignVCenter);
    m_field->setFont(Typo::font(font));
    m_field->setPlaceholderText(placeholder);
    m_field->setObjectName(identifier);
    m_field->setAccessibleName(accessibleName);
    // Giving the card focus puts the cursor in the line, so callers needn't know about the inner
    // widget.
    setFocusProxy(m_field);
}

SettingsTextField::~SettingsTextField() = default;

void SettingsTextField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
    // The fill is kept as a dynamic colour and resolved here, so a repaint follows a theme change.
    painter.fillPath(card, m_fill.resolve(this));
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    // The half-pixel inset keeps the 1 px stroke whole within the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
}

} // namespace velmora

#include "moc_SettingsTextField.cpp"
