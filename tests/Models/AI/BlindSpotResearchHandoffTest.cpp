/*
 * Checks how a suggestion card becomes a research handoff: a rendered text made of a fixed
 * preamble and one JSON object, with a few fields kept beside it. The tests construct the handoff
 * from a card, a call ID, a connected-apps switch and a list of muted providers, then cut the
 * preamble off and parse the rest back. Expectations are set on that packet, except where the raw
 * text or a field matters.
 */
#include "Models/AI/BlindSpotResearchHandoff.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

OpportunityCitation citation(const QString &provider, std::optional<QString> url = std::nullopt)
{
    OpportunityCitation cited;
    cited.sourceID = u"read-"_s + provider;
    cited.excerpt = u"Budget approved at 40k."_s;
    cited.providerID = provider;
    cited.providerName = provider.toUpper();
    cited.toolName = u"search"_s;
    cited.retrievedAt = 1'700'000'000;
    cited.url = std::move(url);
    return cited;
}

// Cuts the preamble off by its length and parses what follows. EXPECT is used because ASSERT needs
// a function that returns void; on bad JSON the failure is recorded, an empty object comes back
// and the test goes on.
QJsonObject packetOf(const BlindSpotResearchHandoff &handoff)
{
    EXPECT_TRUE(handoff.rendered.startsWith(BlindSpotResearchHandoff::preamble()));
    const QString json = handoff.rendered.mid(BlindSpotResearchHandoff::preamble().size());
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    EXPECT_TRUE(document.isObject()) << json.toStdString();
    return document.object();
}

QStringList providersOf(const QJsonObject &packet)
{
    QStringList providers;
    for (const QJsonValue &cited : packet.value(u"citations"_s).toArray())
        providers.append(cited.toObject().value(u"providerID"_s).toString());
    return providers;
}

TEST(BlindSpotResearchHandoff, carriesTheCardAsBoundedPriorEvidence)
{
    Suggestion card;
    // One hundred characters over the packet's title limit: the packet keeps 600, while
    // activityOrigin keeps all 700.
    card.title = QString(700, u'T');
    card.detail = u"Who signs off on the budget?"_s;
    card.kind = SuggestionKind::missingInfo;
    card.evidence = u"we never said who approves it"_s;
    card.evidenceTimestamp = QDateTime::fromSecsSinceEpoch(1'700'000'100, Qt::UTC);
    card.claim = u"Nobody owns the budget"_s;
    const QUuid call = QUuid::createUuid();

    const BlindSpotResearchHandoff handoff(card, call, true, {});
    // Pins the length of the preamble, so an edit that adds or removes a character has to change
    // this number too.
    EXPECT_EQ(BlindSpotResearchHandoff::preamble().size(), 381);
    EXPECT_EQ(handoff.callID, call);
    EXPECT_EQ(handoff.findingID, card.id);
    EXPECT_FALSE(handoff.carriesGoogleData);
    EXPECT_EQ(handoff.activityOrigin.title, card.title);
    EXPECT_EQ(handoff.activityOrigin.quote, card.evidence);

    const QJsonObject packet = packetOf(handoff);
    EXPECT_EQ(packet.value(u"title"_s).toString(), QString(600, u'T'));
    EXPECT_EQ(packet.value(u"kind"_s).toString(), u"missing_info"_s);
    EXPECT_EQ(packet.value(u"findingID"_s).toString(), card.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(packet.value(u"status"_s).toString(), u"open"_s);
    EXPECT_FALSE(packet.contains(u"coveredAt"_s));
    EXPECT_FALSE(packet.contains(u"lens"_s)) << "no analysis profile";
    EXPECT_FALSE(packet.contains(u"cheapTest"_s));
    EXPECT_EQ(packet.value(u"evidenceTimestamp"_s).toDouble(), 1'700'000'100);
    EXPECT_TRUE(packet.value(u"citations"_s).toArray().isEmpty());
    EXPECT_TRUE(handoff.rendered.endsWith(u"}"_s));

    card.coveredAt = QDateTime::fromSecsSinceEpoch(1'700'000'200, Qt::UTC);
    card.coveredEvidence = u"Dana signs it."_s;
    card.analysisProfile = CallAnalysisProfile {};
    const QJsonObject covered = packetOf(BlindSpotResearchHandoff(card, call, true, {}));
    EXPECT_EQ(covered.value(u"status"_s).toString(), u"covered"_s);
    EXPECT_EQ(covered.value(u"coveredAt"_s).toDouble(), 1'700'000'200);
    EXPECT_EQ(covered.value(u"lens"_s).toString(), u"automatic"_s);
}

TEST(BlindSpotResearchHandoff, keepsAtMostFiveCitationsWithoutMutedAppsUnsafeLinksOrConnectedAppsOff)
{
    Suggestion card;
    card.title = u"Budget owner"_s;
    QList<OpportunityCitation> cited;
    for (const QString &provider : { u"a"_s, u"muted"_s, u"c"_s, u"d"_s, u"e"_s, u"sixth"_s, u"seventh"_s })
        cited.append(citation(provider));
    cited[0].url = u"https://docs.example.com/a/b"_s;
    cited[2].url = u"http://docs.example.com/plain"_s;
    cited[3].url = u"https://docs.example.com/q?x=1"_s;
    // Index 4 is provider e, so the negative retrieval time takes out the last of the first five.
    cited[4].retrievedAt = -1;
    card.citations = cited;

    // The limit counts before the filters: the first five are a, muted, c, d and e, and dropping
    // muted and e leaves three.
    const BlindSpotResearchHandoff handoff(card, QUuid::createUuid(), true, { u"muted"_s });
    EXPECT_TRUE(handoff.carriesGoogleData);
    const QJsonObject packet = packetOf(handoff);
    EXPECT_EQ(providersOf(packet), (QStringList { u"a"_s, u"c"_s, u"d"_s }))
        << "the muted and the undated go and are not replaced by the sixth";
    // Positions shift once muted is gone: entry 1 here was cited[2], entry 2 was cited[3].
    const QJsonArray citations = packet.value(u"citations"_s).toArray();
    EXPECT_EQ(citations.at(0).toObject().value(u"url"_s).toString(), u"https://docs.example.com/a/b"_s);
    EXPECT_FALSE(citations.at(1).toObject().contains(u"url"_s)) << "a plain web link is dropped";
    EXPECT_FALSE(citations.at(2).toObject().contains(u"url"_s)) << "a link with a query is dropped";
    // Looked up in the raw text because parsing would turn an escaped slash back into a plain one.
    EXPECT_TRUE(handoff.rendered.contains(u"https://docs.example.com/a/b"_s)) << "slashes unescaped";

    // The flag follows the card's citations, not the packet's, so it stays true although the
    // packet lists none.
    const BlindSpotResearchHandoff withoutApps(card, QUuid::createUuid(), false, {});
    EXPECT_TRUE(withoutApps.carriesGoogleData) << "the card still drew on connected-app data";
    EXPECT_TRUE(providersOf(packetOf(withoutApps)).isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
