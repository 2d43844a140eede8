#pragma once

#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include <QTextEdit>

#include <optional>

namespace velmora {

// Plain text that wraps at word boundaries and, where one word is wider than the line (a key, a
// URL, a path), anywhere inside it: it never asks for more width than it is given, so one long
// token cannot widen the column it stands in. Selectable when asked; never reads markup.
class WrappingText final : public QTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WrappingText)

public:
    WrappingText(
        const QString &text, const FontToken &font, DynamicColor color, bool selectable, QWidget *parent = nullptr);
    ~WrappingText() override;

    QString text() const { return m_text; }
    void setText(const QString &text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_text;
    DynamicColor m_color;
    // The height last measured, for the width it was measured at.
    mutable std::optional<std::pair<int, int>> m_measured;
};

} // namespace velmora
