/*
 * Pins how skills are ranked for a prompt. The prompt id, its keywords and the query become
 * tokens; candidates come from the preferred ids and, in some cases, from the whole library;
 * language variants are filtered out; the rest is scored by words or by embeddings. Most tests go
 * through rankByWords, whose store has no embedder, so their scores are on the word scale. The
 * last test supplies an embedder and also covers the return to word scores when the index offers
 * nothing.
 */
#include "AI/BundledSkillRelevance.h"
#include "AI/BundledSkillEmbeddingIndex.h"

#include <gtest/gtest.h>

#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Context = BundledSkillRelevance::Context;

// Only the id is required. Empty fields add no tokens, so a case can score one field at a time.
BundledSkill skill(
    const QString &id, const QString &name = {}, const QString &description = {}, const QString &body = {})
{
    return BundledSkill { id, name, description, body, SkillRisk::safe };
}

QStringList ids(const QList<BundledSkillRelevance::Ranked> &ranking)
{
    QStringList result;
    for (const auto &entry : ranking)
        result.append(entry.skill.id);
    return result;
}

// Word ranking: a store without an embedder stays empty.
QList<BundledSkillRelevance::Ranked> rankByWords(
    const Context &context, const QStringList &preferred, const QList<BundledSkill> &library)
{
    BundledSkillEmbeddingIndexStore noEmbeddings(nullptr);
    return BundledSkillRelevance::rank(context, preferred, library, noEmbeddings);
}

// Length is counted in characters as a reader sees them, after splitting at punctuation. "Devil's"
// gives "devil" and a dropped "s", "follow-up" loses "up", and "Q3" and "ab" are too short. An
// "x", an accented "e" and a "y" make three characters and stay; two accented letters are dropped
// although they hold four code points.
TEST(BundledSkillRelevance, tokensAreLowerCaseWordRunsOfThreeOrMore)
{
    EXPECT_EQ(BundledSkillRelevance::tokens(u"Devil's ADVOCATE, follow-up: Q3 2024 ab über café"_s),
        (QSet<QString> { u"devil"_s, u"advocate"_s, u"follow"_s, u"2024"_s, u"über"_s, u"café"_s }));
    // A letter with a combining mark is one character.
    EXPECT_EQ(BundledSkillRelevance::tokens(u"xe\u0301y e\u0301e\u0301"_s), (QSet<QString> { u"xe\u0301y"_s }));
    EXPECT_TRUE(BundledSkillRelevance::tokens(u"a bb -- ??"_s).isEmpty());
}

TEST(BundledSkillRelevance, scoresWordsByWhereTheyMatch)
{
    const QSet<QString> query { u"board"_s, u"meeting"_s, u"agenda"_s };
    // rank is the position in the preferred list, and nullopt means not preferred. The expected
    // values show the weights: 6 for an id word, 5 for a name word, 3 for a description word, 0.5
    // for a body word. On top comes 4 times the share of distinct id and name words that match:
    // "board-meeting" named "Quarterly review" matches 2 of 4, which adds 2.
    const struct
    {
        const char *what;
        BundledSkill skill;
        std::optional<qsizetype> rank;
        double expected;
    } cases[] = {
        // Two id words: 12, plus 4·2/2 for the identity words.
        { "id words", skill(u"board-meeting"_s), std::nullopt, 12 + 4.0 * 2 / 2 },
        { "id words and distinct name words", skill(u"board-meeting"_s, u"Quarterly review"_s), std::nullopt,
            12 + 4.0 * 2 / 4 },
        { "name and description", skill(u"x"_s, u"Agenda"_s, u"For every board"_s), std::nullopt, 5 + 3 + 4.0 * 1 / 1 },
        { "body hits are capped at eight", skill(u"x"_s, {}, {}, u"board meeting agenda"_s), std::nullopt, 0.5 * 3 },
        { "preferred at rank 0 without a match", skill(u"other"_s), 0, 8 + 0.35 * 6 },
        { "preferred at rank 6", skill(u"other"_s), 6, 8 },
        { "no match", skill(u"other"_s), std::nullopt, 0 },
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(BundledSkillRelevance::score(c.skill, query, c.rank), c.expected) << c.what;

    // Twelve matching body words would give 6.0 at 0.5 each; the cap of eight hits makes it 4.0.
    // The id "x" is too short to be a token and adds nothing.
    QSet<QString> many;
    QString body;
    for (int i = 0; i < 12; ++i) {
        many.insert(u"word%1"_s.arg(i));
        body += u"word%1 "_s.arg(i);
    }
    EXPECT_DOUBLE_EQ(BundledSkillRelevance::score(skill(u"x"_s, {}, {}, body), many, std::nullopt), 4.0);
    // With no query tokens the usual bonus does not apply: a preferred skill gets a flat 1.0, not
    // 8 + 0.35·3 for rank 3, and any other gets 0.
    EXPECT_EQ(BundledSkillRelevance::score(skill(u"x"_s), {}, 3), 1.0);
    EXPECT_EQ(BundledSkillRelevance::score(skill(u"x"_s), {}, std::nullopt), 0.0);
}

TEST(BundledSkillRelevance, embeddingQueryTextWidensThePrompt)
{
    // Three parts joined by ". ": the prompt id with its dashes turned to spaces, its keywords,
    // and the trimmed query. "my-prompt" has no keywords and its query is blank, so only the first
    // part is left, without a trailing separator.
    EXPECT_EQ(BundledSkillRelevance::embeddingQueryText(Context { u"summary"_s, u"  the budget \n"_s, {} }),
        u"summary. summary recap minutes notes digest synthesize. the budget"_s);
    EXPECT_EQ(BundledSkillRelevance::embeddingQueryText(Context { u"my-prompt"_s, u" "_s, {} }), u"my prompt"_s);
}

TEST(BundledSkillRelevance, wordRankingPutsPreferredSkillsFirstAndDropsUnmatched)
{
    const QList<BundledSkill> library { skill(u"risk-register"_s, u"Risk register"_s),
        skill(u"postmortem"_s, u"Postmortem"_s), skill(u"humanizer"_s, u"Humanizer"_s),
        skill(u"cooking"_s, u"Cooking"_s) };
    // "missing" is not in the library and is skipped without an error.
    const QList<BundledSkillRelevance::Ranked> ranking
        = rankByWords(Context { u"risks"_s, {}, u"en"_s }, { u"postmortem"_s, u"missing"_s }, library);
    // The preferred skill, then nothing else: without a longer query the catalogue is not consulted.
    EXPECT_EQ(ids(ranking), (QStringList { u"postmortem"_s }));

    // A query of four words also searches the catalogue; unmatched skills are dropped.
    const QList<BundledSkillRelevance::Ranked> longer = rankByWords(
        Context { u"risks"_s, u"which risk register entries changed"_s, u"en"_s }, { u"postmortem"_s }, library);
    // Being preferred does not guarantee first place: "risk-register" matches query words in both
    // id and name and overtakes the preferred "postmortem".
    EXPECT_EQ(ids(longer), (QStringList { u"risk-register"_s, u"postmortem"_s }));
    // Three words stay below the limit, so "risk-register" is not even a candidate although it
    // would match.
    const QList<BundledSkillRelevance::Ranked> threeWords
        = rankByWords(Context { u"risks"_s, u"risk register entries"_s, u"en"_s }, { u"postmortem"_s }, library);
    EXPECT_EQ(ids(threeWords), (QStringList { u"postmortem"_s }));
    // Without preferred ids the catalogue is always searched, here by the prompt's keywords.
    EXPECT_EQ(ids(rankByWords(Context { u"risks"_s, {}, u"en"_s }, {}, library)),
        (QStringList { u"postmortem"_s, u"risk-register"_s }));
    EXPECT_TRUE(rankByWords(Context { u"risks"_s, {}, u"en"_s }, {}, {}).isEmpty());
}

// The prompt id "x1" is too short for a token and "qqq" matches no skill, so only the preferred
// bonus counts. "qqq" is still needed: without any token the ranking would return a single skill.
TEST(BundledSkillRelevance, equalScoresOrderByPreferredRankThenCodePoint)
{
    const QList<BundledSkill> library { skill(u"zeta"_s), skill(u"beta"_s), skill(u"alpha"_s),
        skill(u"\U0001F600-emoji"_s), skill(u"\uFB01-ligature"_s) };
    // The bonuses are 10.1, 9.75 and 9.4 for ranks 0, 1 and 2. The two skills that are not
    // preferred do not appear.
    const QList<BundledSkillRelevance::Ranked> byRank
        = rankByWords(Context { u"x1"_s, u"qqq"_s, u"en"_s }, { u"zeta"_s, u"beta"_s, u"alpha"_s }, library);
    // Ranks 0, 1, 2 score 8 + 0.35·(6 − r): distinct, so rank order.
    EXPECT_EQ(ids(byRank), (QStringList { u"zeta"_s, u"beta"_s, u"alpha"_s }));

    // From rank 6 on every preferred skill scores 8: preferred rank breaks the tie...
    QStringList preferred { u"p0"_s, u"p1"_s, u"p2"_s, u"p3"_s, u"p4"_s, u"p5"_s, u"beta"_s, u"alpha"_s };
    // The six unknown ids keep their places, so "beta" has rank 6 and "alpha" rank 7. If ranks
    // were counted over the skills found, they would be 0 and 1 and there would be no tie.
    const QList<BundledSkillRelevance::Ranked> tied
        = rankByWords(Context { u"x1"_s, u"qqq"_s, u"en"_s }, preferred, library);
    EXPECT_EQ(ids(tied), (QStringList { u"beta"_s, u"alpha"_s }));
    // ...and equal scores without preferred ranks fall back to code-point order of the id, where
    // U+FB01 sorts before U+1F600 although UTF-16 order says otherwise.
    const QList<BundledSkillRelevance::Ranked> byID
        = rankByWords(Context { u"x1"_s, u"emoji ligature skill words"_s, u"en"_s }, {}, library);
    // Each id has one usable word and it matches, so both score 6 + 4 = 10. In UTF-16 the emoji
    // starts with the surrogate D83D, which is below FB01, so a plain QString comparison would
    // reverse the two.
    EXPECT_EQ(ids(byID), (QStringList { u"\uFB01-ligature"_s, u"\U0001F600-emoji"_s }));
}

TEST(BundledSkillRelevance, emptyQueryTokensReturnTheFirstAdmittedPreferredSkill)
{
    const QList<BundledSkill> library { skill(u"brief"_s), skill(u"brief-de"_s), skill(u"capture"_s) };
    // "xy" is not in the keyword table and shorter than 3 characters: no query tokens at all.
    const QList<BundledSkillRelevance::Ranked> ranking
        = rankByWords(Context { u"xy"_s, {}, u"en"_s }, { u"missing"_s, u"brief-de"_s, u"capture"_s }, library);
    // "missing" is not in the library and "brief-de" does not fit an English call, so "capture" is
    // the first one admitted. Exactly one skill comes back, with the flat score.
    ASSERT_EQ(ranking.size(), 1);
    EXPECT_EQ(ranking[0].skill.id, u"capture"_s);
    EXPECT_EQ(ranking[0].score, 1.0);
    // The region is ignored: "de-AT" admits the "-de" variant.
    EXPECT_EQ(ids(rankByWords(Context { u"xy"_s, {}, u"de-AT"_s }, { u"brief-de"_s }, library)),
        (QStringList { u"brief-de"_s }));
}

TEST(BundledSkillRelevance, languageSkillsAreOfferedOnlyInTheirCallLanguage)
{
    // The "-de" and "-ja" skills have "board-meeting" beside them and are tied to their language.
    // "lonely-fr" has no "lonely" beside it, and "board-fr-style" has the code in the middle; both
    // are offered in every case here, even with a French description.
    const QList<BundledSkill> library { skill(u"board-meeting"_s, u"Board meeting"_s),
        skill(u"board-meeting-de"_s, u"Vorstandssitzung"_s),
        skill(u"board-meeting-ja"_s, u"取締役会"_s,
            u"取締役会の議題を準備し、決定事項を最初に扱い、担当者と期限を確認します。"_s),
        skill(u"lonely-fr"_s, u"Board meeting"_s),
        skill(u"board-fr-style"_s, u"Board meeting"_s,
            u"Préparer la réunion du conseil : décisions d'abord, puis les mises à jour."_s) };
    // Preferred skills score at least 8 and are not dropped for lack of a match, so an id absent
    // from a result was removed by language alone.
    const QStringList preferred { u"board-meeting-de"_s, u"board-meeting-ja"_s, u"board-meeting"_s, u"lonely-fr"_s,
        u"board-fr-style"_s };
    // Sorted, so these checks cover which skills are offered and not their rank.
    const auto offered = [&](const std::optional<QString> &language, const QString &query = {}) {
        QStringList result = ids(rankByWords(Context { u"agenda"_s, query, language }, preferred, library));
        result.sort();
        return result;
    };
    const QStringList neutral { u"board-fr-style"_s, u"board-meeting"_s, u"lonely-fr"_s };
    const QStringList german { u"board-fr-style"_s, u"board-meeting"_s, u"board-meeting-de"_s, u"lonely-fr"_s };
    EXPECT_EQ(offered(u"de-CH"_s), german);
    EXPECT_EQ(offered(u"ja"_s),
        (QStringList { u"board-fr-style"_s, u"board-meeting"_s, u"board-meeting-ja"_s, u"lonely-fr"_s }));
    EXPECT_EQ(offered(u"fr"_s), neutral);
    // Without a language (and a query too short to tell one) every language skill is left out.
    EXPECT_EQ(offered(u"multi"_s), neutral);
    // "auto" detects the call language from the query.
    EXPECT_EQ(offered(u"auto"_s,
                  u"Wir müssen die Tagesordnung für die Vorstandssitzung am Donnerstag noch einmal gründlich "
                  u"besprechen, bevor wir sie an alle verschicken."_s),
        german);
}

TEST(BundledSkillRelevance, whenLanguageExcludesEveryCandidateTheFirstSkillsAreTried)
{
    QList<BundledSkill> library { skill(u"agenda"_s, u"Agenda"_s), skill(u"agenda-de"_s, u"Tagesordnung"_s) };
    // Two padded digits make id order the same as number order, "00" to "29", and are too short to
    // become tokens. The extras therefore score alike and are listed by id.
    for (int i = 0; i < 30; ++i)
        library.append(skill(u"agenda-extra-%1"_s.arg(i, 2, 10, QChar(u'0')), u"Agenda helper"_s));
    // Only the German variant is preferred; in an English call the first 24 skills stand in.
    const QList<BundledSkillRelevance::Ranked> ranking
        = rankByWords(Context { u"agenda"_s, {}, u"en"_s }, { u"agenda-de"_s }, library);
    // The first 24 are "agenda", "agenda-de" and the extras 00 to 21. The language filter runs
    // after that cut, so the removed variant is not replaced by extra 22.
    EXPECT_EQ(ranking.size(), 23); // the first 24 less the German variant
    EXPECT_EQ(ranking.first().skill.id, u"agenda"_s);
    EXPECT_EQ(ranking.last().skill.id, u"agenda-extra-21"_s);
}

TEST(BundledSkillRelevance, embeddingRankingAddsThePreferredBonusAndFallsBackToWords)
{
    const QList<BundledSkill> library { skill(
                                            u"stress-test"_s, u"Stress test"_s, u"Break a plan before reality does"_s),
        skill(u"brief"_s, u"Executive brief"_s, u"Compress a discussion"_s),
        skill(u"plan-review"_s, u"Plan review"_s, u"Break a plan into risks"_s) };
    // The same store serves the ranking and the check below, so both similarities come from one
    // index.
    BundledSkillEmbeddingIndexStore store(std::make_shared<HashingSkillTextEmbedder>(256));
    const Context context { u"risks"_s, u"break the plan"_s, u"en"_s };
    const QList<BundledSkillRelevance::Ranked> ranking
        = BundledSkillRelevance::rank(context, { u"brief"_s, u"stress-test"_s }, library, store);
    ASSERT_FALSE(ranking.isEmpty());
    const QString query = BundledSkillRelevance::embeddingQueryText(context);
    for (const auto &entry : ranking) {
        // similarity() must be asked with the same text that rank() embeds, which is why the query
        // is rebuilt with embeddingQueryText. The bonus is 0.14 for preferred rank 0 and 0.125 for
        // rank 1, far below the word scale.
        const double similarity = *store.similarity(query, entry.skill.id, library);
        const double bonus = entry.skill.id == u"brief"_s ? 0.14 : entry.skill.id == u"stress-test"_s ? 0.125 : 0.0;
        EXPECT_NEAR(entry.score, similarity + bonus, 1e-9) << entry.skill.id.toStdString();
    }
    // The preferred skills are candidates even below the index's own cut-off.
    EXPECT_TRUE(ids(ranking).contains(u"brief"_s));

    // No skill vector fits the query: the word ranking takes over.
    BundledSkillEmbeddingIndexStore unrelated(std::make_shared<HashingSkillTextEmbedder>(256));
    // Building the store beforehand from one foreign skill leaves it without vectors for the
    // library that rank() is given.
    unrelated.ensureBuilt({ skill(u"zzz-yyy"_s) });
    const QList<BundledSkillRelevance::Ranked> words
        = BundledSkillRelevance::rank(context, { u"brief"_s }, library, unrelated);
    // The query has three words, so the word ranking keeps to the preferred skill although
    // "plan-review" contains "plan". A score of 8 or more can be told from a similarity with its
    // small bonus, which proves the fallback.
    EXPECT_EQ(ids(words), (QStringList { u"brief"_s }));
    EXPECT_GE(words.first().score, 8.0);
}

} // namespace

} // namespace VELMORA_UNITY_ID
