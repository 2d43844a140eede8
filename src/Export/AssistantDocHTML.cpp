/*
 * Assembles the page as one string, from top to bottom: title, date, earlier exchanges, current
 * prompt and answer, then blind spots. Answers go through markdownToHTML(), which handles one line
 * at a time and passes its text to inlineHTML(), while the title and prompts are only escaped.
 * Nothing is kept between calls.
 */
#include "Export/AssistantDocHTML.h"

#include "Platform/Text/UnicodeText.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace velmora::AssistantDocHTML {

namespace {

const QString promptUnavailable = u"Prompt unavailable for this older saved answer."_s;

// Escaping comes first so that the tags inserted afterwards survive it. Neither marker contains an
// escaped character, so both are still found.
QString inlineHTML(const QString &text)
{
    const QString bold = replacePairs(escaped(text), u"**"_s, u"<b>"_s, u"</b>"_s);
    return replacePairs(bold, u"`"_s, u"<code>"_s, u"</code>"_s);
}

} // namespace

QString escaped(const QString &text)
{
    QString result = text;
    // The ampersand must go first: after "<" had become "&lt;", this step would turn it into
    // "&amp;lt;".
    result.replace(u'&', u"&amp;"_s);
    result.replace(u'<', u"&lt;"_s);
    result.replace(u'>', u"&gt;"_s);
    return result;
}

QString replacePairs(const QString &text, const QString &marker, const QString &open, const QString &close)
{
    const QStringList pieces = text.split(marker);
    // Fewer than three pieces means at most one marker, so there is no pair to replace.
    if (pieces.size() < 3)
        return text;
    QString result = pieces.first();
    // Odd pieces follow an opening marker and even ones a closing marker. "a**b**c**d" splits into
    // four: b is opened, c comes after the close, and d, last and odd, gets its marker back as
    // text.
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        if (i % 2 == 0)
            result += close;
        else if (i == pieces.size() - 1)
            result += marker;
        else
            result += open;
        result += pieces.at(i);
    }
    return result;
}

QString markdownToHTML(const QString &markdown)
{
    QString source = markdown;
    // Turns CRLF into the plain "\n" the split below relies on.
    source.remove(u'\r');
    QString html;
    bool inList = false;
    // Runs before every block that is not a bullet and once after the loop, so no <ul> stays open.
    // Without an open list it adds nothing.
    const auto closeList = [&] {
        if (inList)
            html += u"</ul>"_s;
        inList = false;
    };
    for (const QString &raw : source.split(u'\n')) {
        const QString line = text::trimmedSpacesAndTabs(raw);
        if (line.isEmpty()) {
            closeList();
        } else if (line.startsWith(u"### "_s)) {
            closeList();
            html += u"<h4>"_s + inlineHTML(line.mid(4)) + u"</h4>"_s;
        } else if (line.startsWith(u"## "_s)) {
            closeList();
            html += u"<h3>"_s + inlineHTML(line.mid(3)) + u"</h3>"_s;
        } else if (line.startsWith(u"# "_s)) {
            // Shares <h3> with "## ", which keeps the answer's headings below the <h1> and <h2>
            // that build() writes.
            closeList();
            html += u"<h3>"_s + inlineHTML(line.mid(2)) + u"</h3>"_s;
        } else if (line.startsWith(u"- "_s) || line.startsWith(u"* "_s) || line.startsWith(u"• "_s)) {
            if (!inList)
                html += u"<ul>"_s;
            inList = true;
            // One offset fits all three bullets, as "•" is a single UTF-16 unit.
            html += u"<li>"_s + inlineHTML(line.mid(2)) + u"</li>"_s;
        } else {
            closeList();
            html += u"<p>"_s + inlineHTML(line) + u"</p>"_s;
        }
    }
    closeList();
    return html.isEmpty() ? u"<p></p>"_s : html;
}

QString build(const QString &title, const QDateTime &date, const QString &prompt, const QString &answer,
    const QStringList &blindSpots, const QList<AIExchange> &earlierExchanges)
{
    QString html = u"<html><body>"_s;
    html += u"<h1>"_s + escaped(title) + u"</h1>"_s;
    // The C locale keeps the month name English whatever the user's settings; the day is the local
    // one.
    const QString day = QLocale::c().toString(date.toLocalTime().date(), u"d MMMM yyyy"_s);
    html += u"<p><i>Brindove assistant export · "_s + escaped(day) + u"</i></p>"_s;
    for (const AIExchange &exchange : earlierExchanges) {
        const QString earlierPrompt = text::trimmed(exchange.prompt);
        if (!earlierPrompt.isEmpty())
            html += u"<h2>Prompt</h2><p>"_s + escaped(earlierPrompt) + u"</p>"_s;
        html += u"<h2>Answer</h2>"_s + markdownToHTML(exchange.answer);
    }
    const QString currentPrompt = text::trimmed(prompt);
    if (!currentPrompt.isEmpty() && currentPrompt != promptUnavailable)
        html += u"<h2>Prompt</h2><p>"_s + escaped(currentPrompt) + u"</p>"_s;
    html += u"<h2>Assistant answer</h2>"_s + markdownToHTML(answer);
    if (!blindSpots.isEmpty()) {
        html += u"<h2>Ridav uzivu</h2><ul>"_s;
        for (const QString &spot : blindSpots)
            html += u"<li>"_s + inlineHTML(spot) + u"</li>"_s;
        html += u"</ul>"_s;
    }
    return html + u"</body></html>"_s;
}

} // namespace velmora::AssistantDocHTML
