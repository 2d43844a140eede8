/*
 * Measures two things in lower-cased word tokens: how the words divide between Latin and Cyrillic
 * script, and which numbers they name. The script count splits its text with the deduplicator's
 * `tokens`, while the number search takes a token list from its caller. Both look words up in
 * tables built on first use and shared, read-only, by later calls.
 */
#include "Transcription/TranscriptNumerals.h"

#include "Transcription/TranscriptDeduplicator.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace velmora {

namespace CodeSwitchMetrics {

// Entries are matched against whole tokens, which have lost their apostrophes: "don't" arrives as
// "dont" and finds nothing, while "we're" arrives as "were" and counts as that word.
const QSet<QString> &englishFunctionWords()
{
    static const QSet<QString> words = [] {
        const QStringList list = u"a, an, the, and, or, but, if, so, to, of, in, on, at, for, from, with, as, is, are, "
                                 u"was, were, be, been, being, it, this, that, these, those, i, you, he, she, we, "
                                 u"they, do, does, did, have, has, had, not"_s.split(u", "_s);
        return QSet<QString>(list.begin(), list.end());
    }();
    return words;
}

// A token goes into at most one script count. One that mixes the scripts or has neither, such as
// "2024", adds only to `tokenCount`, so the two script counts can sum to less than the total. For
// "это the plan the 5" the result is 5 tokens, 1 Cyrillic, 3 Latin, 2 function words and 1
// distinct. Empty text leaves the counts taken from tokens at zero.
ScriptProfile scriptProfile(const QString &text)
{
    ScriptProfile profile;
    QSet<QString> distinct;
    const QStringList tokens = TranscriptDeduplicator::tokens(text);
    profile.tokenCount = int(tokens.size());
    for (const QString &token : tokens) {
        bool latin = false, cyrillic = false;
        // One letter is enough to mark a script, and only ASCII letters mark Latin: "café" counts
        // through its "c", while a word written wholly in accented letters counts as neither.
        for (uint scalar : token.toUcs4()) {
            latin = latin || (scalar >= u'a' && scalar <= u'z') || (scalar >= u'A' && scalar <= u'Z');
            cyrillic = cyrillic || (scalar >= 0x0400 && scalar <= 0x052F);
        }
        if (latin && !cyrillic) {
            ++profile.latinOnlyCount;
            if (englishFunctionWords().contains(token)) {
                ++profile.functionWordCount;
                distinct.insert(token);
            }
        } else if (cyrillic && !latin) {
            ++profile.cyrillicOnlyCount;
        }
    }
    profile.distinctFunctionWordCount = int(distinct.size());
    return profile;
}

} // namespace CodeSwitchMetrics

namespace TranscriptNumerals {

// Maps a spoken form to its digits, so "five", "пять" and "пяти" all give "5". Compound numbers
// have no entry of their own.
const QHash<QString, QString> &table()
{
    static const QHash<QString, QString> map = [] {
        // Digits, then the word forms that stand for them: English first, then Russian.
        const QList<QPair<QString, QString>> forms = {
            { u"0"_s, u"zero ноль нуль нуля"_s },
            { u"1"_s, u"one один одна одно одного одному одном"_s },
            { u"2"_s, u"two два две двух двум"_s },
            { u"3"_s, u"three три трех трем"_s },
            { u"4"_s, u"four четыре четырех четырем"_s },
            { u"5"_s, u"five пять пяти"_s },
            { u"6"_s, u"six шесть шести"_s },
            { u"7"_s, u"seven семь семи"_s },
            { u"8"_s, u"eight восемь восьми"_s },
            { u"9"_s, u"nine девять девяти"_s },
            { u"10"_s, u"ten десять десяти"_s },
            { u"11"_s, u"eleven одиннадцать одиннадцати"_s },
            { u"12"_s, u"twelve двенадцать двенадцати"_s },
            { u"13"_s, u"thirteen тринадцать тринадцати"_s },
            { u"14"_s, u"fourteen четырнадцать четырнадцати"_s },
            { u"15"_s, u"fifteen пятнадцать пятнадцати"_s },
            { u"16"_s, u"sixteen шестнадцать шестнадцати"_s },
            { u"17"_s, u"seventeen семнадцать семнадцати"_s },
            { u"18"_s, u"eighteen восемнадцать восемнадцати"_s },
            { u"19"_s, u"nineteen девятнадцать девятнадцати"_s },
            { u"20"_s, u"twenty двадцать двадцати"_s },
            { u"30"_s, u"thirty тридцать тридцати"_s },
            { u"40"_s, u"forty сорок сорока"_s },
            { u"50"_s, u"fifty пятьдесят пятидесяти"_s },
            { u"60"_s, u"sixty шестьдесят шестидесяти"_s },
            { u"70"_s, u"seventy семьдесят семидесяти"_s },
            { u"80"_s, u"eighty восемьдесят восьмидесяти"_s },
            { u"90"_s, u"ninety девяносто девяноста"_s },
            { u"100"_s, u"hundred hundreds сто ста"_s },
            { u"200"_s, u"двести двухсот"_s },
            { u"300"_s, u"триста трехсот"_s },
            { u"400"_s, u"четыреста четырехсот"_s },
            { u"500"_s, u"пятьсот пятисот"_s },
            { u"600"_s, u"шестьсот шестисот"_s },
            { u"700"_s, u"семьсот семисот"_s },
            { u"800"_s, u"восемьсот восьмисот"_s },
            { u"900"_s, u"девятьсот девятисот"_s },
            { u"1000"_s, u"thousand thousands тысяча тысячи тысяч тысяче тысячу"_s },
            { u"1000000"_s, u"million millions миллион миллиона миллионов миллиону"_s },
            { u"1000000000"_s, u"billion billions миллиард миллиарда миллиардов миллиарду"_s },
        };
        QHash<QString, QString> result;
        // Keys are stored with "ё" folded to "е". A lookup must fold its word the same way, or a
        // spelling with "ё" would miss its entry.
        for (const auto &[digits, words] : forms)
            for (const QString &word : words.split(u' '))
                result.insert(QString(word).replace(u'ё', u'е'), digits);
        return result;
    }();
    return map;
}

// Each token is judged alone and nothing is added up: "twenty five" gives {20, 5}, whereas "25"
// gives {25}. Being a set, the result drops order and repeats, so "two" beside "2" leaves a single
// "2". Tokens must already be lower-case, as the table's keys are.
QSet<QString> content(const QStringList &tokens)
{
    QSet<QString> numbers;
    for (const QString &token : tokens) {
        bool hasDigit = false;
        for (uint scalar : token.toUcs4())
            hasDigit = hasDigit || QChar::category(char32_t(scalar)) == QChar::Number_DecimalDigit;
        // A token with a decimal digit of any script is kept whole, letters included: "5th" stays
        // "5th" and doesn't equal the "5" that "five" gives.
        if (hasDigit) {
            numbers.insert(token);
            continue;
        }
        const auto found = table().constFind(QString(token).replace(u'ё', u'е'));
        if (found != table().constEnd())
            numbers.insert(*found);
    }
    return numbers;
}

} // namespace TranscriptNumerals

} // namespace velmora
