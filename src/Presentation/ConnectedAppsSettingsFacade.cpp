#include "Presentation/ConnectedAppsSettingsFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"

namespace velmora {

ConnectedAppsSettingsFacade::ConnectedAppsSettingsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    refresh();
}

ConnectedAppsSettingsFacade::~ConnectedAppsSettingsFacade() = default;

void ConnectedAppsSettingsFacade::refresh()
{ }

} // namespace velmora
