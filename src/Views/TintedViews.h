#pragma once

#include "Views/ThemedWidgets.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Theme.h"

#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <optional>

class QBoxLayout;

namespace velmora {

class StyledButton;

// The system font at a size of the views' own, for the few texts no type token fits.
QFont systemFont(double size, QFont::Weight weight, bool tabularDigits = false);

// Plain text in one colour token, resolved when it is drawn. Without word wrap the text stays on
// one line and is cut with an ellipsis.
class TintedLabel final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TintedLabel)

public:
    TintedLabel(const QString &text, const QFont &font, DynamicColor color, QWidget *parent = nullptr);
    ~TintedLabel() override;

    DynamicColor color() const { return m_color; }
    void setColor(DynamicColor color);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_color;
};

// An icon of `symbol` in `color`, resolved against `owner`'s window each time it is drawn, so a
// button shows a symbol in a colour of its own that follows the appearance.
QIcon tintedSymbolIcon(const QString &symbol, DynamicColor color, const QWidget *owner);

// A button's label laid out as a row: a symbol in a frame, the text, and room after it; drawn in
// the button's own foreground unless a colour is given. Clicks go through to the button.
class ButtonRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ButtonRow)

public:
    struct Look
    {
        int symbolSide = 14;
        int symbolFrameWidth = 16;
        std::optional<DynamicColor> symbolColor;
        std::optional<QFont> font;
        std::optional<DynamicColor> textColor;
    };

    // Fills `button` (whose own text gives way to the row but stays its accessible name).
    ButtonRow(StyledButton *button, const QString &symbol, const QString &text, Look look);
    ~ButtonRow() override;

    void set(const QString &symbol, const QString &text);
    void setSymbolColor(DynamicColor color);
    const QString &symbol() const { return m_symbol; }
    const QString &text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont textFont() const;

    StyledButton *m_button;
    QString m_symbol;
    QString m_text;
    Look m_look;
};

// The place in a row of a status dot whose colour and liveliness follow the call: the dot is
// made anew when either changes (a dot's colour is fixed when it is made). The dot stands on the
// row's widget, where its halo has room.
class StatusDotSlot final
{
    Q_DISABLE_COPY_MOVE(StatusDotSlot)

public:
    // The dot takes the row's next place.
    StatusDotSlot(double size, const QString &identifier, QBoxLayout *row, QWidget *rowWidget);

    void set(DynamicColor color, bool live);
    StatusDot *dot() const { return m_dot; }

private:
    double m_size;
    QString m_identifier;
    QBoxLayout *m_row;
    QWidget *m_rowWidget;
    int m_index;
    QPointer<StatusDot> m_dot;
    DynamicColor m_color = Theme::inkTertiary;
};

// The elapsed time of the call in the monospaced type token.
RecordingElapsedLabel *monoElapsedLabel(QBindable<int> elapsedSeconds, const QString &identifier, QWidget *parent);

} // namespace velmora
