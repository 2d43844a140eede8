/*
 * Builds display titles for assistant chats and answers. forDialog labels a dialog from the
 * meeting title or, without one, from the date. cleaned tidies a model's reply through
 * cleanedReply and takes a title from the prompt when nothing remains; both routes share a helper
 * that strips a set of characters from the two ends.
 */
#include "AssistantAnswerTitle.h"

#include "Platform/Text/UnicodeText.h"

#include <QLocale>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora::AssistantAnswerTitle {

QString forDialog(const QString &meetingTitle, const QDateTime &date)
{
    const QString title = text::prefixCharacters(text::trimmed(meetingTitle), 80);
    if (!title.isEmpty())
        return u"Assistant chat \u00B7 "_s + title;
    const QLocale locale;
    // Qt has no medium style: the short date with the month written out comes closest.
    const QString day = locale.toString(date.date(), u"MMM d, yyyy"_s);
    return u"Assistant chat \u00B7 "_s + day + u", "_s + locale.toString(date.time(), QLocale::ShortFormat);
}

namespace {

const QString answerTitleMarks = u"#*_\"'\u201C\u201D\u2018\u2019"_s;

QString answerTitleTrimmedOf(const QString &text, const QString &characters)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && characters.contains(text.at(first)))
        ++first;
    while (last > first && characters.contains(text.at(last - 1)))
        --last;
    return text.mid(first, last - first);
}

QString answerTitleSingleSpaced(const QString &text)
{
    // With Unicode properties on, \s also matches no-break spaces.
    return text.split(QRegularExpression(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption), Qt::SkipEmptyParts)
        .join(u' ');
}

} // namespace

std::optional<QString> cleanedReply(const QString &raw)
{
    QString line;
    for (const QString &candidate : text::splitLines(raw))
        if (!text::trimmedSpacesAndTabs(candidate).isEmpty()) {
            line = text::trimmed(candidate);
            break;
        }
    // The lowercased copy serves only the test; the six characters of the label are cut from the
    // original, so the title keeps its case.
    if (text::lowercased(line).startsWith(u"title:"_s))
        line = text::trimmed(line.mid(6));
    line = answerTitleSingleSpaced(answerTitleTrimmedOf(line, answerTitleMarks));
    // Runs after the marks are gone, so a quoted "Budget plan." loses first its quotes and then
    // the full stop they enclosed.
    line = answerTitleTrimmedOf(line, u" .:;,-\u2013\u2014"_s);
    if (text::characterCount(line) > 100) {
        const QString cut = text::prefixCharacters(line, 100);
        const qsizetype space = cut.lastIndexOf(u' ');
        // Without a space to cut at, the line ends mid-word at 100 characters.
        line = space > 0 ? cut.left(space) : cut;
    }
    if (line.isEmpty())
        return std::nullopt;
    return line;
}

QString cleaned(const QString &raw, const QString &prompt)
{
    // value_or takes an evaluated argument, so fallback runs even when the reply gave a title.
    return cleanedReply(raw).value_or(fallback(prompt));
}

QString fallback(const QString &prompt)
{
    const QString stock = u"Brindove Assistant Answer"_s;
    const QString trimmedPrompt = text::trimmed(prompt);
    // That sentence is a placeholder rather than a prompt, so it must not turn into a title.
    if (trimmedPrompt.isEmpty() || trimmedPrompt.startsWith(u"Prompt unavailable for this older saved answer"_s))
        return stock;
    const QString firstLine = text::splitLines(trimmedPrompt).value(0);
    const QString bare = answerTitleTrimmedOf(firstLine, answerTitleMarks + u" .?!:;,-\u2013\u2014"_s);
    const QStringList words
        = bare.split(QRegularExpression(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption), Qt::SkipEmptyParts);
    // "## What changed in Q3?" gives "What changed in Q3"; mid accepts fewer than eight words.
    const QString title = words.mid(0, 8).join(u' ');
    return title.isEmpty() ? stock : text::prefixCharacters(title, 100);
}

} // namespace velmora::AssistantAnswerTitle
