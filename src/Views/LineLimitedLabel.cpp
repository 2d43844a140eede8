/*
 * Caps a wrapped label's height at the bottom of its last permitted line. The three size methods
 * take what ThemedLabel reports and reduce it to limitFor, which answers from a two-entry cache or
 * has layOutLimitFor lay the text out in a scratch document.
 */
#include "Views/LineLimitedLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

LineLimitedLabel::LineLimitedLabel(
    const QString &text, const FontToken &font, DynamicColor color, int lines, QWidget *parent)
    : ThemedLabel(text, font, color, parent)
    , m_lines(lines)
{
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The height follows the width and is never squeezed below it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

LineLimitedLabel::~LineLimitedLabel() = default;

int LineLimitedLabel::heightForWidth(int width) const
{
    return std::min(ThemedLabel::heightForWidth(width), limitFor(width));
}

QSize LineLimitedLabel::sizeHint() const
{
    const QSize full = ThemedLabel::sizeHint();
    return { full.width(), std::min(full.height(), limitFor(full.width())) };
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    const QSize minimum = ThemedLabel::minimumSizeHint();
    // A minimum measured at a very narrow width would wrap into many lines, so the limit is taken
    // at the current width when that is larger.
    return { minimum.width(), std::min(minimum.height(), limitFor(std::max(width(), minimum.width()))) };
}

int LineLimitedLabel::limitFor(int width) const
{
    const QMargins margins = contentsMargins();
    const QString shown = text();
    const QFont shownFont = font();
    // An answer is reused only if text, font, margins and width all match, so no setter has to
    // clear the cache.
    for (const Limit &limit : m_limits) {
        if (limit.width == width && limit.margins == margins && limit.text == shown && limit.font == shownFont)
            return limit.bottom;
    }
    const int bottom = layOutLimitFor(width);
    m_limits[m_nextLimit] = { shown, shownFont, margins, width, bottom };
    // Alternates between slots 0 and 1, so the older entry is overwritten.
    m_nextLimit = (m_nextLimit + 1) % m_limits.size();
    return bottom;
}

int LineLimitedLabel::layOutLimitFor(int width) const
{
    const QMargins margins = contentsMargins();
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setPlainText(text());
    // Kept at 1 or more because a negative text width turns wrapping off in QTextDocument.
    document.setTextWidth(std::max(1, width - margins.left() - margins.right()));
    int seen = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        const QRectF frame = document.documentLayout()->blockBoundingRect(block);
        for (int index = 0; index < layout->lineCount(); ++index) {
            // Lines are counted across paragraphs: with a limit of 3 and a first paragraph of two
            // lines, the next paragraph's first line is the last one shown.
            if (++seen == m_lines) {
                const QTextLine line = layout->lineAt(index);
                // line.y() is relative to its block. A block at 30 with a line at 15 that is 14.4
                // high ends at 59.4, rounded up to 60 so no pixel row is lost.
                return int(std::ceil(frame.top() + line.y() + line.height())) + margins.top() + margins.bottom();
            }
        }
    }
    // The text has fewer lines than allowed, so the callers' std::min keeps the full height.
    return std::numeric_limits<int>::max();
}

} // namespace velmora

#include "moc_LineLimitedLabel.cpp"
