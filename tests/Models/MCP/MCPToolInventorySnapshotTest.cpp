/*
 * Builds one set of inputs covering the different connection and discovery states, runs it through
 * assemble and encoded, and reads the resulting JSON back to check each provider row. The servers,
 * states, progress, cached tools and completion times are separate maps joined by server id, so a
 * row's status follows from which maps hold its id and what they say. A second test calls
 * projectedTools, encodedTools and schemaHash directly, pinning the tool order and the exact bytes
 * that are hashed.
 */
#include "Models/MCP/MCPToolInventorySnapshot.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Snapshot = MCPToolInventorySnapshot;
using State = Snapshot::ConnectionState;

// Derives isCustom from the catalog, so a server made here cannot disagree with it about being
// built in. The upper-cased name keeps name and id distinguishable.
MCPServerDescriptor usable(const QString &id)
{
    MCPServerDescriptor server;
    server.id = id;
    server.name = id.toUpper();
    server.isCustom = !MCPCatalog::contains(id);
    return server;
}

// Sets just the name and a minimal schema. The optional fields stay unset, which lets the tests
// check that unset fields leave no key in the encoded tool.
MCPTool tool(const QString &name)
{
    MCPTool made;
    made.name = name;
    made.inputSchema = QJsonObject { { u"type"_s, u"object"_s } };
    return made;
}

// Returns an empty object when no row has the id. A missing row then shows up as a failed
// comparison against an empty string or key list, not as a crash.
QJsonObject providerOf(const QJsonObject &document, const QString &id)
{
    for (const QJsonValue &provider : document.value(u"providers"_s).toArray()) {
        if (provider.toObject().value(u"id"_s).toString() == id)
            return provider.toObject();
    }
    return {};
}

} // namespace

TEST(MCPToolInventorySnapshot, reportsEachCatalogRowByItsStateAndIncludesOnlyCompletedTools)
{
    Snapshot::Inputs inputs;
    inputs.servers = { usable(u"notion"_s), usable(u"linear"_s), usable(u"asana"_s), usable(u"sentry"_s),
        usable(u"miro"_s), usable(u"gong"_s), usable(u"close"_s), usable(u"custom-zz"_s) };
    // notion is left out on purpose: a server without a state entry must read as disconnected.
    // close has the explicit disconnected state, and both end as not_discovered.
    inputs.states = { { u"linear"_s, State::connecting }, { u"asana"_s, State::connected },
        { u"sentry"_s, State::connected }, { u"miro"_s, State::failed }, { u"gong"_s, State::connected },
        { u"close"_s, State::disconnected }, { u"custom-zz"_s, State::connected } };
    // Each entry holds pages seen, tools seen and whether listing finished. linear's { 1, 4, false
    // } is reported as toolsObserved 4, and custom-zz's { 3, 2, true } as pagesObserved 3. sentry
    // and gong have no entry although they are connected.
    inputs.toolDiscoveryProgress = { { u"linear"_s, { 1, 4, false } }, { u"asana"_s, { 2, 7, false } },
        { u"miro"_s, { 1, 1, true } }, { u"custom-zz"_s, { 3, 2, true } } };
    MCPTool described = tool(u"b"_s);
    described.title = u"B tool"_s;
    described.description = u"does b"_s;
    described.outputSchema = QJsonValue(QJsonObject { { u"type"_s, u"string"_s } });
    described.readOnlyHint = true;
    described.openWorldHint = false;
    described.annotationTitle = u"Bee"_s;
    // sentry lists b before a and custom-zz lists a before b, so equal hashes later prove that
    // sorting comes before hashing. gong has an entry with an empty list, which differs from
    // having no entry.
    inputs.toolCache = { { u"asana"_s, { tool(u"x"_s) } }, { u"sentry"_s, { described, tool(u"a"_s) } },
        { u"gong"_s, {} }, { u"custom-zz"_s, { tool(u"a"_s), described } } };
    inputs.toolDiscoveryCompletedAt = { { u"custom-zz"_s, QDateTime(QDate(2026, 1, 5), QTime(9, 0, 0), Qt::UTC) } };
    // The extra 500 milliseconds check that capturedAt is cut to whole seconds: 10:30:15.500 is
    // written as 10:30:15Z.
    const QDateTime captured(QDate(2026, 1, 6), QTime(10, 30, 15, 500), Qt::UTC);

    const QByteArray bytes = Snapshot::assemble(inputs, captured).encoded();
    QJsonParseError error;
    const QJsonObject document = QJsonDocument::fromJson(bytes, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << bytes.constData();
    EXPECT_EQ(document.value(u"formatVersion"_s).toInt(), 1);
    EXPECT_EQ(document.value(u"source"_s).toString(), u"current_app_tool_cache"_s);
    EXPECT_EQ(document.value(u"completenessScope"_s).toString(), u"advertised_tools_list"_s);
    EXPECT_EQ(document.value(u"innerOperationCatalogStatus"_s).toString(), u"not_inspected"_s);
    EXPECT_EQ(document.value(u"capturedAt"_s).toString(), u"2026-01-06T10:30:15Z"_s);

    QStringList ids;
    for (const QJsonValue &provider : document.value(u"providers"_s).toArray())
        ids.append(provider.toObject().value(u"id"_s).toString());
    // Eight servers went in, yet 28 rows come out, because catalog providers such as zoom get a
    // row even when they are not among the inputs. This count has to change with the catalog.
    ASSERT_EQ(ids.size(), 28);
    QStringList sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ids, sorted);

    // QJsonObject returns its keys in sorted order, so the expected key lists are alphabetical
    // whatever order the encoder inserted them in.
    const auto keysOf = [&](const QString &id) { return providerOf(document, id).keys(); };
    EXPECT_EQ(keysOf(u"zoom"_s), (QStringList { u"connectionStatus"_s, u"discoveryStatus"_s, u"id"_s, u"name"_s }));
    EXPECT_EQ(providerOf(document, u"zoom"_s).value(u"discoveryStatus"_s).toString(), u"unavailable"_s);
    EXPECT_EQ(providerOf(document, u"notion"_s).value(u"connectionStatus"_s).toString(), u"disconnected"_s);
    EXPECT_EQ(providerOf(document, u"notion"_s).value(u"discoveryStatus"_s).toString(), u"not_discovered"_s);
    EXPECT_EQ(providerOf(document, u"linear"_s).value(u"discoveryStatus"_s).toString(), u"in_progress"_s);
    EXPECT_EQ(providerOf(document, u"linear"_s).value(u"toolsObserved"_s).toInt(), 4);
    const QJsonObject asana = providerOf(document, u"asana"_s);
    EXPECT_EQ(asana.value(u"discoveryStatus"_s).toString(), u"partial"_s);
    // asana has a cached tool, but its listing stopped at { 2, 7, false }. An unfinished listing
    // must not publish tools that a reader could take for the full set.
    EXPECT_FALSE(asana.contains(u"tools"_s));
    // miro's progress says finished, but its connection failed and nothing is cached, so the row
    // stays partial.
    EXPECT_EQ(providerOf(document, u"miro"_s).value(u"discoveryStatus"_s).toString(), u"partial"_s);
    EXPECT_EQ(providerOf(document, u"close"_s).value(u"discoveryStatus"_s).toString(), u"not_discovered"_s);

    const QJsonObject sentry = providerOf(document, u"sentry"_s);
    EXPECT_EQ(sentry.value(u"discoveryStatus"_s).toString(), u"complete"_s);
    // sentry counts as complete from its cache alone. With no progress or completion time to
    // report, those keys are left out rather than filled with zero or null.
    EXPECT_FALSE(sentry.contains(u"pagesObserved"_s) || sentry.contains(u"discoveredAt"_s));
    EXPECT_EQ(sentry.value(u"cachedToolCount"_s).toInt(), 2);
    const QJsonArray tools = sentry.value(u"tools"_s).toArray();
    ASSERT_EQ(tools.size(), 2);
    // Index 0 is a, although it was listed second. annotations is written even when empty, while
    // title, description and outputSchema appear when they are set.
    EXPECT_EQ(tools.at(0).toObject().keys(), (QStringList { u"annotations"_s, u"inputSchema"_s, u"name"_s }));
    EXPECT_TRUE(tools.at(0).toObject().value(u"annotations"_s).toObject().isEmpty());
    // annotationTitle becomes title inside annotations, apart from the tool's own title. A hint of
    // false is kept, since it says something different from an unset hint.
    EXPECT_EQ(tools.at(1).toObject().value(u"annotations"_s).toObject(),
        (QJsonObject { { u"title"_s, u"Bee"_s }, { u"readOnlyHint"_s, true }, { u"openWorldHint"_s, false } }));
    EXPECT_EQ(tools.at(1).toObject().value(u"title"_s).toString(), u"B tool"_s);

    const QJsonObject custom = providerOf(document, u"custom-zz"_s);
    EXPECT_EQ(custom.value(u"schemaHash"_s), sentry.value(u"schemaHash"_s)) << "the listing order does not count";
    EXPECT_EQ(custom.value(u"discoveredAt"_s).toString(), u"2026-01-05T09:00:00Z"_s);
    EXPECT_EQ(custom.value(u"pagesObserved"_s).toInt(), 3);

    const QJsonObject gong = providerOf(document, u"gong"_s);
    EXPECT_EQ(gong.value(u"discoveryStatus"_s).toString(), u"complete"_s);
    EXPECT_EQ(gong.value(u"cachedToolCount"_s).toInt(), 0);
    // An empty tool list still has a hash, that of the two bytes "[]", so a complete provider
    // without tools differs from one that was not discovered.
    EXPECT_EQ(gong.value(u"schemaHash"_s).toString(),
        QString::fromLatin1(QCryptographicHash::hash("[]", QCryptographicHash::Sha256).toHex()));
}

TEST(MCPToolInventorySnapshot, sortsToolNamesByScalarsAndHashesTheCompactSortedKeyList)
{
    // U+1F600 sorts after U+FF21 by scalar, before it in UTF-16 units; "é" composed and decomposed
    // compare equal under NFC and keep their listed order.
    const QList<MCPTool> listed { tool(u"\U0001F600"_s), tool(u"\uFF21"_s), tool(u"e\u0301"_s), tool(u"\u00E9"_s),
        tool(u"A"_s) };
    QStringList names;
    for (const Snapshot::ToolMetadata &projected : Snapshot::projectedTools(listed))
        names.append(projected.name);
    // In UTF-16 the emoji starts with the unit 0xD83D, which is below 0xFF21, so a plain QString
    // comparison would put it before the fullwidth letter and fail here.
    EXPECT_EQ(names, (QStringList { u"A"_s, u"e\u0301"_s, u"\u00E9"_s, u"\uFF21"_s, u"\U0001F600"_s }));
    const QList<Snapshot::ToolMetadata> one = Snapshot::projectedTools({ tool(u"a"_s) });
    // The exact bytes matter because they are the hash input: any change in spacing, key order or
    // omitted fields changes the schemaHash of unchanged tools.
    EXPECT_EQ(Snapshot::encodedTools(one), R"([{"annotations":{},"inputSchema":{"type":"object"},"name":"a"}])");
    EXPECT_EQ(Snapshot::schemaHash(one),
        QString::fromLatin1(QCryptographicHash::hash(Snapshot::encodedTools(one), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(Snapshot::schemaHash(one).size(), 64);
}

} // namespace VELMORA_UNITY_ID
