/*
 * Counts the checklist or numbered lines of an answer and words the caption for its task actions
 * from that count. Each line is scanned by hand, one code point at a time, and no state is kept
 * between calls.
 */
#include "AnswerChecklist.h"

#include "Platform/Text/UnicodeText.h"

#include <string>

using namespace Qt::StringLiterals;

namespace velmora::AnswerChecklist {

namespace {

// Skips leading spaces and tabs; the index of the first other scalar.
size_t afterIndent(const std::u32string &line)
{
    size_t at = 0;
    while (at < line.size() && (line[at] == U' ' || line[at] == U'\t'))
        ++at;
    return at;
}

// A space at `at`, and some non-space text anywhere after it.
bool spaceThenText(const std::u32string &line, size_t at)
{
    if (at >= line.size() || line[at] != U' ')
        return false;
    for (size_t i = at + 1; i < line.size(); ++i) {
        if (!QChar::isSpace(line[i]))
            return true;
    }
    return false;
}

} // namespace

bool isCheckboxItem(const QString &text)
{
    const std::u32string line = text.toStdU32String();
    size_t at = afterIndent(line);
    if (at >= line.size() || (line[at] != U'-' && line[at] != U'*' && line[at] != U'+'))
        return false;
    ++at;
    // Spaces before the bracket are optional, so "-[ ] Call Ana" counts too.
    while (at < line.size() && line[at] == U' ')
        ++at;
    // The length test must come first, since the two reads after it reach as far as the third
    // character from here.
    if (line.size() < at + 3 || line[at] != U'[' || line[at + 2] != U']')
        return false;
    const char32_t mark = line[at + 1];
    if (mark != U' ' && mark != U'x' && mark != U'X')
        return false;
    return spaceThenText(line, at + 3);
}

bool isOrderedItem(const QString &text)
{
    const std::u32string line = text.toStdU32String();
    size_t at = afterIndent(line);
    size_t numerals = 0;
    while (at < line.size() && QChar::isNumber(line[at])) {
        ++numerals;
        ++at;
    }
    // The limit of two keeps years out: "12) Ship it" counts, "2024. Results" does not.
    if (numerals < 1 || numerals > 2)
        return false;
    if (at >= line.size() || (line[at] != U'.' && line[at] != U')'))
        return false;
    return spaceThenText(line, at + 1);
}

int itemCount(const QString &answer)
{
    const QStringList lines = text::splitLines(answer);
    int checkboxes = 0;
    int numbered = 0;
    for (const QString &line : lines) {
        if (isCheckboxItem(line))
            ++checkboxes;
        else if (isOrderedItem(line))
            ++numbered;
    }
    // The kinds are never added up: two checkboxes and five numbered lines give 2, one checkbox
    // and three numbered lines give 3.
    if (checkboxes >= 2)
        return checkboxes;
    return numbered >= 2 ? numbered : 0;
}

std::optional<QString> actionGroupTitle(const QString &answer, bool hasTaskAction)
{
    if (!hasTaskAction)
        return std::nullopt;
    const int count = itemCount(answer);
    if (count < 2)
        return std::nullopt;
    return u"Turn these "_s + QString::number(count) + u" into tasks"_s;
}

} // namespace velmora::AnswerChecklist
