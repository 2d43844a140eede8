#pragma once

#include "Views/ThemedWidgets.h"

#include <QFont>
#include <QMargins>
#include <QString>

#include <array>
#include <cstddef>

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
    int layOutLimitFor(int width) const;

    // The layout asks at its own width and at the text's natural one, many times per pass;
    // laying the text out is most of a row's layout, so the last two answers are kept.
    struct Limit
    {
        QString text;
        QFont font;
        QMargins margins;
        int width = -1;
        int bottom = 0;
    };
    int m_lines;
    mutable std::array<Limit, 2> m_limits;
    mutable std::size_t m_nextLimit = 0;
};

} // namespace velmora
