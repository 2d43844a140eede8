/*
 * Checks the server descriptors of the MCP catalogue: their stored JSON form, their search and
 * their build-time configuration. decode() and toJson() form a round trip, except for unknown keys
 * and the event stream flag. providerContracts() lists the fixed rows, while preRegistered() and
 * the per-provider functions return descriptors only where usable client values are given. The
 * helpers supply a valid stored object and look up a catalogue row by id.
 */
#include "Models/MCP/MCPCatalog.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Returns a new object on each call, so a test can remove or replace a key without affecting the
// next round.
QJsonObject storedCustom()
{
    return QJsonObject {
        { u"id"_s, u"custom-1a2b3c4d"_s },
        { u"name"_s, u"Acme Wiki"_s },
        { u"endpoint"_s, u"https://wiki.acme.example/mcp"_s },
        { u"symbol"_s, u"link"_s },
        { u"isCustom"_s, true },
        { u"fixedPublicClientID"_s, u"acme-desktop"_s },
        { u"fixedLoopbackPort"_s, 52700 },
        { u"keywords"_s, QJsonArray {} },
        { u"unknown"_s, u"ignored"_s },
    };
}

// The reference points into the list behind providerContracts(), so that list must outlive the
// call. An unknown id throws, which makes the test fail instead of going on with a wrong row.
const MCPServerDescriptor &catalogRow(const QString &id)
{
    for (const MCPProviderContract &contract : MCPCatalog::providerContracts()) {
        if (contract.descriptor.id == id)
            return contract.descriptor;
    }
    throw std::runtime_error("no such row");
}

} // namespace

TEST(MCPServerDescriptorCoding, decodesTheStoredFormAndFailsOnAMissingOrMistypedRequiredKey)
{
    const MCPServerDescriptor decoded = MCPServerDescriptor::decode(storedCustom());
    EXPECT_EQ(decoded.endpoint, QUrl(u"https://wiki.acme.example/mcp"_s));
    EXPECT_EQ(decoded.fixedLoopbackPort, quint16(52700));
    EXPECT_EQ(decoded.fixedPublicClientID, u"acme-desktop"_s);
    // An optional key that is absent decodes to an empty optional and is not an error.
    EXPECT_FALSE(decoded.fixedClientSecret.has_value());
    EXPECT_TRUE(decoded.keywords.isEmpty());
    // The stored object has no key for this flag, and decoding sets it to true.
    EXPECT_TRUE(decoded.serverEventStream);
    // Written back, it is the stored object without the key the descriptor does not know.
    QJsonObject expected = storedCustom();
    expected.remove(u"unknown"_s);
    EXPECT_EQ(decoded.toJson().toObject(), expected);

    // Each round removes one key from a complete object, so the exception can come from that key
    // alone.
    for (const char *key : { "id", "name", "endpoint", "symbol", "isCustom", "keywords" }) {
        QJsonObject stored = storedCustom();
        stored.remove(QString::fromLatin1(key));
        EXPECT_THROW(MCPServerDescriptor::decode(stored), DecodingError) << key;
    }
    // 65536 is one above the largest quint16 and -1 lies below its range; a plain cast would turn
    // them into 0 and 65535, so decode() has to check the range first. fixedClientID may be
    // missing but must not be a number.
    const QList<std::pair<QString, QJsonValue>> mistyped {
        { u"isCustom"_s, u"true"_s },
        { u"keywords"_s, u"wiki"_s },
        { u"fixedLoopbackPort"_s, 65536 },
        { u"fixedLoopbackPort"_s, -1 },
        { u"fixedClientID"_s, 7 },
        { u"endpoint"_s, u""_s },
        { u"endpoint"_s, u"https://exa mple.com/mcp"_s },
    };
    for (const auto &[key, value] : mistyped) {
        QJsonObject stored = storedCustom();
        // insert() replaces a key that is already there, so the bad value stands in for the good
        // one.
        stored.insert(key, value);
        EXPECT_THROW(MCPServerDescriptor::decode(stored), DecodingError) << key.toStdString();
    }
}

TEST(MCPServerDescriptorCoding, leavesUnsetFieldsOutAndNeverStoresTheEventStream)
{
    const MCPServerDescriptor &miro = catalogRow(u"miro"_s);
    EXPECT_FALSE(miro.serverEventStream);
    const QJsonObject written = miro.toJson().toObject();
    // QJsonObject returns its keys sorted, hence the alphabetical list. Unset optional fields
    // leave no key behind, not even a null.
    EXPECT_EQ(
        written.keys(), (QStringList { u"endpoint"_s, u"id"_s, u"isCustom"_s, u"keywords"_s, u"name"_s, u"symbol"_s }));
    const MCPServerDescriptor back = MCPServerDescriptor::decode(written);
    EXPECT_TRUE(back.serverEventStream);
    // Miro's flag is false, but it is not written, so the decoded copy has it true. The comparison
    // below shows that this is the one field that differs; code that reads a stored row back must
    // not expect the catalogue's flag.
    EXPECT_NE(back, miro);
    MCPServerDescriptor streaming = miro;
    streaming.serverEventStream = true;
    EXPECT_EQ(back, streaming);
}

TEST(MCPServerDescriptorSearch, matchesTheTrimmedLowerCasedQueryInNameOrKeywordsButNotTheID)
{
    struct Case
    {
        const char16_t *id;
        const char16_t *query;
        bool matches;
    };
    // A query that is blank after trimming matches. The id google-analytics is not searched, so
    // the hyphenated query finds nothing while analytics does. The inner space in "jira &" is
    // kept, since trimming touches the ends alone.
    const Case cases[] = {
        { u"notion", u"   ", true },
        { u"pipedrive", u"CRM", true },
        { u"pipedrive", u"\n pipe \t", true },
        { u"google-analytics", u"google-analytics", false },
        { u"google-analytics", u"analytics", true },
        { u"atlassian", u"jira &", true },
        { u"notion", u"crm", false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(catalogRow(QString::fromUtf16(c.id)).matches(QString::fromUtf16(c.query)), c.matches)
            << QString::fromUtf16(c.id).toStdString() << " / " << QString::fromUtf16(c.query).toStdString();
    }
}

TEST(MCPCatalogRows, listsTheBuiltInServersThenThePreRegisteredProvidersWithHttpsEndpoints)
{
    const QList<MCPProviderContract> &contracts = MCPCatalog::providerContracts();
    ASSERT_EQ(contracts.size(), 27);
    ASSERT_EQ(MCPCatalog::builtIn().size(), 21);
    EXPECT_EQ(contracts.first().descriptor.id, u"notion"_s);
    EXPECT_EQ(contracts.at(21).descriptor.id, u"slack"_s);
    EXPECT_EQ(contracts.last().descriptor.id, u"google-analytics"_s);
    using Kind = MCPProviderContract::Registration::Kind;
    // Catalogue rows must carry no client id, secret or broker id; such values enter through
    // configuration. The loopback port is held in both the descriptor and its registration, and
    // the two have to agree. Rows 0 to 20 are the built-in ones that register dynamically, which
    // leaves six for the providers registered beforehand.
    for (qsizetype i = 0; i < contracts.size(); ++i) {
        const MCPServerDescriptor &descriptor = contracts.at(i).descriptor;
        EXPECT_EQ(descriptor.endpoint.scheme(), u"https"_s) << descriptor.id.toStdString();
        EXPECT_FALSE(descriptor.endpoint.host().isEmpty());
        EXPECT_FALSE(descriptor.isCustom || descriptor.fixedClientID || descriptor.fixedClientSecret
            || descriptor.fixedPublicClientID || descriptor.oauthBrokerProviderID);
        EXPECT_EQ(descriptor.fixedLoopbackPort, contracts.at(i).registration.loopbackPort);
        if (i < 21)
            EXPECT_EQ(contracts.at(i).registration.kind, Kind::dynamicClientRegistration);
    }
    EXPECT_EQ(catalogRow(u"atlassian"_s).endpoint.path(), u"/v1/mcp/authv2"_s);
    EXPECT_EQ(catalogRow(u"zoom"_s).endpoint.path(), u"/mcp/zoom/streamable"_s);
    EXPECT_EQ(contracts.at(22).registration, (MCPProviderContract::Registration { Kind::preRegistered, 52700 }));
    EXPECT_EQ(
        contracts.at(21).registration, (MCPProviderContract::Registration { Kind::preRegisteredPublic, std::nullopt }));
    EXPECT_EQ(catalogRow(u"zoom"_s).fixedLoopbackPort, quint16(52702));
}

TEST(MCPCatalogConfiguration, configuresOnlyProvidersWhoseBuildValuesAreUsable)
{
    EXPECT_TRUE(MCPCatalog::preRegistered({}).isEmpty());

    // The id is trimmed first and must then be two groups of digits joined by one dot.
    const std::optional<MCPServerDescriptor> slack = MCPCatalog::slack(u" 123.456 "_s);
    ASSERT_TRUE(slack.has_value());
    EXPECT_EQ(slack->fixedPublicClientID, u"123.456"_s);
    EXPECT_EQ(slack->id, u"slack"_s);
    // These fail for a missing dot, a second dot, a letter, an inner space or line break, or an
    // empty value; trimming does not help with white space inside.
    for (const QString &refused : { u"123"_s, u"12.34.56"_s, u"a.1"_s, u"1.2 3"_s, u""_s, u"1.2\n3"_s })
        EXPECT_FALSE(MCPCatalog::slack(refused).has_value()) << refused.toStdString();

    MCPProviderClientValues values;
    values.hubspotClientID = u"hub-id"_s; // no secret: unconfigured
    values.zoomClientID = u"zoom-id"_s;
    values.zoomClientSecret = u"zoom-secret"_s;
    values.gmailClientID = u" gmail-id\n"_s;
    values.gmailClientSecret = u"\tgmail-secret "_s;
    values.slackClientID = u"1.2"_s;
    const QList<MCPServerDescriptor> configured = MCPCatalog::preRegistered(values);
    // HubSpot is left out without its secret. Zoom and Gmail have full pairs, and Slack needs no
    // secret. Slack comes last here, although it precedes Zoom in providerContracts().
    ASSERT_EQ(configured.size(), 3);
    EXPECT_EQ(configured.at(0).id, u"zoom"_s);
    EXPECT_EQ(configured.at(0).fixedClientSecret, u"zoom-secret"_s);
    EXPECT_EQ(configured.at(0).fixedLoopbackPort, quint16(52702));
    EXPECT_EQ(configured.at(1).id, u"gmail"_s);
    EXPECT_EQ(configured.at(1).fixedClientID, u"gmail-id"_s);
    EXPECT_EQ(configured.at(1).fixedClientSecret, u"gmail-secret"_s);
    EXPECT_EQ(configured.at(2).id, u"slack"_s);
    // Gmail's values do not configure Analytics, although both are Google services.
    EXPECT_FALSE(MCPCatalog::googleAnalytics(values).has_value());
    // Configuring providers leaves the fixed catalogue at its full size.
    EXPECT_EQ(MCPCatalog::providerContracts().size(), 27);
}

} // namespace VELMORA_UNITY_ID
