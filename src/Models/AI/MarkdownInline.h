#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// One stretch of inline Markdown with the same intents, its text as it shows (markers removed).
struct MarkdownInlineRun
{
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;
    // The link's target as written; only http, https and mailto targets are kept, so a link to
    // anything else shows as plain text and can never be opened.
    std::optional<QString> link;

    bool operator==(const MarkdownInlineRun &) const = default;
};

// CommonMark's inline syntax (emphasis, strong emphasis, code spans, links, autolinks, backslash
// escapes) plus strikethrough, read without collapsing white space: every space and line break of
// the text stays. Model text is never rich text: HTML, entities and image syntax stay as written.
// Nothing is an error: what does not parse is text.
namespace MarkdownInline {

QList<MarkdownInlineRun> parse(const QString &text);

// Whether a link target may be shown as a link and opened: http, https and mailto only.
bool isOpenableTarget(const QString &target);

} // namespace MarkdownInline

} // namespace velmora
