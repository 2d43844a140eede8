#pragma once

#include "DesignSystem/ButtonStyles.h"
#include "DesignSystem/Typo.h"

#include <QAbstractButton>

#include <memory>
#include <optional>

class QPainter;
class QVariantAnimation;

namespace velmora {
class HoverFade;
}

namespace velmora {

// A push button drawn in one of the shared button styles. Hover fades with `Motion.quick`; the
// primary style's press shrinks with it too, the others' press at once.
class StyledButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StyledButton)

public:
    // `identifier` becomes the object name; `text` the label and the accessible name.
    StyledButton(ButtonStyle style, const QString &text, const QString &identifier, QWidget *parent = nullptr);
    ~StyledButton() override;

    const ButtonStyle &buttonStyle() const { return m_style; }
    // A control whose emphasis follows state (plain while another action is pending) restyles.
    void setButtonStyle(const ButtonStyle &style);
    // Shows the system symbol in the label's colour in place of the text, which stays the
    // accessible name.
    void setSymbol(const QString &symbol);
    const QString &symbol() const { return m_symbol; }
    // A text label with a symbol before and after it, in a font of its own: symbols `side` pixels
    // high, the leading one in the label's colour, the trailing one in its own colour when given.
    // The text is cut at the end with an ellipsis when the button is narrower than it asks.
    struct LabelParts
    {
        QString leadingSymbol;
        int leadingSide = 0;
        QString trailingSymbol;
        int trailingSide = 0;
        std::optional<DynamicColor> trailingColor;
        std::optional<FontToken> font;
        int spacing = 5;
    };
    void setLabelParts(const LabelParts &parts);
    bool isHovering() const;
    // 0 at rest, 1 hovered; between while the fade runs.
    double hoverProgress() const;
    double pressScale() const { return m_scale; }

    // Measured once per text, style and font: lists lay their rows out again on every change.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void followPress();
    QFont labelFont() const;
    void paintLabelParts(QPainter &painter, const QRectF &frame, const QColor &foreground) const;
    // Draws `text` in the painter's font exactly as QPainter::drawText(frame, alignment |
    // Qt::TextSingleLine, text) does, shaping it only when the text, font or screen changed:
    // shaping is most of a button's paint, and buttons in lists repaint whenever rows move.
    void drawShapedText(QPainter &painter, const QRectF &frame, Qt::Alignment alignment, const QString &text) const;

    struct ShapedText;
    struct Elision
    {
        QString text;
        QFont font;
        double room = 0;
        QString shown;
        double width = 0;
    };

    ButtonStyle m_style;
    QString m_symbol;
    std::optional<LabelParts> m_parts;
    HoverFade *m_hover;
    double m_scale = 1.0;
    QVariantAnimation *m_pressShrink;
    mutable std::unique_ptr<ShapedText> m_shaped;
    mutable std::optional<std::pair<QString, QSize>> m_hint; // for the text it was measured with
    mutable std::optional<Elision> m_elision;
};

} // namespace velmora
