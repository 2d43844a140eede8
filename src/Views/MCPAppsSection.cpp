#include "Views/MCPAppsSection.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Views/SettingsRows.h"
#include "Views/ThemedWidgets.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

MCPAppsSection::MCPAppsSection(ConnectedAppsSettingsFacade &facade, QWidget *parent)
    : QWidget(parent)
    , m_facade(facade)
    , m_rows(new QVBoxLayout(this))
{
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(Space::s);
    connect(&facade, &ConnectedAppsSettingsFacade::workAppsChanged, this, &MCPAppsSection::follow);
    follow();
}

MCPAppsSection::~MCPAppsSection() = default;

void MCPAppsSection::follow()
{
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<ConnectedAppsRules::WorkApp> apps = m_facade.workApps();
    if (apps.isEmpty()) {
        auto *empty = new ThemedLabel(ConnectedAppsRules::workAppsEmptyText(m_facade.workAppsManagerAttached()),
            Typo::caption, Theme::inkSecondary);
        empty->setObjectName(u"settings.connected.workApps.empty"_s);
        empty->setWordWrap(true);
        m_rows->addWidget(empty);
        return;
    }
    for (const ConnectedAppsRules::WorkApp &app : apps) {
        const QString title = ConnectedAppsRules::workAppTitle(app);
        auto *state = new ThemedLabel(ConnectedAppsRules::workAppStateText(app.state), Typo::caption,
            app.state == ConnectedAppsRules::WorkAppState::failed ? Theme::danger : Theme::inkTertiary);
        auto *row = new SettingsRow(new SettingLabel(title, app.symbol.isEmpty() ? u"link"_s : app.symbol), state);
        row->setObjectName(u"settings.connected.workApps."_s + app.id);
        row->setAccessibleName(title + u", "_s + state->text());
        m_rows->addWidget(row);
    }
}

} // namespace velmora
