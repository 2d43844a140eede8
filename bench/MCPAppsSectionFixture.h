#pragma once

// The connected-apps section over a catalogue of 100 servers, shown off screen, for the
// section's benchmarks.
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Presentation/MCPAppsFacade.h"
#include "Views/MCPAppsSection.h"

#include <QCoreApplication>
#include <QScrollArea>

#include <memory>

namespace velmora::bench {

struct MCPAppsSectionFixture
{
    static constexpr int serverCount = 100;

    std::unique_ptr<MCPConnectionManager> manager;
    std::unique_ptr<MCPAppsFacade> facade;
    std::unique_ptr<MCPAppsSection> section;

    // `connect` stands in for a server's sign-in and tool discovery; none connects nothing.
    explicit MCPAppsSectionFixture(MCPConnectionManager::ConnectionAttemptOverride connect = {})
        : manager(MCPConnectionFixture::make({ .scope = MCPTokenAccountScope::account(QStringLiteral("bench")),
            .connectionAttemptOverride = std::move(connect),
            .defaults = UserDefaults::inMemory() }))
    {
        using namespace Qt::StringLiterals;
        QList<MCPServerDescriptor> servers;
        for (int i = 0; i < serverCount; ++i) {
            MCPServerDescriptor server;
            server.id = u"server-%1"_s.arg(i);
            server.name = u"Tracker %1"_s.arg(i);
            server.symbol = u"link"_s;
            server.endpoint = QUrl(u"https://server-%1.test/mcp"_s.arg(i));
            server.keywords = { i % 2 ? u"tickets"_s : u"docs"_s };
            servers.append(server);
        }
        MCPConnectionFixture::setCatalog(*manager, servers);
        facade = std::make_unique<MCPAppsFacade>(manager.get(), [](const QString &) { return qint64(1); });
        section = std::make_unique<MCPAppsSection>(*facade);
        section->resize(640, 4000);
        section->show();
        QCoreApplication::processEvents();
    }

    // Moves the section into `page` as the settings page shows it: a scroll area of the page's
    // size, scrolled to the top. Take it back out before `page` goes.
    void showOnSettingsPage(QScrollArea &page)
    {
        page.setFixedSize(560, 620);
        page.setWidgetResizable(true);
        page.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        page.setWidget(section.get());
        page.show();
        QCoreApplication::processEvents();
    }
};

} // namespace velmora::bench
