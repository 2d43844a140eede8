#pragma once

#include "Views/ThemedWidgets.h"

namespace velmora {

// Inline Markdown (emphasis, strong text, code spans, strikethrough, links) shown selectable with
// every space and line break kept. The text is never read as markup: each run is escaped, and
// only http and https links with a host open.
class InlineMarkdownLabel final : public ThemedLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InlineMarkdownLabel)

public:
    InlineMarkdownLabel(const QString &markdown, const FontToken &font, DynamicColor color, QWidget *parent = nullptr);
    ~InlineMarkdownLabel() override;

    // The runs of `markdown` as the label's rich text.
    static QString richText(const QString &markdown);
};

} // namespace velmora
