#include "AI/DecisionRecallService.h"

#include "Models/Persistence/SavedSession.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

namespace Recall = DecisionRecallService;
using Kind = Recall::RecallHit::Kind;

// Vectors by rule, counting what it was asked to embed.
class ScriptedEmbedder final : public SkillTextEmbedder
{
public:
    explicit ScriptedEmbedder(std::function<std::optional<std::vector<float>>(const QString &)> rule)
        : m_rule(std::move(rule))
    { }
    std::optional<std::vector<float>> embed(const QString &text) const override
    {
        asked.append(text);
        return m_rule(text);
    }
    std::vector<std::optional<std::vector<float>>> embedMany(const QStringList &texts) const override
    {
        batches.append(texts);
        return SkillTextEmbedder::embedMany(texts);
    }
    mutable QStringList asked;
    mutable QList<QStringList> batches;

private:
    std::function<std::optional<std::vector<float>>(const QString &)> m_rule;
};

// Every text the same direction: each passage's cosine is 1.
ScriptedEmbedder parallel()
{
    return ScriptedEmbedder([](const QString &) { return std::vector<float> { 1, 0 }; });
}
// The query one way, every passage the other: only the word share counts.
ScriptedEmbedder orthogonal(const QString &query)
{
    return ScriptedEmbedder([query](const QString &text) {
        return text == query ? std::vector<float> { 1, 0 } : std::vector<float> { 0, 1 };
    });
}

SavedSession call(QString title, int day, QString transcript, QString digest = {})
{
    SavedSession session;
    session.id = QUuid::createUuid();
    session.title = std::move(title);
    session.startedAt = QDateTime(QDate(2026, 2, day), QTime(9, 0), Qt::UTC);
    session.digest = std::move(digest);
    if (!transcript.isEmpty())
        session.entries.append(
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, transcript, session.startedAt));
    return session;
}

TEST(DecisionRecallTokens, LettersAndNumbersOfThreeOrMoreWithoutStopwords)
{
    EXPECT_EQ(Recall::tokens(u"What did we DECIDE about the Q3-pricing for Acme? 🎉 会议 预算讨论 ab 2026"_s),
        (QSet<QString> { u"pricing"_s, u"acme"_s, u"预算讨论"_s, u"2026"_s }));
    EXPECT_TRUE(Recall::tokens(u"did we agree on it"_s).isEmpty());
    EXPECT_EQ(Recall::tokens(u"Ǆemal ÉTÉ"_s), (QSet<QString> { u"ǆemal"_s, u"été"_s }));
}

TEST(DecisionRecallUnits, DigestParagraphsExchangesAndTranscriptWindows)
{
    SavedSession session
        = call(u"Plan"_s, 1, QString(500, u'x'), u"First paragraph.\n\n  \n\nSecond one "_s + QString(500, u'y'));
    AIExchange exchange;
    exchange.prompt = u"Who owns it?"_s;
    exchange.answer = u"Dana"_s;
    session.aiHistory = QList<AIExchange> { exchange };
    const QList<Recall::Unit> all = Recall::units(session, Recall::EvidenceScope::all);
    QList<Kind> kinds;
    QList<qsizetype> sizes;
    for (const Recall::Unit &unit : all) {
        kinds.append(unit.kind);
        sizes.append(unit.text.size());
    }
    EXPECT_EQ(kinds,
        (QList<Kind> { Kind::digest, Kind::digest, Kind::exchange, Kind::transcript, Kind::transcript, Kind::transcript,
            Kind::transcript }));
    EXPECT_EQ(sizes, (QList<qsizetype> { 16, 400, 17, 220, 220, 180, 20 }));
    EXPECT_EQ(all[2].text, u"Who owns it?\nDana"_s);

    // Exactly 320 characters: windows at 0 and 160 only. Transcript only: no digest, no exchange.
    const QList<Recall::Unit> exact
        = Recall::units(call(u"P"_s, 1, QString(320, u'z'), u"digest"_s), Recall::EvidenceScope::transcriptOnly);
    ASSERT_EQ(exact.size(), 2);
    EXPECT_EQ(exact[1].text.size(), 160);
    // Windows count characters, not UTF-16 units; at most 160 of them.
    const QList<Recall::Unit> emoji
        = Recall::units(call(u"P"_s, 1, QString(u"🎉"_s).repeated(300)), Recall::EvidenceScope::transcriptOnly);
    ASSERT_EQ(emoji.size(), 2);
    EXPECT_EQ(emoji[0].text, QString(u"🎉"_s).repeated(220));
    EXPECT_EQ(Recall::units(call(u"P"_s, 1, QString(40000, u'w')), Recall::EvidenceScope::all).size(), 160);
}

TEST(DecisionRecallShortlist, TwelveCallsByWordShareThenRecency)
{
    QList<SavedSession> calls;
    for (int day = 1; day <= 13; ++day)
        calls.append(call(u"Call %1"_s.arg(day), day, u"nothing relevant here"_s));
    calls[2].digest = u"Acme pricing"_s;
    calls[12] = call(u"Call 13"_s, 13, u"acme pricing rollout"_s);
    // Stopwords only: the first twelve as given.
    const QList<const SavedSession *> stop
        = Recall::shortlist(u"did we agree on it"_s, calls, Recall::EvidenceScope::all);
    ASSERT_EQ(stop.size(), 12);
    EXPECT_EQ(stop.constFirst(), &calls[0]);
    EXPECT_EQ(stop.constLast(), &calls[11]);
    const QList<const SavedSession *> matched
        = Recall::shortlist(u"Acme pricing rollout"_s, calls, Recall::EvidenceScope::all);
    EXPECT_EQ(matched[0], &calls[12]);
    EXPECT_EQ(matched[1], &calls[2]);
    EXPECT_EQ(matched[2], &calls[11]) << "equal scores: the later call first";
    // The digest is not read for a transcript-only shortlist.
    EXPECT_NE(Recall::shortlist(u"Acme pricing rollout"_s, calls, Recall::EvidenceScope::transcriptOnly)[1], &calls[2]);
}

TEST(DecisionRecall, ScoresThresholdOrderAndLimits)
{
    const QString query = u"alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november "
                          u"oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee"_s;
    ScriptedEmbedder blank = parallel();
    EXPECT_TRUE(
        Recall::recall(u" \n "_s, { call(u"A"_s, 1, u"alpha"_s) }, blank, 3, Recall::EvidenceScope::all).isEmpty());
    EXPECT_TRUE(blank.asked.isEmpty());

    // 9 of 25 query words: exactly 0.18, not recalled; 10 of 25: 0.2.
    const SavedSession nine = call(u"Nine"_s, 3, u"alpha bravo charlie delta echo foxtrot golf hotel india"_s);
    const SavedSession ten = call(u"Ten"_s, 2, u"alpha bravo charlie delta echo foxtrot golf hotel india juliet"_s);
    ScriptedEmbedder lexical = orthogonal(query);
    const QList<Recall::RecallHit> hits
        = Recall::recall(query, { nine, ten }, lexical, 3, Recall::EvidenceScope::transcriptOnly);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].sessionID, ten.id);
    EXPECT_EQ(hits[0].kind, Kind::transcript);
    EXPECT_DOUBLE_EQ(hits[0].score, 0.2);
    EXPECT_TRUE(Recall::recall(query, { nine, ten }, lexical, 0, Recall::EvidenceScope::all).isEmpty());

    // Equal scores: the later call first; a digest match counts only when the scope allows it.
    const SavedSession older = call(u"Older"_s, 1, u"budget talk"_s);
    const SavedSession newer = call(u"Newer"_s, 5, u"budget talk"_s);
    const SavedSession digestOnly = call(u"Digest"_s, 9, QString(), u"budget talk"_s);
    ScriptedEmbedder same = parallel();
    const QList<Recall::RecallHit> tied
        = Recall::recall(u"budget"_s, { older, digestOnly, newer }, same, 3, Recall::EvidenceScope::transcriptOnly);
    ASSERT_EQ(tied.size(), 2);
    EXPECT_EQ(tied[0].sessionTitle, u"Newer"_s);
    EXPECT_EQ(tied[1].sessionTitle, u"Older"_s);
    EXPECT_EQ(
        Recall::recall(u"budget"_s, { digestOnly }, same, 3, Recall::EvidenceScope::all).value(0).kind, Kind::digest);
}

TEST(DecisionRecall, EmbedsAtMostFourPassagesPerCallAndSkipsWhatItCannotEmbed)
{
    SavedSession five = call(u"Five"_s, 1, QString());
    five.digest = u"one budget\n\ntwo\n\nthree budget\n\nfour\n\nfive budget"_s;
    ScriptedEmbedder counting = parallel();
    const QList<Recall::RecallHit> hits
        = Recall::recall(u"budget"_s, { five }, counting, 3, Recall::EvidenceScope::all);
    EXPECT_EQ(counting.asked.size(), 1 + 4);
    EXPECT_TRUE(counting.asked.contains(u"five budget"_s)) << "the three with the word come first";
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].excerpt, u"one budget"_s);

    // Vectors of different lengths: only the word share counts.
    ScriptedEmbedder mixed([](const QString &text) {
        return text == u"budget"_s ? std::vector<float> { 1, 0, 0 } : std::vector<float> { 1, 0 };
    });
    const QList<Recall::RecallHit> lexicalOnly = Recall::recall(u"budget"_s,
        { call(u"A"_s, 1, u"the budget"_s), call(u"B"_s, 2, u"other words"_s) }, mixed, 3, Recall::EvidenceScope::all);
    ASSERT_EQ(lexicalOnly.size(), 1);
    EXPECT_DOUBLE_EQ(lexicalOnly[0].score, 0.5);
    ScriptedEmbedder nothing([](const QString &text) -> std::optional<std::vector<float>> {
        if (text == u"budget"_s)
            return std::vector<float> { 1, 0 };
        return std::nullopt;
    });
    EXPECT_TRUE(
        Recall::recall(u"budget"_s, { call(u"A"_s, 1, u"the budget"_s) }, nothing, 3, Recall::EvidenceScope::all)
            .isEmpty());
}

// The query alone, then every shortlisted call's passages in one request, in shortlist order; a
// passage without a vector is passed over and its call still recalled by another.
TEST(DecisionRecall, EmbedsEveryCallsPassagesInOneRequest)
{
    SavedSession first = call(u"First"_s, 2, QString());
    first.digest = u"budget one\n\nbudget unembeddable"_s;
    SavedSession second = call(u"Second"_s, 1, QString());
    second.digest = u"budget unembeddable\n\nbudget three"_s;
    ScriptedEmbedder embedder([](const QString &text) -> std::optional<std::vector<float>> {
        if (text.contains(u"unembeddable"_s))
            return std::nullopt;
        return std::vector<float> { 1, 0 };
    });
    const QList<Recall::RecallHit> hits
        = Recall::recall(u"budget"_s, { first, second }, embedder, 3, Recall::EvidenceScope::all);
    ASSERT_EQ(embedder.batches.size(), 1);
    EXPECT_EQ(embedder.batches[0],
        (QStringList { u"budget one"_s, u"budget unembeddable"_s, u"budget unembeddable"_s, u"budget three"_s }));
    EXPECT_EQ(embedder.asked.value(0), u"budget"_s);
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].excerpt, u"budget one"_s);
    EXPECT_EQ(hits[1].excerpt, u"budget three"_s);
}

// Many texts at once go where each would alone: English to the primary in one request, the rest
// and what the primary could not embed to the fallback.
TEST(RecallEmbedderTest, ManyTextsGoWhereEachWouldAlone)
{
    const auto primary
        = std::make_shared<ScriptedEmbedder>([](const QString &text) -> std::optional<std::vector<float>> {
              if (text.contains(u"fail"_s))
                  return std::nullopt;
              return std::vector<float> { 1, 2, 3 };
          });
    const RecallEmbedder embedder(primary, std::make_shared<HashingSkillTextEmbedder>(64));
    const QStringList texts { u"We agreed to ship the pricing page next week."_s,
        u"Wir haben beschlossen, die Preisseite nächste Woche zu veröffentlichen."_s,
        u"We agreed to fail the pricing page next week."_s, u"We moved the review to Friday afternoon."_s };
    const std::vector<std::optional<std::vector<float>>> many = embedder.embedMany(texts);
    ASSERT_EQ(many.size(), size_t(texts.size()));
    ASSERT_EQ(primary->batches.size(), 1);
    EXPECT_FALSE(primary->batches[0].contains(texts[1]));
    EXPECT_EQ(primary->batches[0].size(), 3);
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(many[size_t(i)], embedder.embed(texts[i])) << texts[i].toStdString();
    EXPECT_EQ(many[0]->size(), 3u);
    EXPECT_EQ(many[1]->size(), 64u);
    EXPECT_EQ(many[2]->size(), 64u);
}

TEST(RecallEmbedderTest, EnglishToThePrimaryEverythingElseToTheFallback)
{
    EXPECT_TRUE(RecallEmbedder::usesPrimary(u"We agreed to ship the pricing page next week after the review."_s));
    EXPECT_TRUE(RecallEmbedder::usesPrimary(u"🎉"_s));
    EXPECT_FALSE(RecallEmbedder::usesPrimary(
        u"Wir haben beschlossen, die Preisseite nächste Woche nach der Überprüfung zu veröffentlichen."_s));
    const auto primary
        = std::make_shared<ScriptedEmbedder>([](const QString &text) -> std::optional<std::vector<float>> {
              if (text.contains(u"fail"_s))
                  return std::nullopt;
              return std::vector<float> { 1, 2, 3 };
          });
    const RecallEmbedder embedder(primary, std::make_shared<HashingSkillTextEmbedder>(64));
    EXPECT_EQ(embedder.embed(u"We agreed to ship the pricing page next week."_s)->size(), 3u);
    EXPECT_EQ(embedder.embed(u"We agreed to fail the pricing page next week."_s)->size(), 64u);
    EXPECT_EQ(
        embedder.embed(u"Wir haben beschlossen, die Preisseite nächste Woche zu veröffentlichen."_s)->size(), 64u);

    // On Linux the production pair recalls through the hashing embedder.
    const QList<Recall::RecallHit> hits = Recall::recall(u"Acme pricing rollout"_s,
        { call(u"Acme"_s, 1, u"We moved the Acme pricing rollout to May."_s), call(u"Other"_s, 2, u"Lunch plans."_s) },
        RecallEmbedder::production(), 3, Recall::EvidenceScope::transcriptOnly);
    ASSERT_FALSE(hits.isEmpty());
    EXPECT_EQ(hits[0].sessionTitle, u"Acme"_s);
}

} // namespace
} // namespace velmora
