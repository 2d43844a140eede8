/*
 * Runs the published sentence model through the three places that depend on it: the embedder's own
 * contract, skill ranking and recall of past calls. The tests share one loaded embedder, and each
 * takes the model folder from VELMORA_REQUIRE_SENTENCE_MODEL before it uses the model. Ranking and
 * recall are set against word matching, so a pass shows what the vectors add. The German query
 * covers the opposite case, where recall falls back to shared words.
 */
#include "AI/BundledSkillEmbeddingIndex.h"
#include "AI/BundledSkillLibrary.h"
#include "AI/BundledSkillRelevance.h"
#include "AI/DecisionRecallService.h"
#include "Models/Persistence/SavedSession.h"
#include "Platform/SentenceEmbedding.h"

#include "support/PublishedSentenceModel.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

namespace Recall = DecisionRecallService;

// The published model behind the contract, made once per program.
std::shared_ptr<NLSkillTextEmbedder> sentenceEmbedder(const QString &folder)
{
    // The static is filled on the first call; later calls get the same embedder and their folder
    // argument is not looked at.
    static const std::shared_ptr<NLSkillTextEmbedder> made
        = std::make_shared<NLSkillTextEmbedder>(SentenceEmbedding::open(folder));
    return made;
}

// Builds a one-entry call at 10:00 UTC on the given day of March 2026, with the entry stamped at
// the start time. Ids are random, so tests compare a hit with the id of the session they made.
SavedSession call(QString title, int day, QString transcript)
{
    SavedSession session;
    session.id = QUuid::createUuid();
    session.title = std::move(title);
    session.startedAt = QDateTime(QDate(2026, 3, day), QTime(10, 0), Qt::UTC);
    session.entries.append(
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, std::move(transcript), session.startedAt));
    return session;
}

TEST(SentenceEmbeddingContract, TrimsRefusesBlankTextAndNormalises)
{
    VELMORA_REQUIRE_SENTENCE_MODEL(folder);
    const std::shared_ptr<NLSkillTextEmbedder> embedder = sentenceEmbedder(folder);
    ASSERT_TRUE(embedder->hasEmbedding());
    // Text that is blank after trimming has no vector, which is an empty optional and not a vector
    // of zeros.
    EXPECT_EQ(embedder->embed(u" \n\t "_s), std::nullopt);
    const std::optional<std::vector<float>> plain = embedder->embed(u"Ship the release on Friday"_s);
    const std::optional<std::vector<float>> padded = embedder->embed(u"\n  Ship the release on Friday \t"_s);
    ASSERT_TRUE(plain && padded);
    EXPECT_EQ(*plain, *padded);
    EXPECT_NEAR(VectorMath::cosineSimilarity(*plain, *plain), 1.0, 1e-6);
    // Only the first 2,000 characters count: long single-piece words keep the text well inside
    // the model's 256 tokens, so what follows them would change the vector.
    const QString head = QString(u"international "_s).repeated(142) + u"abcdefghijkl"_s;
    // 142 times the 14 characters of "international " is 1988, and the 12 letters after it fill
    // the text to exactly 2000.
    ASSERT_EQ(head.size(), 2000);
    EXPECT_EQ(embedder->embed(head), embedder->embed(head + u" and then the budget meeting moved to Friday"_s));
    // The control for the line above: 1990 characters leave room for ten more, so " budget me"
    // still gets in and changes the vector. Without it, equality could just mean that the model
    // had stopped reading earlier.
    EXPECT_NE(embedder->embed(head.left(1990)), embedder->embed(head.left(1990) + u" budget meeting"_s));
}

// Many texts at once, more than one group under the model's lock, get what each gets alone: blank
// ones none, long ones their first 2,000 characters.
TEST(SentenceEmbeddingContract, ManyTextsGetWhatEachGetsAlone)
{
    VELMORA_REQUIRE_SENTENCE_MODEL(folder);
    const std::shared_ptr<NLSkillTextEmbedder> embedder = sentenceEmbedder(folder);
    // The first text is blank and the second has 150 × 14 = 2100 characters, past the limit; with
    // the loop below there are 43 in all.
    QStringList texts { u" \n\t "_s, QString(u"international "_s).repeated(150), u"Ship the release on Friday"_s };
    for (int i = 0; i < 40; ++i)
        texts.append(u"Call %1: we agreed to move the budget review to week %2 and tell the sales team."_s.arg(i).arg(
            i % 7 + 1));
    const std::vector<std::optional<std::vector<float>>> many = embedder->embedMany(texts);
    ASSERT_EQ(many.size(), size_t(texts.size()));
    // A blank text keeps its place as an empty slot, so result i belongs to text i. The loop below
    // therefore starts at 1.
    EXPECT_FALSE(many[0]);
    for (qsizetype i = 1; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].left(60).toStdString());
        const std::optional<std::vector<float>> alone = embedder->embed(texts[i]);
        ASSERT_TRUE(many[size_t(i)] && alone);
        ASSERT_EQ(many[size_t(i)]->size(), alone->size());
        // Compared within a tolerance, because floating-point results may round differently when
        // texts are computed together.
        for (size_t j = 0; j < alone->size(); ++j)
            EXPECT_NEAR((*many[size_t(i)])[j], (*alone)[j], 1e-6);
    }
}

// Requests that share no telling word with the skill they need: ranking by words misses, the
// sentence embedding finds the skill.
TEST(SentenceEmbeddingRanking, FindsTheSkillARequestMeansWhereSharedWordsFail)
{
    VELMORA_REQUIRE_SENTENCE_MODEL(folder);
    const QList<BundledSkill> &library = BundledSkillLibrary::all();
    ASSERT_FALSE(library.isEmpty());
    // Two stores that differ only in their embedder. The one made with nullptr has no vectors to
    // rank by, so it shows what words alone find for the same request.
    BundledSkillEmbeddingIndexStore embedded(sentenceEmbedder(folder));
    BundledSkillEmbeddingIndexStore wordsOnly(nullptr);
    struct Case
    {
        QString request;
        QStringList right; // any of these first
    };
    // The expected ids refer to the bundled library. If a skill is renamed, or its description
    // gains words from a request, the matching case has to be chosen anew.
    const QList<Case> cases {
        { u"how much should we charge for the premium tier?"_s, { u"pricing-strategist"_s, u"pricing-strategy"_s } },
        { u"help me come up with lots of fresh ideas for the offsite"_s, { u"brainstorm"_s } },
        { u"is that figure he quoted actually true?"_s, { u"research-lookup"_s } },
        { u"put every to-do we mentioned into the tracker"_s, { u"to-tickets"_s } },
        { u"what would make this plan collapse?"_s, { u"stress-test"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        const BundledSkillRelevance::Context context { u"ask"_s, c.request, u"en"_s };
        const QList<BundledSkillRelevance::Ranked> byMeaning
            = BundledSkillRelevance::rank(context, {}, library, embedded);
        const QList<BundledSkillRelevance::Ranked> byWords
            = BundledSkillRelevance::rank(context, {}, library, wordsOnly);
        ASSERT_FALSE(byMeaning.isEmpty());
        EXPECT_TRUE(c.right.contains(byMeaning.first().skill.id)) << byMeaning.first().skill.id.toStdString();
        // Word ranking may find nothing or put another skill first; both count as a miss. If it
        // ever got the right skill, the case would no longer prove anything about the embedding.
        EXPECT_TRUE(byWords.isEmpty() || !c.right.contains(byWords.first().skill.id))
            << byWords.first().skill.id.toStdString();
    }
}

TEST(SentenceEmbeddingRecall, RecallsACallByAParaphraseSharingNoContentWord)
{
    VELMORA_REQUIRE_SENTENCE_MODEL(folder);
    // The second embedder is the fallback for text the sentence model isn't used for; its 64
    // dimensions differ from the model's 384, which makes the two easy to tell apart.
    const RecallEmbedder embedder(sentenceEmbedder(folder), std::make_shared<HashingSkillTextEmbedder>(64));
    const QList<SavedSession> calls {
        call(u"Weekly sync"_s, 2,
            u"We postponed the product launch by two weeks because the payment provider is not ready."_s),
        call(u"Design review"_s, 3, u"The new onboarding screens use a darker palette and larger buttons."_s),
        call(u"Hiring"_s, 4, u"Two backend engineers start in April; the recruiter sends offers next week."_s),
    };
    // Says the same as the first call in other words: release for product launch, delayed for
    // postponed, checkout vendor for payment provider.
    const QString query = u"release delayed, checkout vendor unprepared"_s;
    const QList<Recall::RecallHit> hits
        = Recall::recall(query, calls, embedder, 3, Recall::EvidenceScope::transcriptOnly);
    ASSERT_FALSE(hits.isEmpty());
    // Guards the premise of the test: if an edit to either text brought in a common token, word
    // overlap could explain the hit.
    EXPECT_EQ(hits.first().sessionID, calls[0].id);
    // The paraphrase shares no recall word with the passage: the score is the cosine alone.
    EXPECT_TRUE((Recall::tokens(query) & Recall::tokens(calls[0].entries[0].text())).isEmpty());
}

TEST(SentenceEmbeddingRecall, AGermanQueryAgainstEnglishCallsCountsSharedWordsOnly)
{
    VELMORA_REQUIRE_SENTENCE_MODEL(folder);
    const RecallEmbedder embedder(sentenceEmbedder(folder), std::make_shared<HashingSkillTextEmbedder>(64));
    const QString query = u"Wann beginnt die Migration der Datenbank Cluster?"_s;
    // The choice of embedder depends on the text: the German question goes to the fallback and the
    // English sentence to the model. The vector sizes below, 64 and 384, confirm which one ran.
    ASSERT_FALSE(RecallEmbedder::usesPrimary(query));
    ASSERT_TRUE(RecallEmbedder::usesPrimary(u"The database cluster migration starts in May."_s));
    ASSERT_EQ(embedder.embed(query)->size(), 64u);
    ASSERT_EQ(embedder.embed(u"The database cluster migration starts in May."_s)->size(), 384u);
    // Joins all the query's recall tokens into one passage, so the first call has full word
    // overlap whatever the tokeniser keeps or drops.
    QString every;
    for (const QString &token : Recall::tokens(query))
        every += token + u" "_s;
    const QList<SavedSession> calls {
        call(u"Every word"_s, 5, u"Notes for the team: "_s + every + u"was discussed at length by the whole group."_s),
        call(u"Same subject, other words"_s, 6,
            u"The database cluster migration starts in May after the backup test."_s),
    };
    const QList<Recall::RecallHit> hits
        = Recall::recall(query, calls, embedder, 3, Recall::EvidenceScope::transcriptOnly);
    // The second call is about the same subject and shares just "migration" and "cluster" with the
    // question; that is not enough to make it a hit.
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].sessionID, calls[0].id);
    // Full word overlap scores exactly 0.5 here. A share from comparing vectors would move the
    // score off that value.
    EXPECT_DOUBLE_EQ(hits[0].score, 0.5);
}

} // namespace
} // namespace velmora
