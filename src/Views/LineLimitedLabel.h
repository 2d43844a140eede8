#pragma once

#include "Views/ThemedWidgets.h"

namespace velmora {

// Wrapped text that shows at most `lines` lines: the layout gives it the height of the text up to
// that line, and what lies below is cut off. The whole text stays the label's, so a selection
// carries all of it.
class LineLimitedLabel final : public ThemedLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LineLimitedLabel)

public:
    LineLimitedLabel(
        const QString &text, const FontToken &font, DynamicColor color, int lines, QWidget *parent = nullptr);
    ~LineLimitedLabel() override;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    // The bottom of the last line shown when the text is laid out `width` wide.
    int limitFor(int width) const;

    int m_lines;
};

} // namespace velmora
