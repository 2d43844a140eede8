/*
 * Turns inline Markdown into rich text for a selectable, wrapping label. The constructor passes
 * the source once through richText, which rebuilds it run by run as escaped HTML, and handles link
 * clicks itself so that it can check the target before the desktop opens it.
 */
#include "Views/InlineMarkdownLabel.h"

#include "Presentation/AnswerAttributed.h"

#include <QDesktopServices>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace velmora {

InlineMarkdownLabel::InlineMarkdownLabel(
    const QString &markdown, const FontToken &font, DynamicColor color, QWidget *parent)
    : ThemedLabel(QString(), font, color, parent)
{
    setTextFormat(Qt::RichText);
    setText(richText(markdown));
    setWordWrap(true);
    // With this off, QLabel emits linkActivated instead of opening the target, so the handler
    // below decides.
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    connect(this, &QLabel::linkActivated, this, [](const QString &target) {
        const QUrl url(target, QUrl::StrictMode);
        // A relative target has no scheme and a mailto target has the wrong one, so clicking
        // either does nothing.
        if (url.isValid() && (url.scheme() == u"http"_s || url.scheme() == u"https"_s) && !url.host().isEmpty())
            QDesktopServices::openUrl(url);
    });
}

InlineMarkdownLabel::~InlineMarkdownLabel() = default;

QString InlineMarkdownLabel::richText(const QString &markdown)
{
    QString html = u"<span style=\"white-space: pre-wrap\">"_s;
    for (const MarkdownInlineRun &run : AnswerAttributed::inlineAttributed(markdown)) {
        // Escaping must come before the wrapping below, or the added tags would be escaped too.
        // Each wrap encloses the previous one, so a strong code run has code inside bold, and a
        // link is outermost.
        QString piece = run.text.toHtmlEscaped();
        if (run.code)
            piece = u"<code>"_s + piece + u"</code>"_s;
        if (run.strong)
            piece = u"<b>"_s + piece + u"</b>"_s;
        if (run.emphasis)
            piece = u"<i>"_s + piece + u"</i>"_s;
        if (run.strikethrough)
            piece = u"<s>"_s + piece + u"</s>"_s;
        if (run.link)
            piece = u"<a href=\""_s + run.link->toHtmlEscaped() + u"\">"_s + piece + u"</a>"_s;
        html += piece;
    }
    return html + u"</span>"_s;
}

} // namespace velmora

#include "moc_InlineMarkdownLabel.cpp"
