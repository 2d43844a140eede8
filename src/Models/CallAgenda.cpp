/*
 * Finds an agenda in free text and keeps its points as a list that can be ticked off. Parsing is a
 * single pass: the first heading line is located, any text after its colon becomes a point, and
 * the following lines are added with their bullets removed until the list ends. Each id equals the
 * point's index, and toggling and the search for the current point rely on these ids rather than
 * on the texts.
 */
#include "CallAgenda.h"

#include "Platform/Text/UnicodeText.h"

#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

bool isHeading(const QString &line)
{
    const QString key = text::lowercased(text::trimmedSpacesAndTabs(line));
    // "Agenda" and " AGENDA: pricing" match, whereas "Agenda items" and "Our agenda:" don't.
    return key == u"agenda"_s || key.startsWith(u"agenda:"_s);
}

// The leading user-perceived characters of a text, at most `limit` of them.
QStringList leadingCharacters(const QString &text, int limit)
{
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (characters.size() < limit) {
        const qsizetype end = finder.toNextBoundary();
        // The finder returns -1 past the end; the second test also stops the loop if a boundary
        // makes no progress.
        if (end < 0 || end <= start)
            break;
        characters.append(text.mid(start, end - start));
        start = end;
    }
    return characters;
}

// Swift's Character.isNumber: the first scalar has a numeric type.
bool isNumberCharacter(const QString &character)
{
    const char32_t first = QStringView(character).toUcs4().value(0);
    return first != 0 && u_getIntPropertyValue(UChar32(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Drops one leading bullet ("-", "*", "•", "–") or a one- or two-digit "1." / "2)" number.
QString strippingBullet(const QString &line)
{
    // Four characters cover the longest numbering, two digits and a mark. "12) Budget" drops three
    // and leaves "Budget"; "2024. Plan" shows four digits and stays whole. No blank is required
    // after the mark, so "1.Budget" also gives "Budget".
    const QStringList head = leadingCharacters(line, 4);
    if (head.isEmpty())
        return line;
    static const QStringList bullets = { u"-"_s, u"*"_s, u"•"_s, u"–"_s };
    qsizetype drop = 0;
    if (bullets.contains(head.first())) {
        drop = head.first().size();
    } else {
        int digits = 0;
        while (digits < head.size() && isNumberCharacter(head.at(digits)))
            ++digits;
        if ((digits == 1 || digits == 2) && digits < head.size()
            && (head.at(digits) == u"."_s || head.at(digits) == u")"_s)) {
            // Sizes are added up because mid() counts UTF-16 units, and one perceived character
            // may take several.
            for (int i = 0; i <= digits; ++i)
                drop += head.at(i).size();
        }
    }
    return text::trimmedSpacesAndTabs(line.mid(drop));
}

} // namespace

CallAgenda CallAgenda::parse(const QString &eventDescription)
{
    const QStringList lines = text::splitLines(eventDescription);
    qsizetype heading = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isHeading(lines.at(i))) {
            heading = i;
            break;
        }
    }
    CallAgenda agenda;
    if (heading < 0)
        return agenda;

    const QString &headingLine = lines.at(heading);
    if (const qsizetype colon = headingLine.indexOf(u':'); colon >= 0) {
        const QString sameLine = text::trimmedSpacesAndTabs(headingLine.mid(colon + 1));
        if (!sameLine.isEmpty())
            agenda.items.append({ 0, sameLine, false });
    }

    for (qsizetype i = heading + 1; i < lines.size(); ++i) {
        const QString line = text::trimmedSpacesAndTabs(lines.at(i));
        // "Notes:" ends the list as the next heading, and so does an empty line directly below the
        // agenda heading.
        if (line.isEmpty() || line.endsWith(u':'))
            break;
        const QString point = strippingBullet(line);
        // A line holding nothing but a bullet is skipped without using up an id, so the ids stay
        // without gaps.
        if (!point.isEmpty())
            agenda.items.append({ int(agenda.items.size()), point, false });
    }
    return agenda;
}

CallAgenda CallAgenda::toggling(int id) const
{
    CallAgenda copy = *this;
    // The loop over the non-const copy detaches its list, so this agenda keeps its own flags. An
    // unknown id returns an equal copy.
    for (Item &item : copy.items) {
        if (item.id == id)
            item.done = !item.done;
    }
    return copy;
}

std::optional<int> CallAgenda::currentID() const
{
    for (const Item &item : items) {
        if (!item.done)
            return item.id;
    }
    return std::nullopt;
}

} // namespace velmora
