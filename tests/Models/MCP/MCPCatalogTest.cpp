/*
 * Checks how ConnectorCatalogEntry::inventory() merges the fixed catalogue with the servers a user
 * has configured. Each catalogue row appears whether or not it is configured, and a matching
 * server is attached to its row by id. Servers with an unknown id follow in the order they were
 * given.
 */
#include "Models/MCP/MCPCatalog.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

MCPServerDescriptor server(const QString &id, const QString &name, bool custom = false)
{
    MCPServerDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = name;
    descriptor.isCustom = custom;
    return descriptor;
}

QStringList idsOf(const QList<ConnectorCatalogEntry> &entries)
{
    QStringList ids;
    for (const ConnectorCatalogEntry &entry : entries)
        ids << entry.id();
    return ids;
}

} // namespace

TEST(ConnectorCatalogInventory, listsEveryCatalogueConnectorInOrderThenTheServersItDoesNotKnow)
{
    const QList<ConnectorCatalogEntry> bare = ConnectorCatalogEntry::inventory({});
    // A fatal check, because the fixed positions read below need the full list.
    ASSERT_EQ(bare.size(), 27);
    EXPECT_EQ(bare.first().id(), u"notion"_s);
    EXPECT_EQ(bare.at(21).id(), u"slack"_s);
    EXPECT_EQ(bare.last().id(), u"google-analytics"_s);
    EXPECT_TRUE(std::none_of(bare.cbegin(), bare.cend(),
        [](const ConnectorCatalogEntry &entry) { return entry.configuredServer.has_value(); }));

    // The manager's order puts the custom server before Zoom; the inventory keeps catalogue order
    // and takes the first usable descriptor of a repeated id.
    MCPServerDescriptor brokered = server(u"zoom"_s, u"Zoom via broker"_s);
    const QList<ConnectorCatalogEntry> entries
        = ConnectorCatalogEntry::inventory({ server(u"miro"_s, u"Miro"_s), server(u"custom-wiki"_s, u"Wiki"_s, true),
            brokered, server(u"zoom"_s, u"Zoom again"_s), server(u"custom-crm"_s, u"CRM"_s, true) });
    // 27 catalogue rows plus the two custom servers. Miro and both Zoom descriptors add no row,
    // since their ids are already in the catalogue.
    ASSERT_EQ(entries.size(), 29);
    EXPECT_EQ(idsOf(entries).mid(27), (QStringList { u"custom-wiki"_s, u"custom-crm"_s }));
    const auto zoom = std::find_if(
        entries.cbegin(), entries.cend(), [](const ConnectorCatalogEntry &entry) { return entry.id() == u"zoom"_s; });
    ASSERT_TRUE(zoom->configuredServer.has_value());
    EXPECT_EQ(zoom->configuredServer->name, u"Zoom via broker"_s);
    // The row keeps the catalogue's own name beside the configured one, so the two descriptors may
    // differ.
    EXPECT_EQ(zoom->descriptor.name, u"Zoom"_s);
    EXPECT_EQ(entries.at(27).configuredServer->name, u"Wiki"_s);
    const qsizetype configured = std::count_if(entries.cbegin(), entries.cend(),
        [](const ConnectorCatalogEntry &entry) { return entry.configuredServer.has_value(); });
    // Miro, Zoom and the two custom servers; the second Zoom descriptor is dropped and not
    // counted.
    EXPECT_EQ(configured, 4);
}

} // namespace VELMORA_UNITY_ID
