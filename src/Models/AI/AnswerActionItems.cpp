/*
 * Turns the list lines of an answer into work items by plain text matching. parse walks the lines,
 * listItemBody takes off the bullet, split cuts the task from the details behind a separator, and
 * value searches those details for an owner and a due date. The constant word lists are tried in
 * their written order, so that order decides which separator or key wins.
 */
#include "AnswerActionItems.h"

#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora::AnswerActionItems {

namespace {

constexpr qsizetype minimumBodyCharacters = 6;
constexpr qsizetype maximumValueCharacters = 60;

QString trimmedSpacesAndParentheses(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto trimmable = [](QChar c) { return c == u' ' || c == u')'; };
    while (begin < end && trimmable(text.at(begin)))
        ++begin;
    while (end > begin && trimmable(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool startsWithCheckbox(const QString &line)
{
    for (const QString &prefix : checkboxPrefixes()) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

const QStringList &checkboxPrefixes()
{
    static const QStringList list = { u"- [ ]"_s, u"- [x]"_s, u"* [ ]"_s, u"* [x]"_s };
    return list;
}

const QStringList &separators()
{
    // List order counts here, not position in the text: "Call Ana (legal) — owner: Bo" is cut at
    // the dash, and the task keeps "(legal)".
    static const QStringList list = { u" — "_s, u" – "_s, u" -- "_s, u" ("_s };
    return list;
}

const QStringList &ownerPrefixes()
{
    static const QStringList list = { u"owner:"_s, u"assigned to"_s, u"assignee:"_s, u"@"_s };
    return list;
}

const QStringList &duePrefixes()
{
    static const QStringList list = { u"due"_s, u"by "_s, u"eod"_s, u"next week"_s, u"this week"_s };
    return list;
}

std::optional<QString> listItemBody(const QString &line)
{
    QString rest;
    // Checkboxes are tested before bullets because "- [ ] x" also starts with "- ". The fixed cut
    // of five below holds only while every checkbox prefix is five characters long.
    if (startsWithCheckbox(line)) {
        rest = line.mid(5);
    } else if (line.startsWith(u"- "_s) || line.startsWith(u"* "_s)) {
        rest = line.mid(2);
    } else {
        static const QRegularExpression numbered(u"^\\d+\\.\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
        const QRegularExpressionMatch match = numbered.match(line);
        if (!match.hasMatch())
            return std::nullopt;
        rest = line.mid(match.capturedEnd());
    }
    return text::trimmedSpacesAndTabs(rest);
}

Split split(const QString &body)
{
    QString task = body;
    QString rest;
    for (const QString &separator : separators()) {
        const qsizetype at = body.indexOf(separator);
        if (at >= 0) {
            task = body.left(at);
            rest = body.mid(at + separator.size());
            break;
        }
    }
    // Without a separator the whole body is searched, so "Send the deck by Friday" keeps its full
    // text as the task and still gets "by Friday" as its due date.
    if (rest.isEmpty())
        rest = body;
    // Cutting at " (" leaves the closing parenthesis behind: "Fix login (owner: Ana)" gives
    // "owner: Ana)", which must lose its last character before the owner is read.
    rest = trimmedSpacesAndParentheses(rest);
    return { text::trimmedSpacesAndTabs(task), value(rest, ownerPrefixes()), value(rest, duePrefixes()) };
}

std::optional<QString> value(const QString &text, const QStringList &keys)
{
    for (const QString &key : keys) {
        // The keys are lower-case ASCII: a case-blind search of the text as written finds what a
        // search of its lower-cased form would, and keeps the offsets of the text itself.
        const qsizetype at = text.indexOf(key, 0, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        const QString after = text.mid(at + key.size());
        qsizetype cut = after.size();
        for (QChar stop : { u',', u';' }) {
            const qsizetype found = after.indexOf(stop);
            if (found >= 0 && found < cut)
                cut = found;
        }
        QString piece = text::trimmedSpacesAndTabs(after.left(cut));
        // The other keys are dropped from the value, but "by " is put back so that the due date
        // reads "by Friday" and not "Friday".
        if (key == u"by "_s)
            piece = u"by "_s + piece;
        piece = text::trimmedSpacesAndTabs(piece);
        if (!piece.isEmpty() && text::characterCount(piece) <= maximumValueCharacters)
            return piece;
    }
    return std::nullopt;
}

QList<TasksArtifact::Item> parse(const QString &answer)
{
    QList<TasksArtifact::Item> items;
    for (const QString &rawLine : text::splitLines(answer)) {
        const QString line = text::trimmedSpacesAndTabs(rawLine);
        const std::optional<QString> body = listItemBody(line);
        if (!body || text::characterCount(*body) < minimumBodyCharacters)
            continue;
        Split parts = split(*body);
        // A plain bullet or numbered line is taken as prose unless it names an owner or a due
        // date; a checkbox is enough by itself.
        if (!parts.owner && !parts.due && !startsWithCheckbox(line))
            continue;
        TasksArtifact::Item item;
        item.task = std::move(parts.task);
        item.owner = std::move(parts.owner);
        item.due = std::move(parts.due);
        item.tracked = false;
        items.append(std::move(item));
        if (items.size() == maximumItems)
            break;
    }
    return items;
}

} // namespace velmora::AnswerActionItems
