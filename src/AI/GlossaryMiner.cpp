/*
 * Scans text for words worth offering as glossary terms. candidates() cuts the text at whitespace,
 * "/" and "|", strips outer punctuation and tries the technical, acronym and name tests in that
 * order, so a word lands in one group at most. The groups are joined with acronyms first and cut
 * to candidateLimit. The overload for several sources runs this on each one and drops repeats
 * between them.
 */
#include "AI/GlossaryMiner.h"

#include "Platform/Text/UnicodeText.h"

#include <QHash>
#include <QSet>
#include <QStringView>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::GlossaryMiner {

namespace {

// The lists must be separated by exactly a comma and one space; other spacing would end up inside
// the words and they would never match.
QSet<QString> wordSet(const QString &list)
{
    const QStringList words = list.split(u", "_s);
    return QSet<QString>(words.begin(), words.end());
}

// Entries are in capitals because lookups use the uppercased word, so "Ok" and "ok" are ignored
// too. The two sets below are searched in lowercase.
const QSet<QString> &ignoredAcronyms()
{
    static const QSet<QString> words
        = wordSet(u"OK, TODO, FYI, ASAP, AM, PM, USA, UK, EU, US, I, A, AND, THE, FOR, NOT, YES, NO, ALL, NEW"_s);
    return words;
}

const QSet<QString> &calendarWords()
{
    static const QSet<QString> words
        = wordSet(u"monday, tuesday, wednesday, thursday, friday, saturday, sunday, january, february, march, "
                  u"april, may, june, july, august, september, october, november, december, today, tomorrow, "
                  u"yesterday, tonight"_s);
    return words;
}

const QSet<QString> &sentenceStarters()
{
    static const QSet<QString> words
        = wordSet(u"the, this, that, these, those, there, then, they, we, our, it, is, are, was, were, a, an, and, "
                  u"but, or, so, if, when, what, who, how, why, let, please, thanks, hi, hello, next, first, last, "
                  u"some, any, all, each, every, here, now, today"_s);
    return words;
}

bool isTrimmedMark(char32_t c)
{
    static const QString marks = u".,;:!?()[]{}\"'"_s;
    // The ASCII test runs first, so the narrowing to one UTF-16 unit loses nothing.
    return c < 0x80 && marks.contains(QChar(char16_t(c)));
}

QString trimmedWord(const QString &raw)
{
    qsizetype from = 0;
    qsizetype to = raw.size();
    // Only the outer marks go: "(Node.js)," becomes "Node.js". A token made of marks alone ends up
    // empty.
    while (from < to && isTrimmedMark(raw[from].unicode()))
        ++from;
    while (to > from && isTrimmedMark(raw[to - 1].unicode()))
        --to;
    return raw.mid(from, to - from);
}

// Callers pass 1 as `from` to leave out the initial, which is a capital in any word that merely
// starts a sentence.
bool hasUpperOrNumber(const QList<uint> &scalars, qsizetype from)
{
    for (qsizetype i = from; i < scalars.size(); ++i)
        if (QChar::isUpper(char32_t(scalars[i])) || QChar::isNumber(char32_t(scalars[i])))
            return true;
    return false;
}

bool isTokenBreak(QChar c)
{
    return c.isSpace() || c == u'/' || c == u'|';
}

} // namespace

QStringList tokens(const QString &text)
{
    QStringList result;
    QString current;
    for (const QChar c : text) {
        if (isTokenBreak(c)) {
            if (!current.isEmpty())
                result.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

bool isHyphenatedTechnical(const QString &word)
{
    if (!word.contains(u'-'))
        return false;
    const QStringList parts = word.split(u'-');
    // An empty part means a leading, trailing or doubled hyphen, as in "-x" or "a--b". Of the
    // rest, "GPT-4" passes and "well-known" does not, having no capital or digit.
    if (parts.size() < 2 || std::any_of(parts.begin(), parts.end(), [](const QString &p) { return p.isEmpty(); }))
        return false;
    return std::any_of(
        parts.begin(), parts.end(), [](const QString &part) { return hasUpperOrNumber(part.toUcs4(), 0); });
}

bool isAcronym(const QString &word)
{
    if (text::characterCount(word) > 8 || ignoredAcronyms().contains(text::uppercased(word)))
        return false;
    int letters = 0;
    for (const uint scalar : word.toUcs4()) {
        // Digits and marks neither count nor disqualify: "MP3" passes with two letters, while
        // "H264" has only one and is left to isProperNoun().
        if (!QChar::isLetter(char32_t(scalar)))
            continue;
        if (!QChar::isUpper(char32_t(scalar)))
            return false;
        ++letters;
    }
    return letters > 1;
}

bool isProperNoun(const QString &word)
{
    const QList<uint> scalars = word.toUcs4();
    if (scalars.isEmpty() || !QChar::isLetter(char32_t(scalars[0])) || !QChar::isUpper(char32_t(scalars[0])))
        return false;
    const QString lower = text::lowercased(word);
    if (sentenceStarters().contains(lower) || calendarWords().contains(lower))
        return false;
    if (hasUpperOrNumber(scalars, 1))
        return true;
    // Without a further capital or digit, a word needs at least five characters, all letters:
    // "Paris" passes, "Rome" does not.
    return text::characterCount(word) > 4
        && std::all_of(scalars.begin(), scalars.end(), [](uint s) { return QChar::isLetter(char32_t(s)); });
}

QList<Candidate> candidates(const QString &text, const QStringList &existing)
{
    QSet<QString> leaveOut;
    for (const QString &term : existing)
        leaveOut.insert(text::lowercased(term));
    QSet<QString> seen;
    // A token met before changes nothing but where a sentence starts, so each distinct token is
    // judged once; long texts repeat most of theirs.
    QHash<QStringView, bool> endsSentenceOf;
    QList<Candidate> acronyms, technical, names;
    bool sentenceStart = true;
    // The keys of endsSentenceOf are views into `text`, so they copy nothing and hold only while
    // `text` is unchanged.
    const QStringView all(text);
    qsizetype from = 0;
    // The loop runs one step past the last character, so a token at the very end is closed without
    // a separator after it.
    for (qsizetype at = 0; at <= all.size(); ++at) {
        if (at < all.size() && !isTokenBreak(all[at]))
            continue;
        const QStringView raw = all.sliced(from, at - from);
        from = at + 1;
        if (raw.isEmpty())
            continue;
        const auto met = endsSentenceOf.constFind(raw);
        if (met != endsSentenceOf.cend()) {
            sentenceStart = *met;
            continue;
        }
        // Tested on the raw token, because trimmedWord() would strip the closing mark.
        const bool endsSentence = raw.contains(u'.') || raw.contains(u'!') || raw.contains(u'?');
        endsSentenceOf.insert(raw, endsSentence);
        const QString word = trimmedWord(raw.toString());
        if (text::characterCount(word) >= 2) {
            const QString lower = text::lowercased(word);
            const bool judged = leaveOut.contains(lower) || seen.contains(lower);
            // Recorded whatever the verdict, so the first meeting decides. If "Paris" opens the
            // text it is not taken as a name, and a later "Paris," inside a sentence is not judged
            // again.
            seen.insert(lower);
            // A word first met inside a sentence is a name; one first met at a sentence start is
            // only when its capitals or digits say so.
            if (!judged && !ignoredAcronyms().contains(text::uppercased(word))) {
                if (isHyphenatedTechnical(word))
                    technical.append({ word, u"Technical term"_s });
                else if (isAcronym(word))
                    acronyms.append({ word, u"Acronym"_s });
                else if (isProperNoun(word) && (!sentenceStart || hasUpperOrNumber(word.toUcs4(), 1)))
                    names.append({ word, u"Name or product"_s });
            }
        }
        // Reached for short and rejected words too, since they can end a sentence as well.
        sentenceStart = endsSentence;
        // Acronyms lead the list: once they fill it nothing later can enter.
        if (acronyms.size() >= candidateLimit)
            break;
    }
    QList<Candidate> result = acronyms + technical + names;
    // The cut falls on the end of the joined list, so names are lost first, then technical terms.
    if (result.size() > candidateLimit)
        result.resize(candidateLimit);
    return result;
}

QList<Candidate> candidates(const QStringList &sources, const QStringList &existing)
{
    QList<Candidate> result;
    QSet<QString> kept;
    for (const QString &source : sources) {
        for (const Candidate &candidate : candidates(source, existing)) {
            // The spelling and kind from the earliest source are kept. Results stay in source
            // order, so early sources can fill the list before later ones are scanned.
            const QString key = text::lowercased(candidate.term);
            if (kept.contains(key))
                continue;
            kept.insert(key);
            result.append(candidate);
            if (result.size() == candidateLimit)
                return result;
        }
    }
    return result;
}

} // namespace velmora::GlossaryMiner
