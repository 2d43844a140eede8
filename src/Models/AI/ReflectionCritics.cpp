/*
 * Turns a text into the set of word stems that other code compares for overlap. The text is folded
 * once, then read code point by code point: letters, digits and marks build up a word, and
 * anything else closes it. Closing a word applies the length, stop-word and plural rules before it
 * goes into the set, so repeated words count once.
 */
#include "Models/AI/ReflectionCritics.h"

#include "Platform/Text/UnicodeText.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QSet<QString> &reflectionStopWords()
{
    static const QSet<QString> words { u"the"_s, u"a"_s, u"an"_s, u"is"_s, u"are"_s, u"was"_s, u"were"_s, u"be"_s,
        u"been"_s, u"to"_s, u"of"_s, u"for"_s, u"on"_s, u"in"_s, u"at"_s, u"by"_s, u"with"_s, u"and"_s, u"or"_s,
        u"but"_s, u"no"_s, u"not"_s, u"has"_s, u"have"_s, u"had"_s, u"it"_s, u"its"_s, u"this"_s, u"that"_s, u"there"_s,
        u"their"_s };
    return words;
}

} // namespace

QSet<QString> ReflectionCritics::significantWords(const QString &text)
{
    QSet<QString> words;
    const QString folded = text::folded(text);
    QString word;
    const auto finish = [&] {
        if (word.isEmpty())
            return;
        const qsizetype length = text::characterCount(word);
        if (length >= 3 && !reflectionStopWords().contains(word)) {
            // The stop-word check has already seen the full word. "cards" becomes "card", while
            // "bus" has only three characters and keeps its s.
            if (length > 3 && word.endsWith(u's'))
                word.chop(1);
            words.insert(word);
        }
        word.clear();
    };
    for (qsizetype i = 0; i < folded.size();) {
        const char32_t scalar = folded.at(i).isHighSurrogate() && i + 1 < folded.size()
            ? QChar::surrogateToUcs4(folded.at(i), folded.at(i + 1))
            : folded.at(i).unicode();
        const qsizetype units = scalar > 0xFFFF ? 2 : 1;
        // Marks count as letters, as in the alphanumeric set the rule was written against.
        if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar))
            word.append(QStringView(folded).mid(i, units));
        else
            finish();
        i += units;
    }
    // A text that ends in a letter has no separator after it, so the last word is closed here.
    finish();
    return words;
}

} // namespace velmora
