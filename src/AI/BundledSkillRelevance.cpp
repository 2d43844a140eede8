/*
 * Ranks skills for a prompt and its query. rank() settles the call's language, makes sure the
 * embedding index is built, and scores candidates by vector similarity when the index holds
 * vectors; if that yields nothing, it scores them by shared words. Both ways start from the
 * caller's preferred skills, add matches from the library, drop skills tied to another language,
 * and sort with the same tie-breaks. Their scores lie on different scales, so one result holds
 * scores of one kind only. The shared mutable state is the index and a locked cache of token sets.
 */
#include "BundledSkillRelevance.h"

#include "AI/BundledSkillEmbeddingIndex.h"
#include "Models/AI/BundledSkillLanguage.h"
#include "Platform/Text/UnicodeText.h"

#include <QMutex>
#include <QMutexLocker>

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <string>

using namespace Qt::StringLiterals;

namespace velmora::BundledSkillRelevance {

namespace {

// The limits bound what the library adds to the preferred skills, not the length of the final
// ranking.
constexpr qsizetype embeddingHitLimit = 24;
constexpr qsizetype shortlistLimit = 24;
constexpr qsizetype fallbackPoolSize = 24;

using PreferredRanks = QHash<QString, qsizetype>;

// Ranks count from 0, and a repeated id keeps its first place: "a", "b", "a" gives a rank 0 and b
// rank 1. The place of b still counts ids before it that the library lacks.
PreferredRanks preferredRanks(const QStringList &preferredIDs)
{
    PreferredRanks ranks;
    for (qsizetype position = 0; position < preferredIDs.size(); ++position) {
        if (!ranks.contains(preferredIDs[position]))
            ranks.insert(preferredIDs[position], position);
    }
    return ranks;
}

std::optional<qsizetype> rankOf(const PreferredRanks &ranks, const QString &id)
{
    const auto found = ranks.constFind(id);
    if (found == ranks.constEnd())
        return std::nullopt;
    return *found;
}

// The same spelling of an id as in documentText(), so that queries and skill documents write it
// alike when they are embedded.
QString spacedID(const QString &id)
{
    return QString(id).replace(u'-', u' ');
}

// The first skill of the library for every id.
QHash<QString, qsizetype> firstIndexByID(const QList<BundledSkill> &library)
{
    QHash<QString, qsizetype> indexes;
    indexes.reserve(library.size());
    for (qsizetype index = 0; index < library.size(); ++index)
        if (!indexes.contains(library[index].id))
            indexes.insert(library[index].id, index);
    return indexes;
}

QList<BundledSkill> admitted(
    const QList<BundledSkill> &skills, const std::optional<QString> &callLanguage, const QList<BundledSkill> &library)
{
    // Normalised so that it can be compared with the skills' language by plain equality.
    const std::optional<QString> call
        = callLanguage ? std::optional<QString>(BundledSkillLanguage::normalize(*callLanguage)) : std::nullopt;
    QList<BundledSkill> kept;
    for (const BundledSkill &skill : skills) {
        // The language comes from the id first and from the description only if the id gives none.
        // The whole library is passed because the list being filtered may hold just a few of its
        // skills.
        std::optional<QString> language = BundledSkillLanguage::variantLanguage(skill.id, library);
        if (!language)
            language = BundledSkillLanguage::descriptionLanguage(skill);
        // A skill without a language passes for any call. One with a language passes only if the
        // call's language is known and equal, so an unknown call language drops all such skills.
        if (!language || (call && *language == *call))
            kept.append(skill);
    }
    return kept;
}

// Higher score, then lower preferred rank (none counts as the largest), then id by code point.
void sortRanking(QList<Ranked> &ranking, const PreferredRanks &ranks)
{
    constexpr qsizetype unranked = std::numeric_limits<qsizetype>::max();
    std::stable_sort(ranking.begin(), ranking.end(), [&](const Ranked &a, const Ranked &b) {
        if (a.score != b.score)
            return a.score > b.score;
        // Since none counts as the largest rank, a preferred skill comes before an unlisted one of
        // equal score.
        const qsizetype ra = rankOf(ranks, a.skill.id).value_or(unranked);
        const qsizetype rb = rankOf(ranks, b.skill.id).value_or(unranked);
        if (ra != rb)
            return ra < rb;
        return text::compareByScalars(a.skill.id, b.skill.id) < 0;
    });
}

// The token sets of skill texts, which every ranking reads again: kept per text, so a ranking
// over a large library does not tokenise the same names and descriptions each time.
class SkillTextTokens final
{
public:
    static QSet<QString> of(const QString &text)
    {
        // Allocated once and not deleted, so it remains usable during static destruction.
        static SkillTextTokens *const cache = new SkillTextTokens;
        return cache->lookup(text);
    }

private:
    QSet<QString> lookup(const QString &text)
    {
        {
            QMutexLocker locker(&m_lock);
            const auto found = m_tokens.constFind(text);
            if (found != m_tokens.constEnd())
                return *found;
        }
        // Computed without the lock, so a long text does not hold up other threads. Two threads
        // may compute the same text; the second insert then replaces the set with an equal one.
        QSet<QString> computed = tokens(text);
        QMutexLocker locker(&m_lock);
        // The whole cache is dropped at the limit instead of single entries; the sets are simply
        // computed again when next asked for.
        if (m_tokens.size() >= 8192) // bounded: libraries are far smaller
            m_tokens.clear();
        m_tokens.insert(text, computed);
        return computed;
    }

    QMutex m_lock;
    QHash<QString, QSet<QString>> m_tokens;
};

// Counts distinct words with exact equality: a word repeated in the skill text counts once, and
// "plan" does not match "planning".
qsizetype hits(const QSet<QString> &queryTokens, const QSet<QString> &set)
{
    qsizetype count = 0;
    for (const QString &token : queryTokens) {
        if (set.contains(token))
            ++count;
    }
    return count;
}

// 6 per id word, 5 per name word, 3 per description word.
double catalogueScore(const BundledSkill &skill, const QSet<QString> &queryTokens)
{
    return 6.0 * double(hits(queryTokens, tokens(spacedID(skill.id))))
        + 5.0 * double(hits(queryTokens, tokens(skill.name)))
        + 3.0 * double(hits(queryTokens, tokens(skill.description)));
}

QSet<QString> contextTokens(const Context &context)
{
    QSet<QString> result = tokens(spacedID(context.promptID));
    const auto keywords = promptKeywords().constFind(context.promptID);
    if (keywords != promptKeywords().constEnd()) {
        // Keywords are split like any other text, so "follow-up" adds only "follow", because "up"
        // is too short to be a token.
        for (const QString &keyword : *keywords)
            result.unite(tokens(keyword));
    }
    result.unite(tokens(context.query));
    return result;
}

// Each preferred id's first library skill, in preference order, without repeats.
QList<BundledSkill> preferredSkills(const QStringList &preferredIDs, const QList<BundledSkill> &library,
    const QHash<QString, qsizetype> &indexByID, QSet<QString> &chosen)
{
    QList<BundledSkill> skills;
    for (const QString &id : preferredIDs) {
        const auto index = indexByID.constFind(id);
        // Ids the library lacks are skipped and not put into the chosen set. That set goes back to
        // the caller, who uses it to keep these skills from being added a second time.
        if (index == indexByID.constEnd() || chosen.contains(id))
            continue;
        chosen.insert(id);
        skills.append(library[*index]);
    }
    return skills;
}

QList<BundledSkill> catalogShortlist(const QSet<QString> &queryTokens, const QList<BundledSkill> &library,
    const QSet<QString> &excluding, qsizetype limit)
{
    QList<Ranked> shortlist;
    shortlist.reserve(std::min<qsizetype>(library.size(), 256));
    for (const BundledSkill &skill : library) {
        if (excluding.contains(skill.id))
            continue;
        const double value = catalogueScore(skill, queryTokens);
        // One id word (6) or two description words (3 + 3) are enough; a single name word (5) is
        // not, unless a description word joins it (8).
        if (value >= 6)
            shortlist.append(Ranked { skill, value });
    }
    // The sort must precede the cut to the limit; equal scores keep library order.
    std::stable_sort(
        shortlist.begin(), shortlist.end(), [](const Ranked &a, const Ranked &b) { return a.score > b.score; });
    QList<BundledSkill> skills;
    for (qsizetype index = 0; index < std::min(limit, shortlist.size()); ++index)
        skills.append(shortlist[index].skill);
    return skills;
}

QList<Ranked> rankWithEmbeddings(const QString &embedQuery, const QStringList &preferredIDs,
    const QList<BundledSkill> &library, const std::optional<QString> &callLanguage,
    BundledSkillEmbeddingIndexStore &index)
{
    const PreferredRanks ranks = preferredRanks(preferredIDs);
    // The index applies its own similarity cutoff to these hits. Preferred skills do not depend on
    // it and become candidates even when they are not among the hits.
    const QList<BundledSkillEmbeddingIndexStore::Hit> hits = index.rank(embedQuery, library, embeddingHitLimit);
    QSet<QString> chosen;
    QList<BundledSkill> candidates = preferredSkills(preferredIDs, library, firstIndexByID(library), chosen);
    for (const BundledSkillEmbeddingIndexStore::Hit &hit : hits) {
        if (!chosen.contains(hit.skill.id)) {
            chosen.insert(hit.skill.id);
            candidates.append(hit.skill);
        }
    }
    // The language filter runs after the hits were limited, so skills dropped here are not
    // replaced by hits further down.
    candidates = admitted(candidates, callLanguage, library);
    QList<Ranked> ranking;
    for (const BundledSkill &skill : std::as_const(candidates)) {
        // The query vector normally comes from the store's cache here, since rank() has just
        // embedded the same text. A preferred skill without a vector in the index is skipped.
        const std::optional<double> similarity = index.similarity(embedQuery, skill.id, library);
        if (!similarity)
            continue;
        double bonus = 0;
        if (const std::optional<qsizetype> rank = rankOf(ranks, skill.id))
            bonus = std::max(0.0, 0.14 - 0.015 * double(*rank));
        ranking.append(Ranked { skill, *similarity + bonus });
    }
    sortRanking(ranking, ranks);
    return ranking;
}

QList<Ranked> rankWithTokens(const Context &context, const QStringList &preferredIDs,
    const QList<BundledSkill> &library, const std::optional<QString> &callLanguage)
{
    const QSet<QString> queryTokens = contextTokens(context);
    const QHash<QString, qsizetype> indexByID = firstIndexByID(library);
    // With no words to compare, only the preference order can decide: the first preferred skill
    // that exists and passes the language filter is returned alone, with score 1.
    if (queryTokens.isEmpty()) {
        for (const QString &id : preferredIDs) {
            const auto index = indexByID.constFind(id);
            if (index == indexByID.constEnd())
                continue;
            const BundledSkill &skill = library[*index];
            if (!admitted({ skill }, callLanguage, library).isEmpty())
                return { Ranked { skill, 1.0 } };
        }
        return {};
    }
    const PreferredRanks ranks = preferredRanks(preferredIDs);
    QSet<QString> chosen;
    QList<BundledSkill> candidates = preferredSkills(preferredIDs, library, indexByID, chosen);
    // Given preferred ids, the library is searched only if the query itself has at least four
    // distinct tokens; a shorter one is left to the preferred skills. Words from the prompt id and
    // keywords do not count towards the four.
    if (preferredIDs.isEmpty() || tokens(context.query).size() > 3)
        candidates.append(catalogShortlist(queryTokens, library, chosen, shortlistLimit));
    candidates = admitted(candidates, callLanguage, library);
    // Reached when no candidate was found or the language filter removed them all. The start of
    // the library is then scored instead; min() is needed because first() must not be asked for
    // more skills than there are.
    if (candidates.isEmpty())
        candidates = admitted(library.first(std::min(fallbackPoolSize, library.size())), callLanguage, library);
    QList<Ranked> ranking;
    for (const BundledSkill &skill : std::as_const(candidates)) {
        const double value = score(skill, queryTokens, rankOf(ranks, skill.id));
        // Drops skills that share no word with the query. A preferred skill gets at least 8 from
        // its rank, so it stays.
        if (value > 0)
            ranking.append(Ranked { skill, value });
    }
    sortRanking(ranking, ranks);
    return ranking;
}

bool isMark(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0;
}

// Letters and numbers of any script build words; other characters end a word, except marks that
// follow one.
bool isWordScalar(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

} // namespace

// Extra search words per prompt id, used by both ways of ranking. The token path splits them into
// words, while embeddingQueryText() passes them on as written. A prompt id not listed here adds
// just its own words.
const QHash<QString, QStringList> &promptKeywords()
{
    static const QHash<QString, QStringList> table {
        { u"agenda"_s,
            { u"agenda"_s, u"meeting"_s, u"facilitation"_s, u"standup"_s, u"board"_s, u"scrum"_s, u"roadmap"_s } },
        { u"brainstorm"_s,
            { u"brainstorm"_s, u"ideate"_s, u"ideation"_s, u"experiment"_s, u"discovery"_s, u"innovate"_s,
                u"creative"_s } },
        { u"unresolved"_s,
            { u"unresolved"_s, u"open"_s, u"action"_s, u"capture"_s, u"follow-up"_s, u"todo"_s, u"parking"_s } },
        { u"whattoask"_s,
            { u"question"_s, u"ask"_s, u"interview"_s, u"discovery"_s, u"socratic"_s, u"probe"_s, u"challenge"_s } },
        { u"factcheck"_s,
            { u"fact"_s, u"verify"_s, u"evidence"_s, u"research"_s, u"source"_s, u"claim"_s, u"accuracy"_s } },
        { u"rhetoric"_s,
            { u"rhetoric"_s, u"persuasion"_s, u"messaging"_s, u"copywriting"_s, u"pitch"_s, u"negotiate"_s } },
        { u"answer"_s, { u"answer"_s, u"explain"_s, u"brief"_s, u"executive"_s, u"humanizer"_s, u"comms"_s } },
        { u"dispute"_s, { u"dispute"_s, u"conflict"_s, u"debate"_s, u"disagreement"_s, u"challenge"_s, u"mediate"_s } },
        { u"risks"_s, { u"risk"_s, u"threat"_s, u"incident"_s, u"postmortem"_s, u"competitive"_s, u"mitigation"_s } },
        { u"advice"_s, { u"advice"_s, u"coach"_s, u"mentor"_s, u"strategy"_s, u"pricing"_s, u"recommend"_s } },
        { u"tasks"_s, { u"task"_s, u"handoff"_s, u"plan"_s, u"ticket"_s, u"backlog"_s, u"action"_s, u"assign"_s } },
        { u"summary"_s, { u"summary"_s, u"recap"_s, u"minutes"_s, u"notes"_s, u"digest"_s, u"synthesize"_s } },
        { u"logdecision"_s, { u"decision"_s, u"adr"_s, u"log"_s, u"record"_s, u"commit"_s, u"choose"_s } },
        { u"steelman"_s,
            { u"steelman"_s, u"counterargument"_s, u"objection"_s, u"rebuttal"_s, u"critique"_s, u"devil's advocate"_s,
                u"premortem"_s } },
        { u"commitments"_s,
            { u"commitment"_s, u"promise"_s, u"outstanding"_s, u"overdue"_s, u"follow-through"_s, u"accountability"_s,
                u"carry-over"_s } },
    };
    return table;
}

QSet<QString> tokens(const QString &text)
{
    QSet<QString> result;
    // Both branches must give the same tokens for ASCII text, so a change to the length rule or
    // the word characters belongs in both.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        // The common case, without the Unicode tables: one UTF-16 unit is one character.
        QString run;
        const auto finishRun = [&] {
            // Shorter runs are dropped: "Follow-up Q3 2024" gives "follow" and "2024".
            if (run.size() >= 3)
                result.insert(run);
            run.clear();
        };
        for (const QChar c : text) {
            const char16_t unit = c.unicode();
            if ((unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9'))
                run.append(c);
            else if (unit >= u'A' && unit <= u'Z')
                run.append(QChar(char16_t(unit + (u'a' - u'A'))));
            else
                finishRun();
        }
        // The text may end inside a word, which would be lost without this last call.
        finishRun();
        return result;
    }
    // UTF-32 makes each element one whole code point, so characters outside the basic plane are
    // classified correctly and not as surrogate halves.
    const std::u32string scalars = text::lowercased(text).toStdU32String();
    std::u32string run;
    qsizetype runCharacters = 0;
    const auto finishRun = [&] {
        if (runCharacters >= 3)
            result.insert(QString::fromStdU32String(run));
        run.clear();
        runCharacters = 0;
    };
    for (const char32_t c : scalars) {
        // A combining mark belongs to the letter before it, as one character.
        const bool continues = isWordScalar(c) || (!run.empty() && isMark(c));
        if (!continues) {
            finishRun();
            continue;
        }
        // Marks join the run but not its length: "e" with a separate accent counts as one
        // character. That is why the length is tracked apart from run.size().
        if (!isMark(c))
            ++runCharacters;
        run.push_back(c);
    }
    finishRun();
    return result;
}

double score(const BundledSkill &skill, const QSet<QString> &queryTokens, std::optional<qsizetype> preferredRank)
{
    // Without query words only the preference counts, and how high the skill ranks makes no
    // difference.
    if (queryTokens.isEmpty())
        return preferredRank ? 1.0 : 0.0;
    const QSet<QString> idTokens = SkillTextTokens::of(spacedID(skill.id));
    const QSet<QString> nameTokens = SkillTextTokens::of(skill.name);
    const qsizetype idHits = hits(queryTokens, idTokens);
    const qsizetype nameHits = hits(queryTokens, nameTokens);
    const qsizetype descriptionHits = hits(queryTokens, SkillTextTokens::of(skill.description));
    // Only the first 500 characters of the body are read, and at most 8 hits count, so a long body
    // adds no more than 4 points.
    const qsizetype bodyHits = hits(queryTokens, SkillTextTokens::of(text::prefixCharacters(skill.body, 500)));
    // Take the query words "risk" and "plan" and a skill "risk-review", named "Risk Review", whose
    // description has "risk" but whose body has neither. This sum is 6 + 5 + 3 = 14, the identity
    // share below adds 4 * 1/2 = 2, and preferred rank 0 adds 8 + 2.1, giving 26.1.
    double value = 6.0 * double(idHits) + 5.0 * double(nameHits) + 3.0 * double(descriptionHits)
        + 0.5 * double(std::min<qsizetype>(bodyHits, 8));
    // Measures how much of the id and name the query covers, so a short exact name beats a long
    // one with the same hits. The empty check avoids dividing by zero.
    const QSet<QString> identity = QSet<QString>(idTokens).unite(nameTokens);
    if (!identity.isEmpty())
        value += 4.0 * double(hits(queryTokens, identity)) / double(identity.size());
    if (preferredRank)
        value += 8.0 + 0.35 * double(std::max<qsizetype>(0, 6 - *preferredRank));
    return value;
}

QString embeddingQueryText(const Context &context)
{
    // The id is added even when empty, so with no keywords and a blank query the result is empty,
    // which rank() checks for. Prompt "answer" with query "What is ARR?" gives "answer. answer
    // explain brief executive humanizer comms. What is ARR?".
    QStringList parts { spacedID(context.promptID) };
    const auto keywords = promptKeywords().constFind(context.promptID);
    if (keywords != promptKeywords().constEnd())
        parts.append(keywords->join(u' '));
    const QString query = text::trimmed(context.query);
    if (!query.isEmpty())
        parts.append(query);
    return parts.join(u". "_s);
}

QList<Ranked> rank(const Context &context, const QStringList &preferredIDs, const QList<BundledSkill> &library)
{
    return rank(context, preferredIDs, library, BundledSkillEmbeddingIndexStore::shared());
}

QList<Ranked> rank(const Context &context, const QStringList &preferredIDs, const QList<BundledSkill> &library,
    BundledSkillEmbeddingIndexStore &index)
{
    if (library.isEmpty())
        return {};
    // A language pinned in the context wins; the query's text is examined only without one, and
    // the result may still be none.
    std::optional<QString> callLanguage = BundledSkillLanguage::pinnedLanguage(context.language);
    if (!callLanguage)
        callLanguage = BundledSkillLanguage::detect(context.query);
    // Must come before status() is read: on a fresh store the first ranking would otherwise see an
    // unbuilt index and fall back to words.
    index.ensureBuilt(library);
    const QString embedQuery = embeddingQueryText(context);
    const BundledSkillEmbeddingIndexStore::Status status = index.status();
    if (status.built && status.vectorCount >= 1 && !embedQuery.isEmpty()) {
        QList<Ranked> ranking = rankWithEmbeddings(embedQuery, preferredIDs, library, callLanguage, index);
        // The ranking is empty if no candidate has a vector, the query cannot be embedded, or the
        // language filter leaves nothing. The word-based ranking then takes over, with its own
        // choice of candidates.
        if (!ranking.isEmpty())
            return ranking;
    }
    return rankWithTokens(context, preferredIDs, library, callLanguage);
}

} // namespace velmora::BundledSkillRelevance
