#pragma once

#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include <QLabel>
#include <QPropertyNotifier>
#include <QWidget>

#include <vector>

namespace velmora {

// The property notifiers a view keeps for as long as it lives.
class Notifiers final
{
public:
    Notifiers &operator<<(QPropertyNotifier &&notifier)
    {
        m_notifiers.push_back(std::move(notifier));
        return *this;
    }

private:
    std::vector<QPropertyNotifier> m_notifiers;
};

// A text field's colours from the tokens of the window it is drawn in, over a clear base: ink
// text and a tertiary placeholder. Call it as the field paints; it sets the palette only when the
// colours differ.
void followFieldTokens(QWidget *field);

// A tooltip that shows outside text as it stands, never as markup.
QString plainToolTip(const QString &text);

// Plain text in a type token and a colour token; the colour resolves for the window it is drawn
// in, so an appearance change repaints it. Wraps when asked; never reads markup.
class ThemedLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemedLabel)

public:
    ThemedLabel(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent = nullptr);
    ~ThemedLabel() override;

    void setColor(DynamicColor color);
    DynamicColor color() const { return m_color; }
    // One line cut at the end with an ellipsis when it does not fit; the text itself stays whole.
    void setElidesAtEnd(bool elides);
    // The same cut where `mode` says (a path keeps its start and its file name in the middle's).
    void setElideMode(Qt::TextElideMode mode);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_color;
    Qt::TextElideMode m_elide = Qt::ElideNone;
};

// One system symbol of the icon table, `side` pixels high in a colour token, centred in a frame
// `frameWidth` wide (at least `side`).
class SymbolView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SymbolView)

public:
    SymbolView(const QString &symbol, int side, DynamicColor color, QWidget *parent = nullptr);
    SymbolView(const QString &symbol, int side, DynamicColor color, int frameWidth, QWidget *parent = nullptr);
    ~SymbolView() override;

    const QString &symbol() const { return m_symbol; }
    DynamicColor color() const { return m_color; }
    void setSymbol(const QString &symbol);
    void setSymbol(const QString &symbol, DynamicColor color);
    void setColor(DynamicColor color);
    QSize sizeHint() const override { return { m_frameWidth, m_side }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_side;
    DynamicColor m_color;
    int m_frameWidth;
};

} // namespace velmora
