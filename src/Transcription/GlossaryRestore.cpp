#include "Transcription/GlossaryRestore.h"

#include "Models/Glossary.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Text/IcuRegex.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <memory>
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
    qsizetype normLength = 0; // in characters
    QString digits; // the norm's digit runs, in order
    // Phrases only: the expression that re-cases it, and its first word folded, which any text
    // it matches contains.
    std::optional<text::IcuRegex> pattern;
    QString firstWordFolded;
};

// A glossary made ready once: the terms, their sets of norms and the phrase expressions.
struct Prepared
{
    QStringList glossary;
    QStringList casingOnly;
    QList<Term> phrases; // most words first
    QList<Term> singles;
    QHash<QString, qsizetype> singleByNorm; // the first single-word term of each norm
    QSet<QString> protectedNorms;
    QSet<QString> fuzzyNorms;
    bool empty = true;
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

QString digitRuns(const QString &text)
{
    QString result;
    for (const uint scalar : text.toUcs4())
        if (QChar::isNumber(char32_t(scalar))) {
            const auto c = char32_t(scalar);
            result += QString::fromUcs4(&c, 1);
        } else if (!result.isEmpty() && !result.endsWith(u' ')) {
            result += u' ';
        }
    return text::trimmed(result);
}

bool hasLetter(const QString &text)
{
    const QList<uint> scalars = text.toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), [](uint s) { return QChar::isLetter(char32_t(s)); });
}

QList<Term> prepared(const QStringList &entries)
{
    static const QRegularExpression whitespace(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QList<Term> terms;
    QSet<QString> seen;
    for (const QString &entry : entries) {
        const QString canonical = text::trimmed(entry);
        const QString norm = normalise(canonical);
        if (canonical.isEmpty() || norm.isEmpty() || seen.contains(norm))
            continue;
        seen.insert(norm);
        Term term { canonical, norm, canonical.split(whitespace, Qt::SkipEmptyParts), text::characterCount(norm),
            digitRuns(norm), std::nullopt, QString() };
        terms.append(std::move(term));
    }
    return terms;
}

std::shared_ptr<const Prepared> prepare(const QStringList &glossary, const QStringList &casingOnly)
{
    auto result = std::make_shared<Prepared>();
    result->glossary = glossary;
    result->casingOnly = casingOnly;
    const QList<Term> glossaryTerms = prepared(glossary);
    for (const Term &term : glossaryTerms)
        result->fuzzyNorms.insert(term.norm);
    QList<Term> all = glossaryTerms;
    for (const Term &term : prepared(casingOnly))
        if (!result->fuzzyNorms.contains(term.norm))
            all.append(term); // the glossary's written form wins
    result->empty = all.isEmpty();
    for (Term &term : all) {
        result->protectedNorms.insert(term.norm);
        if (term.words.size() >= 2) {
            QStringList escaped;
            for (const QString &word : std::as_const(term.words))
                escaped.append(text::IcuRegex::escaped(word));
            term.pattern = text::IcuRegex::compile(
                u"(?<![.\\w])"_s + escaped.join(u"\\s+"_s) + u"\\b(?!\\.\\w)"_s, /*caseInsensitive=*/true);
            term.firstWordFolded = text::caseFolded(term.words.front());
            result->phrases.append(term);
        } else if (term.words.size() == 1) {
            result->singleByNorm.insert(term.norm, result->singles.size());
            result->singles.append(term);
        }
    }
    // A longer phrase is re-cased before a shorter one inside it.
    std::stable_sort(result->phrases.begin(), result->phrases.end(),
        [](const Term &a, const Term &b) { return a.words.size() > b.words.size(); });
    return result;
}

// The prepared form of the last few glossaries seen: the live admission and the final pass each
// ask with the same lists line after line, so the expressions are compiled once per change.
std::shared_ptr<const Prepared> preparedFor(const QStringList &glossary, const QStringList &casingOnly)
{
    static QMutex mutex;
    static QList<std::shared_ptr<const Prepared>> recent;
    constexpr qsizetype kept = 4;
    {
        const QMutexLocker lock(&mutex);
        for (qsizetype i = 0; i < recent.size(); ++i)
            if (recent[i]->glossary == glossary && recent[i]->casingOnly == casingOnly) {
                const auto found = recent[i];
                recent.move(i, 0);
                return found;
            }
    }
    auto made = prepare(glossary, casingOnly);
    const QMutexLocker lock(&mutex);
    recent.prepend(made);
    if (recent.size() > kept)
        recent.resize(kept);
    return made;
}

QString restoreCasing(const Term &term, const QString &text, const QString &foldedText)
{
    // If the expression cannot be built, the text stays as it is.
    if (!term.pattern || !foldedText.contains(term.firstWordFolded))
        return text;
    return term.pattern->replacingLiterally(text, term.canonical);
}

const std::optional<text::IcuRegex> &tokenPattern()
{
    static const std::optional<text::IcuRegex> pattern
        = text::IcuRegex::compile(u"[A-Za-zА-Яа-яЁё0-9][A-Za-zА-Яа-яЁё0-9'’-]*"_s);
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

std::optional<QString> replacement(const QString &token, const Prepared &glossary)
{
    const QString n = normalise(token);
    if (n.isEmpty())
        return std::nullopt;
    if (const auto exact = glossary.singleByNorm.constFind(n); exact != glossary.singleByNorm.constEnd())
        return glossary.singles[*exact].canonical;
    if (n.endsWith(u's')) {
        if (const auto plural = glossary.singleByNorm.constFind(n.chopped(1));
            plural != glossary.singleByNorm.constEnd()) {
            if (token.contains(u'\'') || token.contains(u'’'))
                return std::nullopt;
            return glossary.singles[*plural].canonical + u's';
        }
    }
    const qsizetype length = text::characterCount(n);
    if (length < 3 || !looksLikeGarble(token) || glossary.protectedNorms.contains(n))
        return std::nullopt;
    // A near miss never changes a number: the digits must agree, and a bare number is no name.
    const QString digits = digitRuns(n);
    if (!hasLetter(n))
        return std::nullopt;
    for (const Term &term : glossary.singles) {
        if (term.normLength < 3 || !glossary.fuzzyNorms.contains(term.norm) || term.digits != digits
            || std::abs(term.normLength - length) > 2)
            continue;
        const int allowed = int(std::max<qsizetype>(1, term.normLength / 5));
        if (editDistance(n, term.norm) <= allowed)
            return term.canonical;
    }
    return std::nullopt;
}

QString repairTokens(const QString &text, const Prepared &glossary)
{
    if (!tokenPattern())
        return text;
    const QList<text::IcuRegex::Match> spans = tokenPattern()->matches(text);
    // Last to first, so that a replacement never moves a token still to be processed.
    QString result = text;
    for (auto span = spans.crbegin(); span != spans.crend(); ++span) {
        if (isPartOfQualifiedName(span->start, span->end, text))
            continue;
        const QString token = text.mid(span->start, span->end - span->start);
        if (const auto replaced = replacement(token, glossary); replaced && *replaced != token)
            result.replace(span->start, span->end - span->start, *replaced);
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
    if (transcript.isEmpty() || (glossary.isEmpty() && casingOnlyGlossary.isEmpty()))
        return transcript;
    const std::shared_ptr<const Prepared> prepared = preparedFor(glossary, casingOnlyGlossary);
    if (prepared->empty)
        return transcript;
    QString text = transcript;
    if (!prepared->phrases.isEmpty()) {
        QString folded = text::caseFolded(text);
        for (const Term &phrase : prepared->phrases) {
            const QString next = restoreCasing(phrase, text, folded);
            if (next != text) {
                text = next;
                folded = text::caseFolded(text);
            }
        }
    }
    if (prepared->singles.isEmpty())
        return text;
    return repairTokens(text, *prepared);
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
