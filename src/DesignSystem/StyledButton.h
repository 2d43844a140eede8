#pragma once

#include "DesignSystem/ButtonStyles.h"

#include <QAbstractButton>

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
    bool isHovering() const;
    // 0 at rest, 1 hovered; between while the fade runs.
    double hoverProgress() const;
    double pressScale() const { return m_scale; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void followPress();
    QFont labelFont() const;

    ButtonStyle m_style;
    QString m_symbol;
    HoverFade *m_hover;
    double m_scale = 1.0;
    QVariantAnimation *m_pressShrink;
};

} // namespace velmora
