/*
 * Decides what to search for and in which sources, and cuts the snippets found down to sentences
 * that fit a character budget. meaningfulTerms is the common measure: snippet ranking, the
 * near-repeat test, source choice and the check whether a query is worth running all rest on it.
 * optimizedSnippets drops repeated reads, ranks the rest, caps their number, leaves out sentences
 * that nearly repeat accepted ones, and then shares out the characters. Its TermDictionary and
 * AcceptedUnits live for one call and belong together, since term ids mean nothing outside the
 * dictionary that gave them.
 */
#include "GroundingContextPolicy.h"

#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Entries must be in folded lower case, since meaningfulTerms folds a text before it looks its
// words up here.
const QSet<QString> &boilerplateTerms()
{
    static const QSet<QString> terms { u"a"_s, u"an"_s, u"and"_s, u"are"_s, u"as"_s, u"at"_s, u"be"_s, u"brainstorm"_s,
        u"by"_s, u"call"_s, u"can"_s, u"for"_s, u"from"_s, u"help"_s, u"how"_s, u"in"_s, u"is"_s, u"it"_s, u"meeting"_s,
        u"of"_s, u"on"_s, u"or"_s, u"please"_s, u"summary"_s, u"that"_s, u"the"_s, u"this"_s, u"to"_s, u"we"_s,
        u"what"_s, u"with"_s, u"you"_s, u"your"_s };
    return terms;
}

// Also true for an empty token.
bool allDigits(const QString &token)
{
    return std::all_of(token.cbegin(), token.cend(), [](QChar c) { return c.isDigit(); });
}

// A piece with letters and digits (Q3, ABC-123), or of three or more characters whose letters
// are all capitals (a piece without letters counts too: 2024, $500).
bool containsConcreteIdentifier(const QString &text)
{
    static const QRegularExpression space(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    for (QString piece : text.split(space, Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        // Punctuation goes from the ends only: "(Q3)," becomes "Q3", while the hyphen inside
        // "ABC-123" stays.
        while (start < end && piece.at(start).isPunct())
            ++start;
        while (end > start && piece.at(end - 1).isPunct())
            --end;
        piece = piece.mid(start, end - start);
        const bool letters = std::any_of(piece.cbegin(), piece.cend(), [](QChar c) { return c.isLetter(); });
        const bool digits = std::any_of(piece.cbegin(), piece.cend(), [](QChar c) { return c.isDigit(); });
        if (letters && digits)
            return true;
        const bool capitals
            = std::all_of(piece.cbegin(), piece.cend(), [](QChar c) { return !c.isLetter() || c.isUpper(); });
        // The length test also rejects a piece that was all punctuation: it is empty by now, and
        // an empty piece passes the capitals test.
        if (text::characterCount(piece) >= 3 && capitals)
            return true;
    }
    return false;
}

// One unit's terms as ascending ids of one call's term dictionary, with those that hold a digit
// kept apart: testing many units against many accepted ones then builds and hashes nothing.
struct UnitTerms
{
    // Distinct and ascending. The equality test, the merge in nearDuplicateTerms and the prefixes
    // of AcceptedUnits all depend on that order.
    std::vector<int> all;
    // A subset of all in the same order, so comparing two of these vectors compares the sets.
    std::vector<int> withDigits;
};

// Numbers words 0, 1, 2 and so on as they are first seen, and remembers for each whether it holds
// a digit. Ids can be compared only between units made by the same dictionary.
class TermDictionary
{
public:
    UnitTerms terms(const QSet<QString> &words)
    {
        UnitTerms unit;
        unit.all.reserve(size_t(words.size()));
        for (const QString &word : words) {
            auto entry = m_ids.find(word);
            if (entry == m_ids.end()) {
                // The size is read before the insertion, so the new id is also the index of the
                // flag pushed next; the two containers must grow together.
                entry = m_ids.insert(word, int(m_ids.size()));
                m_digits.push_back(std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isDigit(); }));
            }
            unit.all.push_back(*entry);
        }
        // A QSet has no fixed iteration order, so the ids arrive unsorted.
        std::sort(unit.all.begin(), unit.all.end());
        for (const int id : unit.all)
            if (m_digits[size_t(id)])
                unit.withDigits.push_back(id);
        return unit;
    }

private:
    QHash<QString, int> m_ids;
    std::vector<bool> m_digits;
};

// Measures shared terms against the union of both sets. Two units of 9 terms with 8 in common give
// 8 / 10 = 0.8 and count as repeats; two of 8 terms with 7 in common give 7 / 9, about 0.777, and
// do not. A unit without terms repeats nothing.
bool nearDuplicateTerms(const UnitTerms &a, const UnitTerms &b)
{
    constexpr double threshold = 0.78;
    constexpr size_t fewestTerms = 4;
    if (a.all.empty() || b.all.empty())
        return false;
    if (a.all == b.all)
        return true;
    // Sentences that differ in a figure are kept apart however alike the rest is: "5" against "6"
    // may be the whole news. With fewer than four terms on either side, only equal sets count as
    // repeats.
    if (a.withDigits != b.withDigits || a.all.size() < fewestTerms || b.all.size() < fewestTerms)
        return false;
    // The union is at least the larger side and the intersection at most the smaller.
    const size_t smaller = std::min(a.all.size(), b.all.size());
    const size_t larger = std::max(a.all.size(), b.all.size());
    // Settles hopeless pairs without counting: 7 terms against 10 can share at most 7 / 10.
    if (double(smaller) < threshold * double(larger))
        return false;
    size_t common = 0;
    // Walks both ascending lists at once, stepping past the smaller id; equal ids are counted and
    // both sides advance.
    for (auto x = a.all.cbegin(), y = b.all.cbegin(); x != a.all.cend() && y != b.all.cend();) {
        if (*x < *y) {
            ++x;
        } else if (*y < *x) {
            ++y;
        } else {
            ++common;
            ++x;
            ++y;
        }
    }
    // The union is both sizes less the terms counted twice.
    return double(common) / double(a.all.size() + b.all.size() - common) >= threshold;
}

// The accepted units of one call, indexed so that a new unit is tested only against those it could
// nearly repeat. Two sets whose shared share reaches the threshold also share a term among the
// first |set| − ⌊0.78·|set|⌋ + 1 terms of each, in the one order of term ids (a prefix filter;
// the floor makes the prefix one longer at worst, never too short). Equal sets share their first.
class AcceptedUnits
{
public:
    // Looks up the units filed under the terms of this unit's prefix and runs the full comparison
    // on those alone. The unit must come from the same dictionary as the ones added.
    bool repeats(const UnitTerms &unit)
    {
        // A new number makes earlier marks stale at once, so nothing has to be cleared. Probes
        // start at 1 and added units at 0, so a new unit counts as untested.
        ++m_probe;
        for (const int term : prefix(unit)) {
            // A term id beyond the index is in no accepted unit's prefix.
            if (size_t(term) >= m_byPrefixTerm.size())
                continue;
            for (const size_t index : m_byPrefixTerm[size_t(term)]) {
                // A unit that shares several prefix terms turns up several times; one comparison
                // is enough.
                if (m_probedAt[index] == m_probe)
                    continue;
                m_probedAt[index] = m_probe;
                if (nearDuplicateTerms(unit, m_units[index]))
                    return true;
            }
        }
        return false;
    }

    // Does not test for repeats itself: the caller asks repeats first.
    void add(UnitTerms unit)
    {
        const size_t index = m_units.size();
        for (const int term : prefix(unit)) {
            // Ids need not arrive one after the other, so the index grows to reach this term and
            // the gaps hold empty lists.
            if (size_t(term) >= m_byPrefixTerm.size())
                m_byPrefixTerm.resize(size_t(term) + 1);
            m_byPrefixTerm[size_t(term)].push_back(index);
        }
        // Moved only after the loop, because the prefix points into the unit's own vector. The
        // units and their probe marks must stay the same length.
        m_units.push_back(std::move(unit));
        m_probedAt.push_back(0);
    }

    bool isEmpty() const { return m_units.empty(); }

private:
    static std::span<const int> prefix(const UnitTerms &unit)
    {
        const size_t size = unit.all.size();
        // 9 terms give 9 − 7 + 1 = 3. One term would give 2, which the minimum brings back to 1.
        // The 0.78 must agree with the threshold in nearDuplicateTerms: a higher value here would
        // shorten the prefix and let repeats slip through.
        const size_t length = std::min(size, size - size_t(std::floor(0.78 * double(size))) + 1);
        return std::span<const int>(unit.all.data(), length);
    }

    std::vector<UnitTerms> m_units;
    // For each term id, the indexes in m_units of the units whose prefix holds it.
    std::vector<std::vector<size_t>> m_byPrefixTerm;
    // For each unit, the number of the last probe that compared it.
    std::vector<quint64> m_probedAt;
    quint64 m_probe = 0;
};

// The pieces of a text between runs of `separates`, joined by single spaces; scalar by scalar (a
// lone surrogate separates).
template<typename Separates> QString joinedPieces(QStringView text, Separates separates)
{
    QString joined;
    joined.reserve(text.size());
    // The start of the open piece, or -1 between pieces.
    qsizetype start = -1;
    // Closes the open piece and does nothing when there is none, so a run of separators yields one
    // space and leading or trailing ones yield none.
    const auto flush = [&](qsizetype end) {
        if (start < 0)
            return;
        if (!joined.isEmpty())
            joined += u' ';
        joined += text.sliced(start, end - start);
        start = -1;
    };
    for (qsizetype i = 0; i < text.size();) {
        char32_t scalar = text[i].unicode();
        qsizetype width = 1;
        // A surrogate pair is read as one character, so that the predicate judges the whole of it
        // and it is never split.
        if (QChar::isHighSurrogate(scalar) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        if (QChar::isSurrogate(scalar) || separates(scalar))
            flush(i);
        else if (start < 0)
            start = i;
        i += width;
    }
    // The last piece may have no separator after it.
    flush(text.size());
    return joined;
}

// Split at white space and line breaks, joined by single spaces.
QString policyCollapsedWhitespace(QStringView text)
{
    return joinedPieces(text, [](char32_t c) { return QChar::isSpace(c); });
}

// The sentences of a text: its non-empty lines without leading bullets ("-", "•", "*" and the
// white space after them), each cut at the white space that follows ".", "!" or "?".
QStringList evidenceUnits(const QString &text)
{
    QStringList units;
    for (const QString &rawLine : text::splitLines(text)) {
        const QString line = text::trimmed(rawLine);
        if (line.isEmpty())
            continue;
        qsizetype start = 0;
        while (start < line.size() && QStringView(u"-•*").contains(line[start]))
            ++start;
        if (start > 0)
            while (start < line.size() && line[start].isSpace())
                ++start;
        const QString rest = text::trimmed(line.sliced(start));
        qsizetype from = 0;
        // Starts at 1 because each step looks at the character before. "Price is 3.5. Ship it!"
        // gives "Price is 3.5." and "Ship it!": the point inside 3.5 has no white space after it.
        for (qsizetype i = 1; i < rest.size(); ++i) {
            if (!rest[i].isSpace() || !QStringView(u".!?").contains(rest[i - 1]))
                continue;
            units.append(rest.sliced(from, i - from));
            while (i < rest.size() && rest[i].isSpace())
                ++i;
            // The next sentence starts after the whole run of white space, so units carry none at
            // their start.
            from = i;
        }
        if (from < rest.size())
            units.append(rest.sliced(from));
    }
    return units;
}

// The letter-or-number tokens of a text, joined by single spaces.
QString tokenText(const QString &text)
{
    return joinedPieces(text, [](char32_t c) { return !QChar::isLetterOrNumber(c); });
}

// Folded for case and diacritics. ASCII has no diacritics and only A to Z to lower: done here, at a
// fraction of the cost.
QString foldedForTerms(const QString &text)
{
    // One character outside ASCII sends the whole text through the full folding.
    if (!std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text::folded(text);
    QString lowered = text;
    for (QChar &c : lowered)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return lowered;
}

struct EvidenceUnit
{
    QString text;
    QSet<QString> terms;
};

// The evidence units of a text with their meaningful terms.
std::vector<EvidenceUnit> termedUnits(const QString &text)
{
    std::vector<EvidenceUnit> units;
    for (const QString &unit : evidenceUnits(text))
        units.push_back({ unit, GroundingContextPolicy::meaningfulTerms(unit) });
    return units;
}

struct RankedSnippet
{
    qsizetype index = 0;
    GroundingSnippet snippet;
    // How many distinct query terms occur in the text or in what it was read for; stays 0 without
    // query terms.
    qsizetype overlap = 0;
    // 1 without a stale age, else 0; decides only between equal overlaps.
    int freshness = 0;
    // Read once for ranking when there is a query, and reused for the evidence.
    std::optional<std::vector<EvidenceUnit>> units;
};

} // namespace

// Returns shortened copies in rank order, whose texts together stay within the character limit. A
// missing limit takes its default; one below 1 gives an empty list.
QList<GroundingSnippet> GroundingContextPolicy::optimizedSnippets(const QList<GroundingSnippet> &snippets,
    const QString &query, std::optional<int> characterLimit, std::optional<int> sourceLimit)
{
    const int characters = characterLimit.value_or(defaultCharacterLimit);
    const int sources = sourceLimit.value_or(defaultSourceLimit);
    if (characters < 1 || sources < 1)
        return {};
    const QSet<QString> queryTerms = meaningfulTerms(query);

    // A repeat can only come from a source that gave more than one read: only those texts are keyed.
    const auto sourceOf = [](const GroundingSnippet &snippet) {
        // Without a source ID the server name stands in, regardless of case.
        return snippet.sourceID.value_or(text::lowercased(snippet.serverName));
    };
    QHash<QString, int> readsPerSource;
    for (const GroundingSnippet &snippet : snippets)
        ++readsPerSource[sourceOf(snippet)];
    std::vector<RankedSnippet> ranked;
    QSet<QString> seenKeys;
    for (qsizetype i = 0; i < snippets.size(); ++i) {
        const GroundingSnippet &snippet = snippets[i];
        if (text::isBlank(snippet.text))
            continue;
        const QString source = sourceOf(snippet);
        if (readsPerSource.value(source) > 1) {
            // White space separates tokens anyway: the tokens of the collapsed text are the text's.
            const QString key = source + u'|' + canonicalQuery(tokenText(snippet.text));
            // Punctuation and case do not count: "Ship it!" and "ship it" from one source give the
            // same key, and the first one listed is kept.
            if (seenKeys.contains(key))
                continue;
            seenKeys.insert(key);
        }
        RankedSnippet entry { i, snippet, 0, snippet.staleAge ? 0 : 1, std::nullopt };
        // Without query terms the units are left unread here, and only the snippets that survive
        // the source limit are split later.
        if (!queryTerms.isEmpty()) {
            // Terms are taken word by word and units split only between words, so the text's terms
            // are those of its units.
            entry.units = termedUnits(snippet.text);
            QSet<QString> terms = meaningfulTerms(snippet.readFor.value_or(QString()));
            for (const EvidenceUnit &unit : *entry.units)
                terms.unite(unit.terms);
            for (const QString &term : std::as_const(terms))
                entry.overlap += queryTerms.contains(term) ? 1 : 0;
        }
        ranked.push_back(std::move(entry));
    }
    // The sort must be stable: snippets equal in overlap and freshness keep the order they were
    // given in.
    std::stable_sort(ranked.begin(), ranked.end(), [](const RankedSnippet &a, const RankedSnippet &b) {
        if (a.overlap != b.overlap)
            return a.overlap > b.overlap;
        return a.freshness > b.freshness;
    });
    // Cut before the evidence is gathered, or a sentence of a dropped snippet could suppress the
    // same sentence in a kept one.
    if (ranked.size() > size_t(sources))
        ranked.resize(size_t(sources));

    // Evidence: a sentence that says nearly what an accepted one said, in any snippet, is left out.
    TermDictionary dictionary;
    // Shared by all snippets, so a sentence found in several stays with the highest ranked.
    AcceptedUnits accepted;
    // The pointers go into ranked, which must not grow or be reordered from here on.
    std::vector<std::pair<const RankedSnippet *, QStringList>> evidence;
    for (const RankedSnippet &entry : ranked) {
        QStringList kept;
        const std::vector<EvidenceUnit> read
            = entry.units ? std::vector<EvidenceUnit>() : termedUnits(entry.snippet.text);
        for (const EvidenceUnit &unit : entry.units ? *entry.units : read) {
            // A sentence made up of common words alone carries no evidence.
            if (unit.terms.isEmpty())
                continue;
            UnitTerms terms = dictionary.terms(unit.terms);
            if (accepted.repeats(terms))
                continue;
            accepted.add(std::move(terms));
            kept.append(unit.text);
        }
        // A snippet that adds nothing new is dropped once any sentence has been accepted. Before
        // that its whole text stands in, so snippets of nothing but common words still give a
        // result.
        if (!kept.isEmpty())
            evidence.emplace_back(&entry, kept);
        else if (accepted.isEmpty())
            evidence.emplace_back(&entry, QStringList { policyCollapsedWhitespace(entry.snippet.text) });
    }

    QList<GroundingSnippet> shown;
    qsizetype remaining = characters;
    const qsizetype count = qsizetype(evidence.size());
    for (qsizetype k = 0; k < count; ++k) {
        // An even share of what is left among the snippets still to come, so unused room passes
        // on: of 1000 characters for three, the first may use 333; if it takes 100, the second may
        // use 450.
        const qsizetype budget = remaining / (count - k);
        if (budget < 1)
            break;
        QString built;
        qsizetype builtLength = 0;
        for (const QString &unit : evidence[size_t(k)].second) {
            // A line feed never joins a cluster: the lengths add up.
            const qsizetype length = (built.isEmpty() ? 0 : builtLength + 1) + text::characterCount(unit);
            if (length <= budget) {
                built = built.isEmpty() ? unit : built + u'\n' + unit;
                builtLength = length;
                continue;
            }
            // A sentence is clipped only when it is the first of its snippet. A later one that
            // does not fit ends the snippet, and shorter ones after it are not tried.
            if (built.isEmpty()) {
                built = clippedAtBoundary(unit, budget);
                builtLength = text::characterCount(built);
            }
            break;
        }
        if (built.isEmpty())
            continue;
        // The copy gets its own id and the shortened text; its other fields stay as they were.
        GroundingSnippet copy = evidence[size_t(k)].first->snippet;
        copy.id = QUuid::createUuid();
        copy.text = built;
        shown.append(copy);
        remaining = std::max<qsizetype>(0, remaining - builtLength);
    }
    return shown;
}

// Folds the text, reduces simple English plurals and drops common words, so "policies" and
// "policy" count as one term.
QSet<QString> GroundingContextPolicy::meaningfulTerms(const QString &text)
{
    QSet<QString> terms;
    for (QString token : text::words(foldedForTerms(text))) {
        if (!boilerplateTerms().contains(token)) {
            const qsizetype length = text::characterCount(token);
            // "policies" becomes "policy", while the four letters of "ties" go to the next branch
            // and become "tie". The endings excluded there keep "class", "analysis" and "status"
            // whole.
            if (length > 4 && token.endsWith(u"ies"_s))
                token = token.chopped(3) + u"y"_s;
            else if (length >= 4 && token.endsWith(u's') && !token.endsWith(u"ss"_s) && !token.endsWith(u"is"_s)
                && !token.endsWith(u"us"_s))
                token.chop(1);
        }
        // A single letter says too little, but a single digit such as "7" stays.
        if (text::characterCount(token) <= 1 && !allDigits(token))
            continue;
        // Looked up again because the plural may just have been removed: "meetings" is now
        // "meeting" and drops out.
        if (boilerplateTerms().contains(token))
            continue;
        terms.insert(token);
    }
    return terms;
}

// Both lists go through one dictionary, which is what makes their ids comparable. Repeated terms
// in a list count once.
bool GroundingContextPolicy::nearDuplicate(const QStringList &a, const QStringList &b)
{
    TermDictionary dictionary;
    return nearDuplicateTerms(
        dictionary.terms(QSet<QString>(a.cbegin(), a.cend())), dictionary.terms(QSet<QString>(b.cbegin(), b.cend())));
}

// Joins the start of the goal with the latest speech, in at most maxChars characters. If one of
// the two is blank, the other is used alone.
QString GroundingContextPolicy::backgroundQuery(
    const QString &goal, const QString &recentTranscript, qsizetype maxChars)
{
    if (maxChars < 1)
        return {};
    const QString goalText = policyCollapsedWhitespace(goal);
    const QString transcript = policyCollapsedWhitespace(text::suffixCharacters(recentTranscript, 600));
    if (goalText.isEmpty() || transcript.isEmpty())
        return clippedAtBoundary(goalText.isEmpty() ? transcript : goalText, maxChars);
    // The goal gets at most half the room and never more than 110 characters: 200 allows it 100,
    // 300 allows it 110 rather than 150.
    const QString head = clippedAtBoundary(goalText, std::clamp<qsizetype>(maxChars / 2, 1, 110));
    static const QString joint = u" — now: "_s;
    const qsizetype room = maxChars - text::characterCount(head) - text::characterCount(joint);
    // At 10 characters the head may take 5 and the joint needs 8, so nothing is left for speech
    // and the goal stands alone.
    if (room < 1)
        return clippedAtBoundary(head, maxChars);
    // The recent end of the speech, from its first whole word on.
    QString tail = text::suffixCharacters(transcript, room);
    // Only a shortened transcript can begin inside a word. A tail without any space is kept as it
    // is.
    if (text::characterCount(transcript) > room) {
        const auto space = std::find_if(tail.cbegin(), tail.cend(), [](QChar c) { return c.isSpace(); });
        if (space != tail.cend())
            tail = tail.sliced(space - tail.cbegin() + 1);
    }
    return head + joint + tail;
}

// The ellipsis counts towards the cap. "quarterly revenue plan" at 12 is first cut to "quarterly
// r" and then, at its last space, to "quarterly…".
QString GroundingContextPolicy::clippedAtBoundary(const QString &text, qsizetype cap)
{
    if (cap < 1)
        return {};
    if (text::characterCount(text) <= cap)
        return text;
    if (cap == 1)
        return u"…"_s;
    QString cut = text::prefixCharacters(text, cap - 1);
    for (qsizetype at = cut.size() - 1; at > 0; --at) {
        if (cut.at(at).isSpace()) {
            // If only white space lies before the space found, cutting there would leave nothing
            // but the ellipsis. A text without a space is cut inside the word.
            if (!text::isBlank(cut.left(at)))
                cut.truncate(at);
            break;
        }
    }
    return text::trimmed(cut) + u"…"_s;
}

// "what is this" gives false, having neither an identifier nor a meaningful term. The identifier
// test sees the original case, so capitals of three or more letters are enough.
bool GroundingContextPolicy::retrievalIsWorthwhile(const QString &query)
{
    const QString trimmed = text::trimmed(query);
    if (trimmed.isEmpty())
        return false;
    return containsConcreteIdentifier(trimmed) || !meaningfulTerms(trimmed).isEmpty();
}

// Orders the candidates by theme match, then by their ID being named in the query, then by shared
// terms. Nothing is filtered out: a candidate that matches in no way is still chosen when there is
// room.
QList<GroundingContextPolicy::SourceCandidate> GroundingContextPolicy::selectSources(
    const QList<SourceCandidate> &candidates, const QString &query, std::optional<int> requestedLimit)
{
    const int limit = requestedLimit.value_or(defaultSelectedSources);
    if (limit < 1 || !retrievalIsWorthwhile(query))
        return {};
    const CallTheme theme = CallTheme::infer(query, QString(), std::nullopt);
    const QSet<QString> queryTerms = meaningfulTerms(query);
    struct Ranked
    {
        bool themeMatch;
        bool idMatch;
        qsizetype overlap;
        qsizetype index;
    };
    std::vector<Ranked> ranked;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const SourceCandidate &candidate = candidates[i];
        ranked.push_back({ candidate.strongFor.contains(theme), queryTerms.contains(candidate.id.toLower()),
            (meaningfulTerms(candidate.searchableText) & queryTerms).size(), i });
    }
    // Stable, so candidates that tie on all three keep the order they came in.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        if (a.themeMatch != b.themeMatch)
            return a.themeMatch;
        if (a.idMatch != b.idMatch)
            return a.idMatch;
        return a.overlap > b.overlap;
    });
    QList<SourceCandidate> selected;
    for (const Ranked &entry : ranked) {
        if (selected.size() == limit)
            break;
        selected.append(candidates[entry.index]);
    }
    return selected;
}

// The ledger is served first, then the connectors, and the remainder is what both leave. With a
// total of 5, 2 ledger results and 1 connector result, that is 2 for the ledger, 3 after it and 2
// remaining. Negative counts are taken as zero.
GroundingContextPolicy::SourceSlotPlan GroundingContextPolicy::sourceSlotPlan(
    int totalLimit, int ledgerResults, int connectorResults)
{
    const int total = std::max(0, totalLimit);
    SourceSlotPlan plan;
    plan.ledger = std::min(std::max(0, ledgerResults), total);
    plan.afterLedger = total - plan.ledger;
    // The upper bound cannot be negative, as clamp requires, because the ledger never gets more
    // than the total.
    plan.remainder = plan.afterLedger - std::clamp(connectorResults, 0, plan.afterLedger);
    return plan;
}

GroundingContextPolicy::DirectSlotPlan GroundingContextPolicy::directProviderSlots(
    int remainder, int googleServices, int microsoftServices)
{
    const int google = std::max(0, googleServices);
    const int microsoft = std::max(0, microsoftServices);
    if (remainder < 1 || google + microsoft < 1)
        return {};
    DirectSlotPlan plan;
    // Microsoft is first set aside up to half, rounded down, and Google may take the rest. With 5
    // slots and 4 services each, Google gets 3 and Microsoft 2. With 1 Google service and 4 of
    // Microsoft, Google gets 1 and the next line gives Microsoft the other 4.
    plan.google = std::min(remainder - std::min(remainder / 2, microsoft), google);
    plan.microsoft = std::min(remainder - plan.google, microsoft);
    return plan;
}

QString GroundingContextPolicy::canonicalQuery(const QString &text)
{
    const QString canonical
        = policyCollapsedWhitespace(text::lowercased(text.normalized(QString::NormalizationForm_C)));
    static const QString endPunctuation = u".,;:!?"_s;
    qsizetype start = 0;
    qsizetype end = canonical.size();
    // Only the ends are stripped, so the same marks inside the text, as in "3.5", stay.
    while (start < end && endPunctuation.contains(canonical.at(start)))
        ++start;
    while (end > start && endPunctuation.contains(canonical.at(end - 1)))
        --end;
    return canonical.mid(start, end - start);
}

} // namespace velmora
