#include "Transcription/GlossaryRestore.h"

#include "Models/Glossary.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora::GlossaryRestore {

namespace {

struct Term
{
    QString canonical;
    QString norm;
    QStringList words;
};

QStringList graphemes(const QString &text)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        result.append(text.mid(start, end - start));
        start = end;
    }
    return result;
}

QList<Term> prepared(const QStringList &entries)
{
    QList<Term> terms;
    QSet<QString> seen;
    for (const QString &entry : entries) {
        const QString canonical = text::trimmed(entry);
        const QString norm = normalise(canonical);
        if (canonical.isEmpty() || norm.isEmpty() || seen.contains(norm))
            continue;
        seen.insert(norm);
        terms.append({ canonical, norm, canonical.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts) });
    }
    return terms;
}

QString restoreCasing(const Term &term, const QString &text)
{
    QStringList escaped;
    for (const QString &word : term.words)
        escaped.append(QRegularExpression::escape(word));
    const QRegularExpression pattern(u"(?<![.\\w])"_s + escaped.join(u"\\s+"_s) + u"\\b(?!\\.\\w)"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.isValid())
        return text;
    // Literal replacement: "$" and "\" in the term are not template syntax.
    QString result;
    qsizetype last = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        result += term.canonical;
        last = match.capturedEnd();
    }
    if (last == 0)
        return text;
    result += QStringView(text).mid(last);
    return result;
}

const QRegularExpression &tokenPattern()
{
    static const QRegularExpression pattern(u"[A-Za-zА-Яа-яЁё0-9][A-Za-zА-Яа-яЁё0-9'’-]*"_s);
    return pattern;
}

char32_t scalarBefore(const QString &text, qsizetype index)
{
    if (index <= 0)
        return 0;
    return text::scalarBefore(text, index).value;
}

char32_t scalarAt(const QString &text, qsizetype index)
{
    if (index >= text.size())
        return 0;
    return text::scalarAt(text, index).value;
}

// Domains, file names, version numbers and dotted identifiers are left alone; a sentence's
// closing full stop is not a qualifier.
bool isPartOfQualifiedName(qsizetype start, qsizetype end, const QString &text)
{
    if (scalarBefore(text, start) == U'.')
        return true;
    if (scalarAt(text, end) == U'.') {
        const char32_t next = scalarAt(text, end + 1);
        if (next != 0 && (QChar::isLetter(next) || QChar::isNumber(next)))
            return true;
    }
    return false;
}

std::optional<QString> replacement(const QString &token, const QList<Term> &terms, const QSet<QString> &protectedNorms,
    const QSet<QString> &fuzzyNorms)
{
    const QString n = normalise(token);
    if (n.isEmpty())
        return std::nullopt;
    for (const Term &term : terms)
        if (term.norm == n)
            return term.canonical;
    for (const Term &term : terms) {
        if (term.norm + u's' == n) {
            if (token.contains(u'\'') || token.contains(u'’'))
                return std::nullopt;
            return term.canonical + u's';
        }
    }
    if (text::characterCount(n) < 3 || !looksLikeGarble(token) || protectedNorms.contains(n))
        return std::nullopt;
    for (const Term &term : terms) {
        const qsizetype length = text::characterCount(term.norm);
        if (length < 3 || !fuzzyNorms.contains(term.norm))
            continue;
        const int allowed = int(std::max<qsizetype>(1, length / 5));
        if (editDistance(n, term.norm) <= allowed)
            return term.canonical;
    }
    return std::nullopt;
}

QString repairTokens(
    const QString &text, const QList<Term> &terms, const QSet<QString> &protectedNorms, const QSet<QString> &fuzzyNorms)
{
    struct Span
    {
        qsizetype start;
        qsizetype length;
    };
    std::vector<Span> spans;
    for (auto it = tokenPattern().globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        spans.push_back({ match.capturedStart(), match.capturedLength() });
    }
    // Last to first, so that a replacement never moves a token still to be processed.
    QString result = text;
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        if (isPartOfQualifiedName(span->start, span->start + span->length, text))
            continue;
        const QString token = text.mid(span->start, span->length);
        if (const auto replaced = replacement(token, terms, protectedNorms, fuzzyNorms); replaced && *replaced != token)
            result.replace(span->start, span->length, *replaced);
    }
    return result;
}

} // namespace

QString normalise(const QString &text)
{
    return text::words(text::lowercased(text)).join(QString());
}

bool looksLikeGarble(const QString &token)
{
    bool first = true;
    for (const char32_t scalar : token.toUcs4()) {
        if (!first && QChar::isUpper(scalar))
            return true;
        if (QChar::isNumber(scalar))
            return true;
        first = false;
    }
    static const QString vowels = u"aeiouyаеёиоуыэюя"_s;
    const QString lower = text::lowercased(token);
    return std::none_of(lower.cbegin(), lower.cend(), [](QChar c) { return vowels.contains(c); });
}

int editDistance(const QString &a, const QString &b)
{
    if (a == b)
        return 0;
    const QStringList x = graphemes(a);
    const QStringList y = graphemes(b);
    if (std::abs(x.size() - y.size()) > 2)
        return std::numeric_limits<int>::max();
    std::vector<int> previous(y.size() + 1);
    std::vector<int> current(y.size() + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int substitution = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            current[j] = std::min({ previous[j] + 1, current[j - 1] + 1, substitution });
        }
        std::swap(previous, current);
    }
    return previous[y.size()];
}

QString restore(const QString &transcript, const QStringList &glossary, const QStringList &casingOnlyGlossary)
{
    const QList<Term> glossaryTerms = prepared(glossary);
    QSet<QString> glossaryNorms;
    for (const Term &term : glossaryTerms)
        glossaryNorms.insert(term.norm);
    QList<Term> all = glossaryTerms;
    for (const Term &term : prepared(casingOnlyGlossary))
        if (!glossaryNorms.contains(term.norm))
            all.append(term); // the glossary's written form wins
    if (transcript.isEmpty() || all.isEmpty())
        return transcript;

    QList<Term> phrases;
    QList<Term> singles;
    QSet<QString> protectedNorms;
    for (const Term &term : all) {
        protectedNorms.insert(term.norm);
        if (term.words.size() >= 2)
            phrases.append(term);
        else if (term.words.size() == 1)
            singles.append(term);
    }
    // A longer phrase is re-cased before a shorter one inside it.
    std::stable_sort(
        phrases.begin(), phrases.end(), [](const Term &a, const Term &b) { return a.words.size() > b.words.size(); });
    QString text = transcript;
    for (const Term &phrase : std::as_const(phrases))
        text = restoreCasing(phrase, text);
    if (singles.isEmpty())
        return text;
    return repairTokens(text, singles, protectedNorms, glossaryNorms);
}

TranscriptEntry liveRestored(const TranscriptEntry &entry, const QString &glossaryRaw)
{
    if (entry.transcriptionEngine() != TranscriptionEngine::local)
        return entry;
    const QStringList terms = Glossary::terms(glossaryRaw);
    if (terms.isEmpty())
        return entry;
    const QString corrected = restore(entry.text(), terms);
    if (corrected == entry.text())
        return entry;
    return entry.replacingText(corrected);
}

} // namespace velmora::GlossaryRestore
