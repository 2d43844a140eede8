/*
 * Checks a proposed term against the limits that terms() applies when it reads the vocabulary
 * back, words the refusal, and builds the new text. appendingTerm() checks nothing itself, so
 * additionRefusal() has to be asked first and must return no value.
 */
#include "Models/GlossaryAddition.h"

#include "Models/Glossary.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::Glossary {

std::optional<AdditionRefusal> additionRefusal(const QString &term, const QString &vocabulary)
{
    const QString trimmed = text::trimmed(term);
    if (trimmed.isEmpty())
        return AdditionRefusal::blank;
    // Tested before the length, so a long comma-separated list is reported as splitting, not as
    // too long.
    if (trimmed.contains(u',') || trimmed.contains(u';') || text::splitLines(trimmed).size() > 1)
        return AdditionRefusal::splits;
    if (text::characterCount(trimmed) > maximumTermCharacters)
        return AdditionRefusal::tooLong;
    // terms() stops at the maximum, so a vocabulary with more pieces than that also counts as
    // full.
    if (terms(vocabulary).size() >= maximumTermCount)
        return AdditionRefusal::full;
    return std::nullopt;
}

QString additionRefusalMessage(AdditionRefusal refusal, const QString &term)
{
    const QString quoted = u"\u201C"_s + text::trimmed(term) + u"\u201D"_s;
    switch (refusal) {
    case AdditionRefusal::blank:
        return u"An empty term can't be added to the vocabulary."_s;
    case AdditionRefusal::tooLong:
        return quoted + u" is longer than 80 characters, so no engine would use it. It was not added."_s;
    case AdditionRefusal::splits:
        return quoted
            + u" holds a comma, semicolon or line break and would split into several terms. It was not added."_s;
    case AdditionRefusal::full:
        return u"The vocabulary already holds 200 terms, the most every engine takes. Remove one to add "_s + quoted
            + u"."_s;
    }
    return {};
}

// "A, B" with " C " becomes "A, B", a line feed and "C"; existing text is kept as it stands.
QString appendingTerm(const QString &vocabulary, const QString &term)
{
    const QString trimmed = text::trimmed(term);
    return text::isBlank(vocabulary) ? QString(vocabulary + trimmed) : QString(vocabulary + u"\n"_s + trimmed);
}

} // namespace velmora::Glossary
