/*
 * Places a themed label inside a button: the label does the painting and works out the wrapped
 * height, while QAbstractButton handles clicks, keyboard and state. Text changes go through
 * setLabel(), which keeps both in step.
 */
#pragma once

#include "Views/ThemedWidgets.h"

#include <QAbstractButton>
#include <QHBoxLayout>

namespace velmora {

// A button drawn as its text alone, wrapping onto more lines when it must.
class TextPlainButton final : public QAbstractButton
{
public:
    TextPlainButton(
        const QString &text, const FontToken &font, DynamicColor color, const QString &identifier, QWidget *parent)
        : QAbstractButton(parent)
        , m_label(new ThemedLabel(text, font, color, this))
    {
        setObjectName(identifier);
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_label->setWordWrap(true);
        // Mouse events pass through to the button, so pressing on the text presses the button.
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(m_label);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // The text shown and read out.
    void setLabel(const QString &text)
    {
        // Calling setText() alone would leave the visible label and the accessible name with the
        // old text.
        setText(text);
        setAccessibleName(text);
        m_label->setText(text);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    // The label's height is the button's height only because the layout has no margins.
    int heightForWidth(int width) const override { return m_label->heightForWidth(width); }

protected:
    // QAbstractButton leaves this pure virtual; it stays empty because the child label paints
    // itself.
    void paintEvent(QPaintEvent *) override { }

private:
    ThemedLabel *m_label;
};

} // namespace velmora
