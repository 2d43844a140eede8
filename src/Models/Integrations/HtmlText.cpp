#include "Models/Integrations/HtmlText.h"

#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>

#include <utility>

using namespace Qt::StringLiterals;

namespace velmora::HtmlText {

namespace {

// Drops every block from `open` to the first `close` after it. Once a block has no end, no later
// one can have one either, so the rest is kept as it is.
QString withoutBlocks(const QString &text, QLatin1StringView open, QLatin1StringView close)
{
    QString kept;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(open, from, Qt::CaseInsensitive);
        if (start < 0)
            break;
        const qsizetype end = text.indexOf(close, start + open.size(), Qt::CaseInsensitive);
        if (end < 0)
            break;
        kept += QStringView(text).mid(from, start - from);
        from = end + close.size();
    }
    if (from == 0)
        return text;
    kept += QStringView(text).mid(from);
    return kept;
}

// Drops every "<" with at least one character up to the next ">" and that ">". A "<" with no ">"
// after it ends the search: no later one has one either.
QString withoutTags(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(u'<', from);
        if (start < 0)
            break;
        const qsizetype end = text.indexOf(u'>', start + 1);
        if (end < 0)
            break;
        if (end == start + 1) {
            // "<>" is no tag: keep the "<" and look again from the ">".
            kept += QStringView(text).mid(from, end - from);
            from = end;
            continue;
        }
        kept += QStringView(text).mid(from, start - from);
        from = end + 1;
    }
    kept += QStringView(text).mid(from);
    return kept;
}

// Blanks and tabs right before a line feed dropped, line by line.
QString withoutBlanksBeforeLineEnds(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype end = text.indexOf(u'\n', from);
        if (end < 0)
            break;
        qsizetype last = end;
        while (last > from && (text.at(last - 1) == u' ' || text.at(last - 1) == u'\t'))
            --last;
        kept += QStringView(text).mid(from, last - from);
        kept += u'\n';
        from = end + 1;
    }
    kept += QStringView(text).mid(from);
    return kept;
}

} // namespace

QString plainText(const QString &html)
{
    constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression lineEnds(u"(?i)<br\\s*/?>|</p>|</div>|</li>|</h[1-6]>|</tr>"_s, unicode);
    static const QRegularExpression cellEnds(u"(?i)</td>|</th>"_s, unicode);
    static const QRegularExpression blankLines(u"\\n{3,}"_s, unicode);
    static const std::pair<QString, QString> entities[] = {
        { u"&nbsp;"_s, u" "_s },
        { u"&lt;"_s, u"<"_s },
        { u"&gt;"_s, u">"_s },
        { u"&quot;"_s, u"\""_s },
        { u"&#39;"_s, u"'"_s },
        { u"&apos;"_s, u"'"_s },
        { u"&amp;"_s, u"&"_s },
    };

    QString text = withoutBlocks(html, "<script"_L1, "</script>"_L1);
    text = withoutBlocks(text, "<style"_L1, "</style>"_L1);
    text.replace(lineEnds, u"\n"_s);
    text.replace(cellEnds, u"\t"_s);
    text = withoutTags(text);
    for (const auto &[entity, plain] : entities)
        text.replace(entity, plain);
    text = withoutBlanksBeforeLineEnds(text);
    text.replace(blankLines, u"\n\n"_s);
    return text::trimmed(text);
}

} // namespace velmora::HtmlText
