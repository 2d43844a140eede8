/*
 * Finds what saved calls said about a query by narrowing in steps, and supplies an embedder that
 * picks a model by language. recall embeds the query, lets shortlist keep at most twelve calls by
 * shared words, cuts each into passages with units, has likelyUnits keep up to four of them, and
 * embeds all kept passages in one batch. A passage scores by cosine similarity plus a word bonus,
 * and a call yields at most its best one. Query and text go through the same lower-casing and word
 * splitting, so their words stay comparable.
 */
#include "AI/DecisionRecallService.h"

#include "Models/Persistence/SavedSession.h"
#include "Platform/LanguageRecognizer.h"
#include "Platform/Text/UnicodeText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

RecallEmbedder::RecallEmbedder(
    std::shared_ptr<const SkillTextEmbedder> primary, std::shared_ptr<const SkillTextEmbedder> fallback)
    : m_primary(std::move(primary))
    , m_fallback(std::move(fallback))
{ }

const RecallEmbedder &RecallEmbedder::production()
{
    // Built on the first call and shared from then on, so every caller uses the same two
    // embedders.
    static const RecallEmbedder embedder(NLSkillTextEmbedder::shared(), std::make_shared<HashingSkillTextEmbedder>(64));
    return embedder;
}

bool RecallEmbedder::usesPrimary(const QString &text)
{
    // Short or wordless text may have no dominant language; it counts as English here and so still
    // gets a try at the primary.
    const std::optional<LanguageRecognizer::Hypothesis> language = LanguageRecognizer::dominantLanguage(text);
    return !language || language->language == u"en"_s;
}

std::optional<std::vector<float>> RecallEmbedder::embed(const QString &text) const
{
    // A primary that returns nothing is not final: control falls through to the fallback. The
    // result is empty only when the fallback is absent or fails too.
    if (m_primary && usesPrimary(text)) {
        if (std::optional<std::vector<float>> vector = m_primary->embed(text))
            return vector;
    }
    return m_fallback ? m_fallback->embed(text) : std::nullopt;
}

std::vector<std::optional<std::vector<float>>> RecallEmbedder::embedMany(const QStringList &texts) const
{
    // One slot per text, all empty at first. A slot still empty after the primary pass is what
    // marks its text for the fallback.
    std::vector<std::optional<std::vector<float>>> made(size_t(texts.size()));
    // Texts [0, size) to `embedder` where `wanted` says, each vector into its text's place.
    const auto embedWhere = [&](const SkillTextEmbedder &embedder, const auto &wanted) {
        QStringList given;
        // Position in the full list of each text handed over. With texts 0 and 3 wanted, where is
        // {0, 3}, and the second vector lands in made[3]. This relies on the embedder returning
        // one entry per text in the given order.
        std::vector<size_t> where;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (wanted(size_t(i))) {
                given.append(texts[i]);
                where.push_back(size_t(i));
            }
        }
        if (given.isEmpty())
            return;
        std::vector<std::optional<std::vector<float>>> vectors = embedder.embedMany(given);
        for (size_t i = 0; i < where.size(); ++i)
            made[where[i]] = std::move(vectors[i]);
    };
    if (m_primary)
        embedWhere(*m_primary, [&](size_t i) { return usesPrimary(texts[qsizetype(i)]); });
    // Must run after the primary pass, since it reads made: it picks up both the texts that were
    // not English and the English ones the primary could not embed.
    if (m_fallback)
        embedWhere(*m_fallback, [&](size_t i) { return !made[i]; });
    return made;
}

namespace DecisionRecallService {

namespace {

constexpr qsizetype shortlistLimit = 12;
constexpr qsizetype scoringCharacters = 4000;
constexpr qsizetype passageCharacters = 400;
constexpr qsizetype windowCharacters = 220;
// Smaller than the window, so neighbours overlap by 60 characters and a phrase cut at one window's
// end can appear whole in the next.
constexpr qsizetype windowStep = 160;
constexpr qsizetype windowLimit = 160;
constexpr qsizetype likelyUnitCount = 4;
// Compared with cosine plus half the word share. One of four query words shared gives 0.125, so
// the cosine must then exceed 0.055.
constexpr double scoreFloor = 0.18;

// Words too common to tell calls apart, including those natural to questions about decisions.
// Entries must be lower case, because collectTokens compares them with lower-cased words.
const QSet<QString> &shortlistStopwords()
{
    static const QSet<QString> words { u"the"_s, u"a"_s, u"an"_s, u"and"_s, u"or"_s, u"of"_s, u"for"_s, u"with"_s,
        u"to"_s, u"on"_s, u"in"_s, u"we"_s, u"our"_s, u"us"_s, u"you"_s, u"it"_s, u"is"_s, u"are"_s, u"was"_s,
        u"were"_s, u"be"_s, u"what"_s, u"when"_s, u"why"_s, u"who"_s, u"did"_s, u"do"_s, u"does"_s, u"about"_s,
        u"that"_s, u"this"_s, u"there"_s, u"then"_s, u"so"_s, u"at"_s, u"by"_s, u"from"_s, u"as"_s, u"if"_s,
        u"decide"_s, u"decided"_s, u"decision"_s, u"agree"_s, u"agreed"_s, u"meeting"_s, u"call"_s };
    return words;
}

bool isASCII(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Characters of a text; ASCII needs no grapheme walk.
qsizetype characterLength(const QString &text)
{
    return isASCII(text) ? text.size() : text::characterCount(text);
}

QString firstCharacters(const QString &text, qsizetype count)
{
    return isASCII(text) ? text.left(count) : text::prefixCharacters(text, count);
}

// Each word of a lower-cased text (letters and numbers by code point) of three or more
// characters; callers lower-case first.
template<typename F> void forEachWord(QStringView text, F &&visit)
{
    const qsizetype size = text.size();
    // Start of the word being read, or -1 between words; flush resets it, so a run of separators
    // visits nothing.
    qsizetype begin = -1;
    const auto flush = [&](qsizetype end) {
        if (begin < 0)
            return;
        const QStringView piece = text.mid(begin, end - begin);
        begin = -1;
        // Length is counted in characters, not UTF-16 units. In "q3 roadmap" the piece "q3" is
        // dropped and "roadmap" is visited.
        const qsizetype length = isASCII(piece) ? piece.size() : text::characterCount(piece.toString());
        if (length >= 3)
            visit(piece);
    };
    for (qsizetype i = 0; i < size;) {
        char32_t codePoint = text[i].unicode();
        qsizetype width = 1;
        // A surrogate pair is classified as one code point and stepped over whole; judged singly,
        // its halves would not count as letters and would split the word.
        if (QChar::isHighSurrogate(codePoint) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        const bool wordish = codePoint < 0x80 ? (codePoint >= u'a' && codePoint <= u'z')
                || (codePoint >= u'A' && codePoint <= u'Z') || (codePoint >= u'0' && codePoint <= u'9')
                                              : QChar::isLetterOrNumber(codePoint);
        if (wordish) {
            if (begin < 0)
                begin = i;
        } else {
            flush(i);
        }
        i += width;
    }
    // A word that runs to the end of the text has no separator after it to flush it.
    flush(size);
}

void collectTokens(QStringView text, QSet<QString> &into)
{
    forEachWord(text, [&](QStringView word) {
        QString token = word.toString();
        if (!shortlistStopwords().contains(token))
            into.insert(std::move(token));
    });
}

QString lowercasedFast(const QString &text)
{
    if (!isASCII(text))
        return text::lowercased(text);
    QString lower = text;
    for (QChar &c : lower)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return lower;
}

qsizetype sharedCount(const QSet<QString> &a, const QSet<QString> &b)
{
    // Walks the smaller set and probes the larger, which gives the same count with fewer lookups.
    const QSet<QString> &small = a.size() <= b.size() ? a : b;
    const QSet<QString> &large = a.size() <= b.size() ? b : a;
    return std::count_if(small.cbegin(), small.cend(), [&](const QString &token) { return large.contains(token); });
}

// Grapheme boundaries of a text: offsets[i] is where character i starts, the last is the end.
QList<qsizetype> characterOffsets(const QString &text)
{
    QList<qsizetype> offsets;
    if (isASCII(text)) {
        offsets.reserve(text.size() + 1);
        // Includes the end offset, so an empty text yields the single offset 0 and a character
        // count of zero.
        for (qsizetype i = 0; i <= text.size(); ++i)
            offsets.append(i);
        return offsets;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    offsets.append(0);
    // toNextBoundary returns -1 past the end, which stops the loop.
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary())
        offsets.append(next);
    if (offsets.constLast() != text.size())
        offsets.append(text.size());
    return offsets;
}

QString joinedTranscript(const SavedSession &session)
{
    QStringList lines;
    lines.reserve(session.entries.size());
    for (const TranscriptEntry &entry : session.entries)
        lines.append(entry.text());
    return lines.join(u' ');
}

// The transcript's first lines joined by blanks, enough of them for `characters` characters.
QString transcriptPrefix(const SavedSession &session, qsizetype characters)
{
    QString joined;
    for (qsizetype i = 0; i < session.entries.size(); ++i) {
        if (i > 0)
            joined += u' ';
        joined += session.entries.at(i).text();
        // The cheap test comes first: a text never has more characters than UTF-16 units, so the
        // costlier count runs only once enough units are there.
        if (joined.size() >= characters && characterLength(joined) >= characters)
            break;
    }
    return joined;
}

QList<Unit> likelyUnits(QList<Unit> all, const QSet<QString> &queryTokens)
{
    // From here on at least five units exist, which keeps the reads of the first likelyUnitCount
    // ranked entries in range. Raising that constant above five needs this test raised too.
    if (all.size() < 5)
        return all;
    if (queryTokens.isEmpty())
        return all.mid(0, likelyUnitCount);
    QList<std::pair<qsizetype, qsizetype>> ranked; // shared tokens, unit index
    for (qsizetype i = 0; i < all.size(); ++i)
        ranked.append({ sharedCount(all.at(i).tokens, queryTokens), i });
    // Stable, so units with equal counts keep their order in the call. Units sharing no word can
    // still fill the four places, leaving the embedding to judge them.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<Unit> likely;
    for (qsizetype i = 0; i < likelyUnitCount; ++i)
        likely.append(std::move(all[ranked.at(i).second]));
    return likely;
}

} // namespace

QString rawValue(RecallHit::Kind kind)
{
    switch (kind) {
    case RecallHit::Kind::digest:
        return u"digest"_s;
    case RecallHit::Kind::exchange:
        return u"exchange"_s;
    case RecallHit::Kind::transcript:
        break;
    }
    return u"transcript"_s;
}

std::optional<RecallHit::Kind> kindFromRawValue(const QString &raw)
{
    // Compares through rawValue, so both directions use the same strings. A new kind has to be
    // added to this list as well, or its string will not be recognised.
    for (const RecallHit::Kind kind :
        { RecallHit::Kind::digest, RecallHit::Kind::transcript, RecallHit::Kind::exchange })
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

QSet<QString> tokens(const QString &text)
{
    QSet<QString> result;
    collectTokens(lowercasedFast(text), result);
    return result;
}

QList<Unit> units(const SavedSession &session, EvidenceScope scope)
{
    QList<Unit> result;
    const auto add = [&](RecallHit::Kind kind, QString text) {
        // Tokens are taken before text is moved into the unit; afterwards the string could be
        // empty.
        QSet<QString> unitTokens = tokens(text);
        result.append({ kind, std::move(text), std::move(unitTokens) });
    };
    if (scope != EvidenceScope::transcriptOnly) {
        for (const QString &piece : session.digest.split(u"\n\n"_s))
            if (!text::isBlank(piece))
                add(RecallHit::Kind::digest, text::prefixCharacters(piece, passageCharacters));
        for (const AIExchange &exchange : session.aiHistory.value_or(QList<AIExchange>()))
            add(RecallHit::Kind::exchange,
                text::prefixCharacters(exchange.prompt + u'\n' + exchange.answer, passageCharacters));
    }
    const QString transcript = joinedTranscript(session);
    const QList<qsizetype> offsets = characterOffsets(transcript);
    // There is one more offset than there are characters.
    const qsizetype characters = offsets.size() - 1;
    qsizetype windows = 0;
    // With 500 characters the windows are 0-220, 160-380, 320-500 and 480-500. Blank windows do
    // not count towards windowLimit, and text past the last permitted window is not read.
    for (qsizetype start = 0; start < characters && windows < windowLimit; start += windowStep) {
        const qsizetype end = std::min(start + windowCharacters, characters);
        const QString window = transcript.mid(offsets.at(start), offsets.at(end) - offsets.at(start));
        if (text::isBlank(window))
            continue;
        add(RecallHit::Kind::transcript, window);
        ++windows;
    }
    return result;
}

QList<const SavedSession *> shortlist(const QString &query, const QList<SavedSession> &sessions, EvidenceScope scope)
{
    // Points into sessions, so the caller must keep that list alive and unchanged while using the
    // result.
    QList<const SavedSession *> calls;
    calls.reserve(sessions.size());
    for (const SavedSession &session : sessions)
        calls.append(&session);
    // Nothing to narrow: the calls go back in the order given, unscored.
    if (calls.size() <= shortlistLimit)
        return calls;
    const QSet<QString> queryTokens = tokens(query);
    if (queryTokens.isEmpty())
        return calls.mid(0, shortlistLimit);

    // These views borrow from queryTokens, which must stay alive and unmodified while they are
    // used.
    QSet<QStringView> queryViews;
    quint64 lengths = 0;
    for (const QString &token : queryTokens) {
        queryViews.insert(token);
        // Bit n is set when some query word has n UTF-16 units: lengths 3 and 7 give 8 + 128 =
        // 136. Lengths of 64 and more have no bit, and the test below lets such words through to
        // the lookup.
        lengths |= token.size() < 64 ? quint64(1) << token.size() : 0;
    }
    QList<std::pair<double, const SavedSession *>> scored;
    scored.reserve(calls.size());
    for (const SavedSession *session : std::as_const(calls)) {
        QString scoring = session->displayTitle();
        if (scope != EvidenceScope::transcriptOnly)
            scoring += u'\n' + session->digest;
        // Title and digest come first, and the transcript is joined only while they leave room
        // under the character cap.
        if (characterLength(scoring) <= scoringCharacters - 1)
            scoring += u'\n' + transcriptPrefix(*session, scoringCharacters);
        // Only the query's tokens are looked up: no set of the text's words is built.
        const QString lowered = lowercasedFast(firstCharacters(scoring, scoringCharacters));
        // A set, so a word repeated in the text counts once and the share cannot exceed 1. Its
        // views borrow from lowered and end with this iteration.
        QSet<QStringView> found;
        forEachWord(lowered, [&](QStringView word) {
            // Most words differ in length from every query token: no hash for them.
            if (word.size() < 64 && !(lengths & (quint64(1) << word.size())))
                return;
            if (queryViews.contains(word))
                found.insert(word);
        });
        scored.append({ double(found.size()) / double(queryTokens.size()), session });
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first > b.first;
        // Equal shares put the more recent call first, which decides who gets the last places.
        return a.second->startedAt > b.second->startedAt;
    });
    QList<const SavedSession *> kept;
    for (qsizetype i = 0; i < shortlistLimit; ++i)
        kept.append(scored.at(i).second);
    return kept;
}

QList<RecallHit> recall(const QString &query, const QList<SavedSession> &sessions, const SkillTextEmbedder &embedder,
    qsizetype limit, EvidenceScope scope)
{
    const QString trimmed = text::trimmed(query);
    if (trimmed.isEmpty() || limit <= 0)
        return {};
    // Done before any call is read: without a query vector no passage can be scored.
    const std::optional<std::vector<float>> queryVector = embedder.embed(trimmed);
    if (!queryVector)
        return {};
    const QSet<QString> queryTokens = tokens(trimmed);

    // Every shortlisted call's likely passages, embedded together.
    const QList<const SavedSession *> calls = shortlist(trimmed, sessions, scope);
    QList<QList<Unit>> callUnits;
    QStringList passages;
    for (const SavedSession *session : calls) {
        callUnits.append(likelyUnits(units(*session, scope), queryTokens));
        // Passages are appended call by call and unit by unit; the scoring loops below must walk
        // in this same order to pair each unit with its vector.
        for (const Unit &unit : std::as_const(callUnits.last()))
            passages.append(unit.text);
    }
    std::vector<std::optional<std::vector<float>>> vectors = embedder.embedMany(passages);

    QList<RecallHit> hits;
    size_t next = 0;
    for (qsizetype call = 0; call < calls.size(); ++call) {
        const SavedSession *session = calls[call];
        std::optional<RecallHit> best;
        for (const Unit &unit : std::as_const(callUnits[call])) {
            // next advances even when the vector is missing; skipping that step would shift every
            // later vector onto the wrong passage.
            const std::optional<std::vector<float>> vector = std::move(vectors[next++]);
            if (!vector)
                continue;
            const double lexical = queryTokens.isEmpty()
                ? 0
                : double(sharedCount(unit.tokens, queryTokens)) / double(queryTokens.size());
            const double score = VectorMath::cosineSimilarity(*queryVector, *vector) + 0.5 * lexical;
            // Strictly greater, so on equal scores the earlier unit of the call stays.
            if (score > scoreFloor && (!best || score > best->score))
                best = RecallHit { session->id, session->displayTitle(), session->startedAt, unit.kind, unit.text,
                    score };
        }
        if (best)
            hits.append(std::move(*best));
    }
    std::stable_sort(hits.begin(), hits.end(), [](const RecallHit &a, const RecallHit &b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.startedAt > b.startedAt;
    });
    if (hits.size() > limit)
        hits.resize(limit);
    return hits;
}

} // namespace DecisionRecallService

} // namespace velmora
