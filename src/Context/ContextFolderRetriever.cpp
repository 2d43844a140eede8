/*
 * Ranks the files of all attached folders against one question and joins excerpts of the best into
 * a single text. The question is reduced to a short list of lower-case terms, and a TermSet built
 * from that list serves both the scoring of each file and the placing of its excerpt. Sorting
 * comes before any output, so the loop in render only walks down the ranking, dropping repeats and
 * blank texts, until the file limit or the character limit is reached. Nothing is kept between
 * calls except the constant stop-word set.
 */
#include "ContextFolderRetriever.h"

#include "Platform/Text/Collation.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora::ContextFolderRetriever {

namespace {

constexpr int highestCharacterLimit = 12000;
constexpr int highestFileLimit = 6;
constexpr qsizetype longQuery = 4000;
constexpr qsizetype queryHalf = 2000;
// Must not go below 2: the TermSet constructor reads the first two code units of every term.
constexpr qsizetype shortestTerm = 2;
// Must not exceed 32: each term owns one bit of a 32-bit mask in TermSet and one place in the
// 32-element arrays of countOccurrences.
constexpr qsizetype mostTerms = 24;
// One term found in the name outweighs that term's best result in the body, 4 * 8 = 32. A term in
// the name and three times in the body gives 40 + 12 = 52.
constexpr int nameScore = 40;
constexpr int occurrenceScore = 4;
constexpr int countedOccurrences = 8;
constexpr qsizetype snippetWindow = 2400;
constexpr qsizetype snippetLeadIn = 800;

const QSet<QString> &stopWords()
{
    static const QSet<QString> words { u"a"_s, u"an"_s, u"and"_s, u"are"_s, u"as"_s, u"at"_s, u"be"_s, u"by"_s,
        u"can"_s, u"do"_s, u"for"_s, u"from"_s, u"how"_s, u"i"_s, u"in"_s, u"is"_s, u"it"_s, u"me"_s, u"my"_s, u"of"_s,
        u"on"_s, u"or"_s, u"please"_s, u"that"_s, u"the"_s, u"this"_s, u"to"_s, u"we"_s, u"what"_s, u"when"_s,
        u"where"_s, u"which"_s, u"with"_s, u"would"_s, u"you"_s };
    return words;
}

// The question's terms, searched for in a file text all at once: one pass over the text that
// looks up each pair of code units in a table of the pairs the terms start with, instead of one
// pass per term. Terms have at least 2 units.
class TermSet
{
public:
    explicit TermSet(const QStringList &terms)
        : m_terms(terms)
    {
        // Bit k stands for term k, so terms that share a slot are all kept. The pair "ab" goes to
        // slot (97 * 131 + 98) & 4095 = 517.
        for (qsizetype k = 0; k < m_terms.size(); ++k)
            m_starts[slot(m_terms[k][0].unicode(), m_terms[k][1].unicode())] |= 1u << k;
    }

    qsizetype size() const { return m_terms.size(); }

    // Calls found(term index, position) for every occurrence of every term, in order of
    // position, until it returns false.
    template<typename Found> void scan(QStringView text, Found found) const
    {
        const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
        const qsizetype length = text.size();
        for (qsizetype i = 0; i + 1 < length; ++i) {
            // Takes the set bits from the lowest up, clearing one each round; most positions have
            // no bit set and cost a single lookup.
            for (quint32 candidates = m_starts[slot(units[i], units[i + 1])]; candidates != 0;
                 candidates &= candidates - 1) {
                const int k = std::countr_zero(candidates);
                const QString &term = m_terms[k];
                // Different pairs can share a slot, so the whole term is compared. The length test
                // comes first because the view would otherwise reach past the end of the text.
                if (term.size() <= length - i && QStringView(units + i, term.size()) == term && !found(k, i))
                    return;
            }
        }
    }

    // Occurrences of each term, found by repeated forward search from the end of the previous
    // one (so a term's occurrences never overlap), counted up to `most` a term; their sum.
    int countOccurrences(QStringView text, int most) const
    {
        std::array<int, 32> counts {};
        std::array<qsizetype, 32> resume {};
        qsizetype open = m_terms.size();
        int total = 0;
        if (open == 0)
            return 0;
        scan(text, [&](int k, qsizetype at) {
            // Returning true goes on with the scan without counting. For the term "aa" in "aaaa",
            // position 0 counts, 1 lies before the resume point 2 and is passed over, and 2
            // counts.
            if (at < resume[k] || counts[k] == most)
                return true;
            resume[k] = at + m_terms[k].size();
            ++total;
            // The right side runs only when a term has just reached its cap, so open falls once
            // per term, and the scan ends early when every term is full.
            return ++counts[k] < most || --open > 0;
        });
        return total;
    }

    // The first position where any term occurs, or -1.
    qsizetype earliest(QStringView text) const
    {
        qsizetype first = -1;
        scan(text, [&first](int, qsizetype at) {
            first = at;
            return false;
        });
        return first;
    }

private:
    static quint32 slot(char16_t first, char16_t second) { return (quint32(first) * 131u + second) & 4095u; }

    QStringList m_terms;
    std::array<quint32, 4096> m_starts {};
};

// Full lower-case mapping; text that is all ASCII, by far the most common, maps the same way
// without the round trip through ICU.
QString lowercasedForSearch(const QString &text)
{
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii ? text.toLower() : text::lowercased(text);
}

QStringList queryTerms(const QString &query)
{
    QString bounded = query;
    // Keeps both ends of a long question; the space stops the last word of the head and the first
    // of the tail from fusing into one.
    if (text::characterCount(bounded) > longQuery)
        bounded = text::prefixCharacters(query, queryHalf) + u' ' + text::suffixCharacters(query, queryHalf);
    // Letters, marks and digits of every script make up a word.
    QStringList terms;
    for (const QString &piece : text::words(text::lowercased(bounded))) {
        if (text::characterCount(piece) >= shortestTerm && !stopWords().contains(piece) && !terms.contains(piece))
            terms.append(piece);
        if (terms.size() == mostTerms)
            return terms;
    }
    return terms;
}

QString lastComponent(const QString &fileName)
{
    return text::lowercased(fileName.section(u'/', -1));
}

// Breaks ties between equal scores. When no term matches any file, all scores are 0 and this
// decides which file comes first.
int fallbackPriority(const QString &fileName)
{
    const QString last = lastComponent(fileName);
    if (last.startsWith(u"readme"_s))
        return 3;
    if (last.contains(u"overview"_s) || last.contains(u"index"_s))
        return 2;
    return 1;
}

int score(const ImportedContextFile &file, const QStringList &terms, const TermSet &searches)
{
    if (terms.isEmpty()) {
        const QString last = lastComponent(file.name);
        if (last.startsWith(u"readme"_s))
            return 30;
        if (last.contains(u"overview"_s) || last.contains(u"index"_s))
            return 20;
        // Counts path components: "docs/api/auth.md" has three and scores 7. The floor of 1 keeps
        // deep files above 0.
        return std::max<int>(1, 10 - int(file.name.split(u'/', Qt::SkipEmptyParts).size()));
    }
    // The whole relative path is searched, so a term in a directory name counts as well, once per
    // term however often it appears.
    const QString name = text::lowercased(file.name);
    const QString body = lowercasedForSearch(file.text);
    int total = 0;
    for (const QString &term : terms)
        if (name.contains(term))
            total += nameScore;
    total += occurrenceScore * searches.countOccurrences(body, countedOccurrences);
    return total;
}

QString snippet(const QString &text, const TermSet &searches)
{
    const QString trimmed = text::trimmed(text);
    const qsizetype length = text::characterCount(trimmed);
    if (length <= snippetWindow)
        return trimmed;
    const QString lower = lowercasedForSearch(trimmed);
    const qsizetype earliest = searches.earliest(lower);
    if (earliest < 0)
        return text::prefixCharacters(trimmed, snippetWindow);
    // The hit is an index in code units and is turned into characters before the lead-in is taken
    // off. In a text of 5,000 characters with the hit at 3,000, start is 2,200 and the window ends
    // at 4,600.
    const qsizetype start = std::max<qsizetype>(text::characterCount(lower.left(earliest)) - snippetLeadIn, 0);
    const QString window = text::prefixCharacters(text::suffixCharacters(trimmed, length - start), snippetWindow);
    return (start > 0 ? u"… "_s : QString()) + window + (start + snippetWindow < length ? u" …"_s : QString());
}

} // namespace

quint64 stableFingerprint(const QString &text)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : text.toUtf8()) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and
        // the fingerprint would differ between platforms.
        hash ^= quint8(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

QString render(const QList<ContextFolder> &folders, const QString &query, int characterLimit, int fileLimit)
{
    if (fileLimit < 1 || characterLimit < 1 || folders.isEmpty())
        return {};
    const int files = std::min(fileLimit, highestFileLimit);
    const qsizetype limit = std::min(characterLimit, highestCharacterLimit);
    const QStringList terms = queryTerms(query);
    const TermSet searches(terms);

    // Scored entries point into the files of this copy, so it must outlive them and stay
    // unmodified once they are collected.
    QList<ContextFolder> ordered = folders;
    std::stable_sort(ordered.begin(), ordered.end(), [](const ContextFolder &a, const ContextFolder &b) {
        if (const int byName = text::localizedStandardCompare(a.name, b.name))
            return byName < 0;
        return text::localizedStandardCompare(a.path, b.path) < 0;
    });

    struct Scored
    {
        int score;
        QString folder;
        const ImportedContextFile *file;
    };
    std::vector<Scored> scored;
    for (const ContextFolder &folder : std::as_const(ordered))
        for (const ImportedContextFile &file : folder.files)
            scored.push_back({ score(file, terms, searches), folder.name, &file });
    // Being stable, this leaves files that compare equal, such as the same path in two folders of
    // one name, in the order of their folders' paths.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) {
        if (a.score != b.score)
            return a.score > b.score;
        const int aPriority = fallbackPriority(a.file->name);
        const int bPriority = fallbackPriority(b.file->name);
        if (aPriority != bPriority)
            return aPriority > bPriority;
        return text::localizedStandardCompare(a.folder + u'/' + a.file->name, b.folder + u'/' + b.file->name) < 0;
    });
    const bool anyMatch
        = std::any_of(scored.cbegin(), scored.cend(), [](const Scored &entry) { return entry.score > 0; });

    QString output;
    int emitted = 0;
    QSet<quint64> seen;
    for (const Scored &entry : scored) {
        if (emitted == files || text::characterCount(output) >= limit)
            break;
        if (!terms.isEmpty()) {
            // With terms, files scoring 0 are left out as long as some file matches; if none does,
            // the top file alone is rendered.
            if (entry.score == 0 && anyMatch)
                continue;
            if (!anyMatch && emitted == 1)
                break;
        }
        const quint64 print = stableFingerprint(entry.file->text);
        // The better-ranked copy has already been taken, and a repeat uses up none of the file
        // limit.
        if (seen.contains(print))
            continue;
        seen.insert(print);
        const QString excerpt = snippet(entry.file->text, searches);
        if (excerpt.isEmpty())
            continue;
        const QString header = (output.isEmpty() ? QString() : u"\n\n"_s) + u"=== Folder: "_s + entry.folder + u'/'
            + entry.file->name + u" ===\n"_s;
        const qsizetype room = limit - text::characterCount(output);
        const qsizetype headerLength = text::characterCount(header);
        // Rendering ends here unless at least one character of excerpt fits after the header. With
        // 560 characters of room and a header of 40, the excerpt is cut to 520.
        if (headerLength >= room)
            break;
        output += header + text::prefixCharacters(excerpt, std::min(room - headerLength, snippetWindow));
        ++emitted;
    }
    return text::prefixCharacters(output, limit);
}

} // namespace velmora::ContextFolderRetriever
